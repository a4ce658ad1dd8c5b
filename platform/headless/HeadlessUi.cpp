// The window-system stand-in for tests: one thread, virtual time and a script.
#include "platform/headless/HeadlessUi.h"

#include <algorithm>
#include <cmath>

namespace headless {

namespace {

// Carries the seconds into the time of day first, then moves the date on one whole day at a time,
// rolling over month and year. For example, 23:59:30 plus 45 s gives s = 86415, so days = 1 and
// the time is 00:00:15, and the loop then moves the date to the next day.
os::DateTime plusSeconds(os::DateTime t, long long seconds) {
  long long s = t.hour * 3600LL + t.minute * 60 + t.second + seconds;
  long long days = s / 86400;
  s %= 86400;
  t.hour = int(s / 3600);
  t.minute = int(s / 60 % 60);
  t.second = int(s % 60);
  static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (; days > 0; --days) {
    // A year is leap when it is divisible by 4 and not by 100, or when it is divisible by 400. So
    // a year divisible by 100 but not by 400 keeps 28 days in February.
    bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    // The table is indexed with month - 1, so the month must lie between 1 and 12.
    int inMonth = monthDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
    if (++t.day > inMonth) {
      t.day = 1;
      if (++t.month > 12) {
        t.month = 1;
        ++t.year;
      }
    }
  }
  return t;
}

std::string describe(const forms::MessageBox &box) {
  return "\"" + box.caption + "\": \"" + box.text + "\"";
}

} // namespace

// Virtual time is floored to whole seconds before it is added, so 1999 ms after the start still
// reads as the start plus one second.
os::DateTime VirtualClock::now() const {
  return plusSeconds(start_, (long long)std::floor(elapsedMs() / 1000.0));
}

// The tick count is a fixed offset plus the elapsed virtual milliseconds, cut to 32 bits in the
// same way the system count is.
std::uint32_t VirtualClock::tickCount() const {
  return std::uint32_t(123456 + (long long)std::floor(elapsedMs()));
}

// The window system and the clock are installed here and both are set back in the destructor.
// Passing null to setClock restores the system clock.
HeadlessUi::HeadlessUi() {
  forms::setUi(this);
  os::setClock(&clock_);
}

HeadlessUi::~HeadlessUi() {
  forms::setUi(nullptr);
  os::setClock(nullptr);
}

// A step runs only once it reaches the front of the queue and its condition holds (see
// runReadyStep).
void HeadlessUi::when(std::function<bool()> condition, std::function<void()> action,
                      std::string what) {
  Step s;
  s.condition = std::move(condition);
  s.action = std::move(action);
  s.what = std::move(what);
  script_.push_back(std::move(s));
}

// An answer step has no condition. runReadyStep never takes it; only message() consumes it, so a
// message box has to appear while this step is at the front.
void HeadlessUi::answer(std::string textPart, forms::Answer answer,
                        std::function<void()> whileShown) {
  Step s;
  s.action = std::move(whileShown);
  s.isAnswer = true;
  s.textPart = std::move(textPart);
  s.answer = answer;
  s.what = "answer " + s.textPart;
  script_.push_back(std::move(s));
}

// Each form is kept once, in the order it was first shown. nextTimer lists timers in this order.
void HeadlessUi::remember(forms::Form &form) {
  if (std::find(known_.begin(), known_.end(), &form) == known_.end())
    known_.push_back(&form);
}

// A modeless form returns at once. A modal form runs a nested loop here with no time limit, until
// the form is unloaded or hidden. If nothing at all can happen, the script cannot go on and this
// throws.
void HeadlessUi::show(forms::Form &form, forms::Modality modality) {
  remember(form);
  bool modal = modality == forms::Modality::Modal;
  form.setVisibleState(true, modal);
  for (auto *timer : form.timers())
    timerChanged(*timer);
  stack_.shown(form);
  if (!modal)
    return;
  forms::TimerSchedule::Outside events(timers_.schedule());
  while (form.loaded() && form.visible()) {
    if (!step(1e12))
      throw ScriptFailure("modal form \"" + form.name() + "\" (" + form.caption +
                          ") waits with nothing scripted for it");
  }
}

// After stopEvents, the form stack is left as it is.
void HeadlessUi::hidden(forms::Form &form) {
  form.setVisibleState(false, false);
  if (!ended_)
    stack_.gone(form);
}

void HeadlessUi::timerChanged(forms::Control &timer) {
  if (timer.timerEnabled() && timer.interval() > 0)
    timers_.start(timer, timer.interval(), timer.timerGeneration());
  else
    timers_.stop(timer);
}

// Forms that are no longer loaded are dropped first. Then every enabled timer with a positive
// interval is gathered. The earliest one due is returned and its time is written to `at`; the
// result is null when no timer is running.
forms::Control *HeadlessUi::nextTimer(double &at) {
  std::erase_if(known_, [](forms::Form *f) { return !f->loaded(); });
  std::vector<forms::Control *> running;
  for (auto *form : known_) {
    for (auto *timer : form->timers()) {
      if (!timer->timerEnabled() || timer->interval() <= 0)
        continue;
      // A change the loop was not told of counts from now, as if it had been.
      if (timers_.tag(*timer) != timer->timerGeneration())
        timers_.start(*timer, timer->interval(), timer->timerGeneration());
      running.push_back(timer);
    }
  }
  const auto due = timers_.next(running);
  if (!due)
    return nullptr;
  at = due->at;
  return due->timer;
}

// Fires due timers in time order up to and including `ms`. The next timer is asked for again after
// each firing, because a handler may start or stop timers or unload forms. For example, with
// timers due at 100 and 250 and ms = 200, only the first fires, and the clock then moves to 200.
// The clock moves to `ms` even when nothing fired.
void HeadlessUi::fireTimersDueBy(double ms) {
  for (;;) {
    double at = 0;
    forms::Control *timer = nextTimer(at);
    if (!timer || at > ms)
      break;
    timers_.fire(*timer);
    if (timer->onTimer) {
      forms::TimerSchedule::Firing firing(timers_.schedule(), at);
      timer->onTimer();
    }
  }
  clock_.advanceTo(ms);
}

// The step is taken off the queue before its action runs. An action that adds steps, or that shows
// a modal form and so loops again, therefore sees the queue without this step.
bool HeadlessUi::runReadyStep() {
  if (script_.empty() || script_.front().isAnswer)
    return false;
  if (!script_.front().condition())
    return false;
  Step s = std::move(script_.front());
  script_.pop_front();
  s.action();
  return true;
}

// A ready script step always goes before timers. False means nothing can happen by `limitMs`,
// which ends loop() or makes a modal show() fail.
bool HeadlessUi::step(double limitMs) {
  if (runReadyStep())
    return true;
  double at = 0;
  forms::Control *timer = nextTimer(at);
  if (!timer || at > limitMs)
    return false;
  fireTimersDueBy(at);
  return true;
}

// One pass: virtual time moves on by passMs and the timers due in that span fire. Script steps do
// not run here.
void HeadlessUi::doEvents() {
  forms::TimerSchedule::Outside events(timers_.schedule());
  fireTimersDueBy(now() + passMs);
}

// A negative wait counts as zero.
void HeadlessUi::wait(double ms) {
  forms::TimerSchedule::Outside events(timers_.schedule());
  fireTimersDueBy(now() + std::max(ms, 0.0));
}

void HeadlessUi::waitPasses(double passes) {
  // The end time comes from the schedule and is never earlier than now.
  const double end = timers_.schedule().countedWaitEnd(std::max(passes, 0.0) * passMs, now());
  forms::TimerSchedule::Outside events(timers_.schedule());
  fireTimersDueBy(std::max(end, now()));
}

// The box is recorded with the program title as its caption when it has none. When no answer step
// is at the front, `unscripted` answers the box, except that an OK-only box always gets OK.
// Without `unscripted`, the script fails and the error names the next step.
forms::Answer HeadlessUi::message(const forms::MessageBox &box) {
  forms::MessageBox shown = box;
  if (shown.caption.empty())
    shown.caption = programTitle;
  messages_.push_back(shown);
  if (unscripted && (script_.empty() || !script_.front().isAnswer))
    return box.buttons == forms::Buttons::OK ? forms::Answer::OK : unscripted(shown);
  if (script_.empty() || !script_.front().isAnswer)
    throw ScriptFailure("message box " + describe(shown) + " waits with nothing scripted for it" +
                        (script_.empty() ? "" : " (next step: " + script_.front().what + ")"));
  Step s = std::move(script_.front());
  script_.pop_front();
  // Searching for an empty string finds it at position 0, so an empty textPart matches any box.
  if (shown.text.find(s.textPart) == std::string::npos)
    throw ScriptFailure("message box " + describe(shown) +
                        " appeared where the script expected \"" + s.textPart + "\"");
  if (s.action)
    s.action(); // what the test looks at while the box waits
  // An OK-only box is answered OK whatever the step says.
  if (box.buttons == forms::Buttons::OK)
    return forms::Answer::OK;
  return s.answer;
}

void HeadlessUi::stopEvents() {
  ended_ = true;
}

// The ProgramEnded thrown here is caught by run() or loop(), which return its code.
void HeadlessUi::leave(int code) {
  endCode_ = code;
  stack_.clear();
  throw forms::ProgramEnded{code};
}

// Steps until the program has stopped, nothing more can happen, or the limit is passed. It returns
// the code carried by ProgramEnded, endCode_ after stopEvents, and -1 otherwise.
int HeadlessUi::loop(double limitMs) {
  try {
    while (!ended_ && step(limitMs)) {
    }
  } catch (const forms::ProgramEnded &e) {
    return e.code;
  }
  return ended_ ? endCode_ : -1;
}

int HeadlessUi::run(const std::function<void()> &main, double limitMs) {
  try {
    main();
  } catch (const forms::ProgramEnded &e) {
    return e.code;
  }
  return loop(limitMs);
}

// The limit is counted from now: at 5000 ms, runFor(1000) steps up to 6000 ms.
int HeadlessUi::runFor(double ms) {
  if (ended_)
    return endCode_;
  return loop(now() + ms);
}

} // namespace headless
