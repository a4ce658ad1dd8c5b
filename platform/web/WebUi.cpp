// The window system of a browser visit.
#include "platform/web/WebUi.h"

#include "platform/web/Channel.h"

#include "platform/os/Signals.h"

#include "platform/support/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace web {

namespace {

// The two kinds whose text the page may paste into, edit or move the caret in; every other kind is
// refused for those messages.
bool takesText(const forms::Control &c) {
  return c.kind() == forms::Kind::TextBox || c.kind() == forms::Kind::ComboBox;
}

// Kinds that may be given the focus and be sent keys; a "key" or "focus" message for any other
// kind is refused.
bool takesFocus(const forms::Control &c) {
  switch (c.kind()) {
  case forms::Kind::TextBox:
  case forms::Kind::ComboBox:
  case forms::Kind::CommandButton:
  case forms::Kind::OptionButton:
  case forms::Kind::PictureBox:
    return true;
  default:
    return false;
  }
}

// Kinds a "click" message may target; a text box or list is never clicked from the page.
bool clickable(const forms::Control &c) {
  switch (c.kind()) {
  case forms::Kind::CommandButton:
  case forms::Kind::OptionButton:
  case forms::Kind::Label:
  case forms::Kind::PictureBox:
  case forms::Kind::Frame:
    return true;
  default:
    return false;
  }
}

// A key the page may send: a character, or one of the editing keys it names.
bool allowedKey(double code) {
  // The four editing keys pass whatever their codes are; every other code must be a printable
  // Unicode scalar.
  if (code == forms::keys::Backspace || code == forms::keys::Enter || code == forms::keys::CtrlX ||
      code == forms::keys::Escape)
    return true;
  // Refuses C0 controls below 32, DEL, the C1 range 0x80–0x9F, surrogates and anything past
  // 0x10FFFF, so 0xD800 is refused while 0xA0 passes.
  return code >= 32 && code != 127 && !(code >= 0x80 && code < 0xA0) &&
         !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF;
}

// Splits UTF-8 into one code point per character, so lengths and positions from the page count
// characters, not bytes.
std::vector<char32_t> codePoints(const std::string &text) {
  std::vector<char32_t> out;
  for (size_t at = 0; at < text.size();)
    out.push_back(utf8::decode(text, at));
  return out;
}

// The byte offset of character `n` of `text`.
int byteOffset(const std::string &text, int n) {
  // Stops at the end of the text when `n` is past it, so an overlong `n` gives the text's byte
  // length; for "é1", n = 1 gives 2.
  size_t at = 0;
  for (int i = 0; i < n && at < text.size(); ++i)
    utf8::decode(text, at);
  return int(at);
}

// A [start, length] pair of whole characters within `characters`.
bool selection(const Json *sel, size_t characters, int &start, int &length) {
  if (!sel || sel->type != Json::Type::Array || sel->items.size() != 2 ||
      !sel->items[0].isInteger() || !sel->items[1].isInteger())
    return false;
  const double s = sel->items[0].number, l = sel->items[1].number;
  if (s < 0 || l < 0 || s + l > double(characters))
    return false;
  start = int(s);
  length = int(l);
  return true;
}

} // namespace

// The socket is made non-blocking so readChannel can read until it would block, and the forms
// layer is pointed at this object until the destructor clears it.
WebUi::WebUi(int channel) : channel_(channel), start_(std::chrono::steady_clock::now()) {
  // Writes wait with poll() when the socket is full; reads never block the loop.
  const int flags = ::fcntl(channel_, F_GETFL);
  if (flags >= 0)
    ::fcntl(channel_, F_SETFL, flags | O_NONBLOCK);
  forms::setUi(this);
}

WebUi::~WebUi() {
  forms::setUi(nullptr);
}

// Milliseconds since construction on the steady clock, the time base of every timer and frame
// deadline here.
double WebUi::nowMs() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
      .count();
}

// A negative descriptor means no signals are routed; the polls then leave that slot out or ignore
// it.
bool WebUi::routeSignals() {
  signals_ = os::shutdownSignals();
  return signals_ >= 0;
}

