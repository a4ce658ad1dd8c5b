// The window-system stand-in for tests: one thread, virtual time, and a script of what the
// participant does and answers.
#pragma once

#include "platform/forms/Input.h"
#include "platform/forms/Ui.h"
#include "platform/forms/VirtualTimers.h"
#include "platform/os/Clock.h"

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace headless {

// A script that cannot go on: a modal form or message box waits with nothing scripted for it,
// or a message box other than the scripted one appeared.
struct ScriptFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Time that moves only when the loop moves it: the virtual time of the loop's timers, read as
// a wall clock.
class VirtualClock final : public os::Clock {
public:
  explicit VirtualClock(forms::VirtualTimers &timers) : timers_(timers) {}
  os::DateTime now() const override;
  std::uint32_t tickCount() const override;
  double elapsedMs() const { return timers_.now(); }
  void advanceTo(double ms) { timers_.advanceTo(ms); }
  // The wall-clock time at virtual time 0.
  void setStart(const os::DateTime &start) { start_ = start; }

private:
  forms::VirtualTimers &timers_;
  os::DateTime start_{2026, 12, 13, 10, 0, 0};
};

class HeadlessUi final : public forms::Ui {
public:
  // Installs itself as the window system and its clock as the clock; the destructor restores.
  HeadlessUi();
  ~HeadlessUi() override;

  VirtualClock &clock() { return clock_; }
  double now() const { return clock_.elapsedMs(); }

  // Script. Steps run in order; a step waits until its condition holds, meanwhile timers fire.
  void when(std::function<bool()> condition, std::function<void()> action,
            std::string what = "scripted step");
  void then(std::function<void()> action, std::string what = "scripted step") {
    when([] { return true; }, std::move(action), std::move(what));
  }
  // The next message box must contain `textPart` in its text (empty matches any) and is
  // answered with `answer`; `whileShown`, when given, runs while the box waits.
  void answer(std::string textPart, forms::Answer answer,
              std::function<void()> whileShown = nullptr);
  bool scriptDone() const { return script_.empty(); }

  // Runs `main` and then the program's events until the program ends, nothing more can happen,
  // or virtual time would pass `limitMs`. Returns the code given to EndProgram, or -1 when the
  // program did not end.
  int run(const std::function<void()> &main, double limitMs = 1e12);
  // Goes on with the events of a program started by run().
  int runFor(double ms);
  bool ended() const { return ended_; }

  // Every message box shown, in order.
  const std::vector<forms::MessageBox> &messages() const { return messages_; }
  forms::Form *activeForm() const { return stack_.active(); }

  // How long one pass of processing pending events, and one pass of a counted wait, takes in
  // virtual time.
  double passMs = forms::PassMs;
  // The code running now takes `ms` of virtual time for its own work (drawing, database rows):
  // the clock moves on without any timer firing meanwhile.
  void spend(double ms) { clock_.advanceTo(now() + ms); }
  // Answers the message boxes nothing is scripted for (fuzzing); when empty, such a box fails
  // the script.
  std::function<forms::Answer(const forms::MessageBox &)> unscripted;
  std::string programTitle = "Ventora";

  // forms::Ui
  void show(forms::Form &form, forms::Modality modality) override;
  void hidden(forms::Form &form) override;
  void doEvents() override;
  void wait(double ms) override;
  void waitPasses(double passes) override;
  forms::Answer message(const forms::MessageBox &box) override;
  std::vector<forms::Form *> knownForms() const override { return known_; }
  void stopEvents() override;
  [[noreturn]] void leave(int code) override;
  std::string title() const override { return programTitle; }
  void timerChanged(forms::Control &timer) override;

private:
  struct Step {
    std::function<bool()> condition;
    std::function<void()> action;
    std::string what;
    bool isAnswer = false;
    std::string textPart;
    forms::Answer answer = forms::Answer::OK;
  };
  bool step(double limitMs);
  bool runReadyStep();
  void fireTimersDueBy(double ms);
  forms::Control *nextTimer(double &at);
  void remember(forms::Form &form);
  int loop(double limitMs);

  // Ties go to the first timer in form order, and a timer fires again an interval later unless
  // its handler changes it, as the window system does.
  forms::VirtualTimers timers_{forms::VirtualTimers::Ties::FirstListed,
                               forms::VirtualTimers::AfterFiring::Repeat};
  VirtualClock clock_{timers_};
  std::deque<Step> script_;
  std::vector<forms::MessageBox> messages_;
  std::vector<forms::Form *> known_;
  forms::FormStack stack_;
  bool ended_ = false;
  int endCode_ = -1;
};

} // namespace headless