// Loops over partial writes until the whole framed message is out; MSG_NOSIGNAL keeps a closed
// peer from raising SIGPIPE.
void WebUi::send(const std::string &json) {
  if (gone_)
    return;
  const std::string out = channel::frame(json, false);
  size_t at = 0;
  while (at < out.size()) {
    const ssize_t w = ::send(channel_, out.data() + at, out.size() - at, MSG_NOSIGNAL);
    if (w > 0) {
      at += size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR)
      continue;
    // A full socket waits up to a second for room and tries again, so a slow reader holds this
    // call up instead of losing bytes.
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{channel_, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    // Any other failure marks the channel gone; the rest of this message and every later one are
    // dropped.
    gone_ = true;
    return;
  }
}

// Blocks until the whole first message has arrived; it must be the server's and within
// MaxMessageBytes, and any bytes after it stay in inbox_ for readChannel.
support::Result<Json> WebUi::readStart() {
  for (;;) {
    if (inbox_.size() >= 4) {
      const channel::Header h = channel::header(inbox_.data());
      const std::uint32_t n = h.length;
      // The length is checked as soon as the 4-byte header is in, before waiting for a body that
      // would never be accepted.
      if (n > MaxMessageBytes)
        return support::Error::format(0, "the first message of the channel is longer than " +
                                             std::to_string(MaxMessageBytes) + " bytes");
      if (!h.fromServer)
        return support::Error::format(0, "the first message of the channel is not the server's");
      if (inbox_.size() >= 4 + n) {
        std::string text = inbox_.substr(4, n);
        inbox_.erase(0, 4 + n);
        return parseJson(text);
      }
    }
    pollfd fds[2] = {{channel_, POLLIN, 0}, {signals_, POLLIN, 0}};
    // Waits without a timeout, only on the channel when no signal descriptor was routed.
    const int r = ::poll(fds, signals_ >= 0 ? 2 : 1, -1);
    if (r < 0 && errno == EINTR)
      continue;
    if (signals_ >= 0 && (fds[1].revents & POLLIN))
      return support::Error::other("the visit was told to stop before it started");
    char buf[4096];
    const ssize_t got = ::recv(channel_, buf, sizeof buf, 0);
    if (got > 0)
      inbox_.append(buf, size_t(got));
    else if (got == 0 || (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK))
      return support::Error::io(got == 0 ? 0 : errno,
                                "the server closed the channel before it started the visit");
  }
}

// known_ holds each form once, in the order first shown.
void WebUi::remember(forms::Form &form) {
  if (std::find(known_.begin(), known_.end(), &form) == known_.end())
    known_.push_back(&form);
}

// Forms not yet known or not yet painted are skipped: painted() calls this again for their timers
// once their first frame is out.
void WebUi::timerChanged(forms::Control &timer) {
  if (std::find(known_.begin(), known_.end(), &timer.form()) == known_.end() ||
      std::find(unpainted_.begin(), unpainted_.end(), &timer.form()) != unpainted_.end())
    return; // counted from the form's show, or from its first frame
  // The schedule is brought to now before a start, so the new interval counts from this moment.
  timers_.advanceTo(nowMs());
  if (timer.timerEnabled() && timer.interval() > 0)
    timers_.start(timer, timer.interval(), timer.timerGeneration());
  else
    timers_.stop(timer);
}

// Forgets unloaded forms first, so known_ only holds loaded ones for the frame and the timers.
forms::Control *WebUi::nextTimer(double &at) {
  std::erase_if(known_, [](forms::Form *f) { return !f->loaded(); });
  std::vector<forms::Control *> running;
  for (auto *form : known_) {
    if (std::find(unpainted_.begin(), unpainted_.end(), form) != unpainted_.end())
      continue;
    for (auto *timer : form->timers()) {
      if (!timer->timerEnabled() || timer->interval() <= 0)
        continue;
      // A change the loop was not told of counts from now, as if it had been.
      if (timers_.tag(*timer) != timer->timerGeneration()) {
        timers_.advanceTo(nowMs());
        timers_.start(*timer, timer->interval(), timer->timerGeneration());
      }
      running.push_back(timer);
    }
  }
  // The earliest due among the running timers; `at` is set only when one is found.
  const auto due = timers_.next(running);
  if (!due)
    return nullptr;
  at = due->at;
  return due->timer;
}

bool WebUi::fireDue() {
  bool any = false;
  // A bounded number per pass: a timer whose handler outlasts its interval must not keep the
  // page's input from being read.
  for (int fired = 0; fired < 64 && !ended_; ++fired) {
    const double now = nowMs();
    timers_.advanceTo(now);
    double at = 0;
    forms::Control *timer = nextTimer(at);
    // A timer due later ends the pass; the caller sleeps until it.
    if (!timer || at > now)
      return any;
    timers_.fire(*timer);
    // The frame interval keeps quick timers from making a frame each; a timer slower than it
    // (a year's) shows what it did at once, even just after the person typed. Asked before the
    // handler, which may unload the timer's form.
    const bool slow = timer->interval() >= FrameIntervalMs;
    changed_ = true;
    any = true;
    if (timer->onTimer) {
      // The Firing object lives only for the handler, giving the schedule the due time `at` of
      // this firing.
      forms::TimerSchedule::Firing firing(timers_.schedule(), at);
      timer->onTimer();
    }
    // A slow timer's frame skips the rate limit; a quick one's may be held.
    flush(slow);
  }
  return any;
}

// Starts the timers of forms whose first frame has gone out, or that no page will see.
void WebUi::painted() {
  if (unpainted_.empty())
    return;
  // unpainted_ is emptied before timerChanged runs, because timerChanged skips any form still
  // listed there.
  const std::vector<forms::Form *> forms = std::move(unpainted_);
  unpainted_.clear();
  for (forms::Form *form : forms)
    if (form->loaded())
      for (auto *timer : form->timers())
        timerChanged(*timer);
}

void WebUi::flush(bool now) {
  // With no page to draw for, the forms still count as painted so their timers start.
  if (gone_ || !attached_ || pageDropped_ || ended_)
    return painted(); // no page waits for the form
  if (!now && !changed_)
    return;
  const double t = nowMs();
  // Within FrameIntervalMs of the last frame the frame is held, and pass() wakes at lastFrame_ +
  // FrameIntervalMs to send it.
  if (!now && t - lastFrame_ < FrameIntervalMs) {
    held_ = true;
    return;
  }
  held_ = false;
  changed_ = false;
  // The page texts go before the frame, so the frame is shown with the current texts.
  sendPageTexts();
  const std::string frame =
      snapshot_.frame(known_, stack_.forms(), boxes_.empty() ? nullptr : &boxes_.back(), false);
  // An empty frame means nothing changed; lastFrame_ is kept, so the next change need not wait.
  if (!frame.empty()) {
    lastFrame_ = t;
    send(frame);
  }
  painted();
}

// Sends everything regardless of changes or the rate limit; used on attach and after a refusal to
// bring the page back to the true state.
void WebUi::sendFull() {
  if (gone_ || !attached_ || pageDropped_ || ended_)
    return painted();
  held_ = false;
  changed_ = false;
  lastFrame_ = nowMs();
  sendPageTexts();
  send(snapshot_.frame(known_, stack_.forms(), boxes_.empty() ? nullptr : &boxes_.back(), true));
  painted();
}

void WebUi::sendPageTexts() {
  if (!pageTexts)
    return;
  std::string texts = pageTexts();
  // Sent only when different from what this page last got; attaching clears textsSent_ so a new
  // page gets them.
  if (texts.empty() || texts == textsSent_)
    return;
  send(texts);
  textsSent_ = std::move(texts);
}

void WebUi::channelGone() {
  gone_ = true;
  // onChannelClosed runs at most once, and not once the visit has ended.
  if (goneHandled_ || ended_)
    return;
  goneHandled_ = true;
  if (onChannelClosed)
    onChannelClosed();
}

// One step of the loop: handle a lost channel, fire due timers, send what changed, then sleep
// until input, the next timer, the held frame or `untilMs`.
void WebUi::pass(double untilMs) {
  if (gone_ && !goneHandled_)
    channelGone();
  // A handler may have done what the caller waits for (hidden the modal form, answered): the
  // caller looks again before the loop sleeps.
  if (fireDue() || ended_) {
    flush(false);
    return;
  }
  // Never sleep on a frame: what the handlers changed is sent before the loop waits. The frame
  // may start the timers of a form it shows first, so they are looked at after it.
  flush(false);
  // The sleep is the least of the caller's deadline, the next timer and the held frame's deadline,
  // clamped at zero.
  double wait = untilMs - nowMs();
  double at = 0;
  if (nextTimer(at))
    wait = std::min(wait, at - nowMs());
  if (held_)
    wait = std::min(wait, lastFrame_ + FrameIntervalMs - nowMs());
  waitForInput(std::max(wait, 0.0));
  if (held_)
    flush(false);
}

void WebUi::waitForInput(double ms) {
  // A gone channel is given as -1 and a missing signal descriptor is negative; ppoll ignores both
  // slots.
  pollfd fds[2] = {{gone_ ? -1 : channel_, POLLIN, 0}, {signals_, POLLIN, 0}};
  timespec timeout{};
  timeout.tv_sec = time_t(ms / 1000);
  // Splits milliseconds into seconds and nanoseconds: 1500.5 ms is 1 s and 500500000 ns.
  timeout.tv_nsec = long(std::fmod(ms, 1000.0) * 1e6);
  const int r = ::ppoll(fds, 2, &timeout, nullptr);
  if (r <= 0)
    return;
  if (fds[1].revents & POLLIN) {
    // Drained before the handler, so the same signals do not wake the next poll.
    os::drainShutdownSignals();
    if (onShutdown)
      onShutdown();
  }
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
    readChannel();
}

// Reads until the socket would block, then hands each whole message to handle() in order.
void WebUi::readChannel() {
  char buf[16384];
  for (;;) {
    const ssize_t got = ::recv(channel_, buf, sizeof buf, 0);
    if (got > 0) {
      inbox_.append(buf, size_t(got));
      // Reading pauses once a largest message and its header fit, so the buffer stays bounded; the
      // rest is read on the next wakeup.
      if (inbox_.size() < 4 + MaxMessageBytes)
        continue;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      gone_ = true; // the messages that came before the end are still the person's
    }
    break;
  }
  // A handler that ended the visit stops the handling of the messages after it.
  while (inbox_.size() >= 4 && !ended_) {
    const channel::Header h = channel::header(inbox_.data());
    const std::uint32_t n = h.length;
    if (n > MaxMessageBytes) {
      // The channel cannot be read on past a length it never allows.
      std::fprintf(stderr,
                   "%s: the server sent a message of %u bytes, more than %zu; the "
                   "channel is closed\n",
                   programTitle.c_str(), n, MaxMessageBytes);
      ::shutdown(channel_, SHUT_RDWR);
      channelGone();
      return;
    }
    // A message not wholly here yet waits in inbox_ for more bytes.
    if (inbox_.size() < 4 + n)
      return;
    std::string text = inbox_.substr(4, n);
    inbox_.erase(0, 4 + n);
    handle(text, h.fromServer);
  }
  if (gone_)
    channelGone();
}

// Logs the refusal and sends a full frame so the page drops whatever it assumed; past MaxRefusals
// the page is told it was refused and all its later messages are ignored.
void WebUi::refuse(const std::string &type, const std::string &reason) {
  // The type is named only when it is one of the protocol's: anything else the page wrote
  // stays out of the log.
  static const char *const known[] = {"key",    "paste", "edit",  "caret", "click",
                                      "choose", "focus", "close", "answer"};
  const bool named = std::find(std::begin(known), std::end(known), type) != std::end(known);
  std::fprintf(stderr, "%s: refused a \"%s\" message: %s\n", programTitle.c_str(),
               named ? type.c_str() : "?", reason.c_str());
  if (++refusals_ > MaxRefusals) {
    send("{\"t\":\"refused\"}");
    pageDropped_ = true;
    return;
  }
  sendFull();
}

// Messages that do not parse or have no string "t" are refused, except when the page is already
// dropped.
void WebUi::handle(const std::string &text, bool fromServer) {
  auto parsed = parseJson(text);
  if (!parsed) {
    if (!pageDropped_)
      refuse("?", parsed.error().message);
    return;
  }
  const Json &m = *parsed;
  const Json *t = m.type == Json::Type::Object ? m.find("t") : nullptr;
  if (!t || t->type != Json::Type::String) {
    if (!pageDropped_)
      refuse("?", "the message is no object with a string \"t\"");
    return;
  }
  if (!fromServer && (t->text == "attached" || t->text == "detached" || t->text == "start")) {
    // Only the server knows whether a page is connected: a page saying so would reset its
    // refusals and be sent everything again.
    if (!pageDropped_)
      refuse("?", "only the server says that a page came or went");
    return;
  }
  // A newly attached page starts clean: refusals reset, the snapshot's memory of what was sent
  // forgotten, and a full frame sent.
  if (t->text == "attached") {
    attached_ = true;
    pageDropped_ = false;
    refusals_ = 0;
    snapshot_.forget();
    textsSent_.clear(); // perhaps another page, or one loaded afresh
    sendFull();
    return;
  }
  if (t->text == "detached") {
    attached_ = false;
    return;
  }
  // Page input counts only while a page is attached and not dropped.
  if (pageDropped_ || !attached_)
    return;
  handlePage(t->text, m);
  changed_ = true;
  // A page's message is answered at once, past the frame rate limit, so the person sees the effect
  // of their input.
  flush(true);
}

// Returns the reason the control cannot take input, or an empty string when it can; a hidden or
// disabled container makes each control inside it unusable.
std::string WebUi::unusable(const forms::Control &c) const {
  forms::Form &form = c.form();
  if (!form.loaded() || !form.visible())
    return "its form is not shown";
  if (&form != stack_.active())
    return "its form is not the active one";
  if (!boxes_.empty())
    return "a message box is open";
  for (const forms::Control *at = &c; at; at = at->container) {
    if (!at->visible)
      return "it is hidden";
    if (!at->enabled)
      return "it is disabled";
  }
  return {};
}

void WebUi::handlePage(const std::string &type, const Json &m) {
  auto string = [&](const char *name) -> const Json * {
    const Json *v = m.find(name);
    return v && v->type == Json::Type::String ? v : nullptr;
  };
  // The answer must be for the top box and be one of its buttons; answeredId_ is what message()
  // waits for.
  if (type == "answer") {
    const Json *id = m.find("id");
    const Json *a = string("a");
    if (!id || !id->isInteger() || !a)
      return refuse(type, "\"id\" must be a number and \"a\" a string");
    if (boxes_.empty() || id->number != boxes_.back().id)
      return refuse(type, "no message box with that id is open");
    const bool yesNo = boxes_.back().box.buttons == forms::Buttons::YesNo;
    if (yesNo && a->text == "yes")
      answer_ = forms::Answer::Yes;
    else if (yesNo && a->text == "no")
      answer_ = forms::Answer::No;
    else if (!yesNo && a->text == "ok")
      answer_ = forms::Answer::OK;
    else
      return refuse(type, "the answer is not one of the box's buttons");
    answeredId_ = boxes_.back().id;
    return;
  }
  // Closing is only asked of the active shown form, and never while a box is open; the form
  // decides in requestClose.
  if (type == "close") {
    const Json *f = string("f");
    if (!f)
      return refuse(type, "\"f\" must be a string");
    forms::Form *form = snapshot_.formById(f->text);
    if (!form || !form->loaded() || !form->visible() || form != stack_.active())
      return refuse(type, "the form is not shown and active");
    if (!boxes_.empty())
      return refuse(type, "a message box is open");
    form->requestClose();
    return;
  }
  static const char *const controlTypes[] = {"key",   "paste",  "edit", "caret",
                                             "click", "choose", "focus"};
  if (std::find(std::begin(controlTypes), std::end(controlTypes), type) == std::end(controlTypes))
    return refuse(type, "unknown message type");
  const Json *cid = string("c");
  if (!cid)
    return refuse(type, "\"c\" must be a string");
  forms::Control *c = snapshot_.controlById(cid->text);
  // Timers have ids but take no input from the page.
  if (!c || c->kind() == forms::Kind::Timer)
    return refuse(type, "no such control");
  if (const std::string why = unusable(*c); !why.empty())
    return refuse(type, "the control " + c->displayName() + " cannot take it: " + why);
  forms::Form &form = c->form();
  // Input goes to the control with the focus; a key in another moves the focus there first,
  // as a click in it would, and Validate may keep it where it was.
  auto focusHere = [&] { return form.activeControl() == c || form.setFocus(c); };

  if (type == "key") {
    const Json *code = m.find("code");
    if (!code || !code->isInteger() || !allowedKey(code->number))
      return refuse(type, "\"code\" is not a key the page sends");
    if (!takesFocus(*c))
      return refuse(type, "the control takes no keys");
    if (focusHere())
      forms::pressKey(*c, int(code->number));
    return;
  }
  if (type == "paste") {
    const Json *text = string("text");
    if (!text)
      return refuse(type, "\"text\" must be a string");
    if (!takesText(*c))
      return refuse(type, "the control takes no text");
    // Counted in characters, not bytes.
    if (utf8::length(text->text) > 1000)
      return refuse(type, "more than 1000 characters");
    if (focusHere())
      forms::pasteText(*c, text->text);
    return;
  }
  if (type == "edit" || type == "caret") {
    if (!takesText(*c))
      return refuse(type, "the control holds no text");
    const Json *text = type == "edit" ? string("text") : nullptr;
    if (type == "edit" && !text)
      return refuse(type, "\"text\" must be a string");
    // Compared in code points, since the page's text and selection count characters.
    const std::vector<char32_t> before = codePoints(c->text());
    std::string after = c->text();
    int start = 0, length = 0;
    if (text) {
      const std::vector<char32_t> typed = codePoints(text->text);
      // An "edit" may only remove characters; typing comes as "key" or "paste".
      if (typed.size() > before.size())
        return refuse(type, "the edit adds characters");
      // The selection is checked against the text the page now shows.
      if (!selection(m.find("sel"), typed.size(), start, length))
        return refuse(type, "\"sel\" is not a selection within the text");
      if (c->passwordChar) {
        // The page only has stars: what it removed is the run of characters at its caret.
        const size_t removed = before.size() - typed.size();
        if (std::any_of(typed.begin(), typed.end(), [](char32_t x) { return x != '*'; }))
          return refuse(type, "a password box's text is changed only by removing characters");
        const int from = byteOffset(c->text(), start);
        const int to = byteOffset(c->text(), start + int(removed));
        after.erase(size_t(from), size_t(to - from));
      } else {
        // Every character left must be one of the old text's, in its order.
        size_t j = 0;
        for (size_t i = 0; i < before.size() && j < typed.size(); ++i)
          if (before[i] == typed[j])
            ++j;
        if (j != typed.size())
          return refuse(type, "the edit adds characters");
        after = text->text;
      }
    } else if (!selection(m.find("sel"), before.size(), start, length)) {
      return refuse(type, "\"sel\" is not a selection within the text");
    }
    if (!focusHere())
      return;
    // editText runs only on a real change; the selection is then placed in the resulting text.
    if (after != c->text())
      forms::editText(*c, after);
    // Character positions become byte offsets: in "aéb", sel [2,1] gives selStart 3 and selLength
    // 1.
    c->selStart = byteOffset(c->text(), start);
    c->selLength = byteOffset(c->text(), start + length) - c->selStart;
    return;
  }
  if (type == "click") {
    if (!clickable(*c))
      return refuse(type, "the control takes no clicks");
    forms::click(*c);
    return;
  }
  // "i" must be an integer index in [0, items.size()); the entry is chosen only if the list gets
  // the focus.
  if (type == "choose") {
    const Json *i = m.find("i");
    if (c->kind() != forms::Kind::ComboBox)
      return refuse(type, "the control is no list");
    if (!i || !i->isInteger() || i->number < 0 || i->number >= double(c->items.size()))
      return refuse(type, "\"i\" is not an entry of the list");
    if (form.setFocus(c))
      c->setListIndex(int(i->number));
    return;
  }
  // focus
  if (!takesFocus(*c))
    return refuse(type, "the control takes no focus");
  // A focus refused by Validate is neither refused nor retried.
  form.setFocus(c);
}

// Records the form, queues its timers until its first frame and puts it on the stack; a modal show
// then loops here until the form is hidden or unloaded, or the visit ends.
void WebUi::show(forms::Form &form, forms::Modality modality) {
  if (ended_)
    return;
  remember(form);
  changed_ = true;
  const bool modal = modality == forms::Modality::Modal;
  const bool wasShown = form.visible();
  form.setVisibleState(true, modal);
  // Only a form becoming visible waits for a first frame; showing a visible form again leaves its
  // timers running.
  if (!wasShown && std::find(unpainted_.begin(), unpainted_.end(), &form) == unpainted_.end())
    unpainted_.push_back(&form);
  for (auto *timer : form.timers())
    timerChanged(*timer);
  stack_.shown(form);
  if (!modal)
    return;
  // Events lets the schedule know this loop is nested in the caller's, for as long as the modal
  // form is up.
  forms::TimerSchedule::Outside events(timers_.schedule());
  flush(true);
  while (!ended_ && form.loaded() && form.visible())
    pass(nowMs() + 1e9);
}

// After the end, leave() has already cleared the stack, so it is not touched.
void WebUi::hidden(forms::Form &form) {
  form.setVisibleState(false, false);
  changed_ = true;
  if (!ended_)
    stack_.gone(form);
}

// `done` is asked before each pass; returns true when it holds or the visit ended, false once `ms`
// ran out.
bool WebUi::runUntil(const std::function<bool()> &done, double ms) {
  changed_ = true;
  const double end = nowMs() + ms;
  for (;;) {
    if (ended_)
      return true;
    if (done && done())
      return true;
    if (nowMs() >= end)
      return false;
    pass(end);
  }
}

// Sends a first frame at once, then loops until stopEvents or leave ends the visit.
void WebUi::run() {
  changed_ = true;
  flush(true);
  while (!ended_)
    pass(nowMs() + 1e9);
}

// Fires due timers and reads what input is already there without waiting, then sends what changed.
void WebUi::doEvents() {
  changed_ = true;
  forms::TimerSchedule::Outside events(timers_.schedule());
  fireDue();
  if (ended_)
    return;
  waitForInput(0);
  flush(false);
}

void WebUi::wait(double ms) {
  changed_ = true;
  forms::TimerSchedule::Outside events(timers_.schedule());
  const double end = nowMs() + std::max(ms, 0.0);
  // A do-while, so even a wait of zero gives one pass.
  do
    pass(end);
  while (!ended_ && nowMs() < end);
}

void WebUi::waitPasses(double passes) {
  changed_ = true;
  const double now = nowMs();
  timers_.advanceTo(now);
  // The wait end comes from countedWaitEnd, given the passes turned into milliseconds by PassMs.
  const double end = timers_.schedule().countedWaitEnd(std::max(passes, 0.0) * forms::PassMs, now);
  forms::TimerSchedule::Outside events(timers_.schedule());
  do
    pass(end);
  while (!ended_ && nowMs() < end);
}

// Each box gets a new id and waits for an answer with that id; a box opened from a handler while
// another is up sits on top, and only the top one can be answered.
forms::Answer WebUi::message(const forms::MessageBox &box) {
  if (ended_)
    return forms::Answer::OK;
  ShownBox shown{++nextBoxId_, box};
  // A box without a caption is shown with the program's title.
  if (shown.box.caption.empty())
    shown.box.caption = programTitle;
  const int id = shown.id;
  boxes_.push_back(std::move(shown));
  changed_ = true;
  forms::TimerSchedule::Outside events(timers_.schedule());
  flush(true);
  while (!ended_ && answeredId_ != id)
    pass(nowMs() + 1e9);
  // Removed by id, not by position, so the boxes opened before it stay.
  std::erase_if(boxes_, [id](const ShownBox &b) { return b.id == id; });
  changed_ = true;
  flush(true);
  // An OK-only box answers OK whatever answer_ holds from earlier boxes.
  if (box.buttons == forms::Buttons::OK)
    return forms::Answer::OK;
  return answer_;
}

// Every loop here checks ended_ and returns at its next turn.
void WebUi::stopEvents() {
  ended_ = true;
}

void WebUi::leave(int code) {
  stack_.clear();
  // The page's last screen is in the language the visit ended in.
  if (attached_ && !pageDropped_)
    sendPageTexts();
  ended_ = true;
  // ended_ is already set, so no frame follows this end message; completion goes as a JSON string,
  // or null when empty.
  send("{\"t\":\"end\",\"code\":" + std::to_string(code) +
       ",\"completion\":" + (completion.empty() ? std::string("null") : quoted(completion)) + "}");
  // Either the process exits with the code, after flushing output, or ProgramEnded carries the
  // code out through the caller's stack.
  if (exitOnLeave) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
  }
  throw forms::ProgramEnded{code};
}

} // namespace web
