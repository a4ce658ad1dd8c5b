// The window system of a browser visit: the forms are drawn by a page, which reaches this
// process through the server over one socket (the channel). Timers run on the real monotonic
// clock with the deadline rules of the desktop; modal forms and message boxes wait in nested
// loops while timers keep firing.
#pragma once

#include "platform/forms/Input.h"
#include "platform/forms/Ui.h"
#include "platform/forms/VirtualTimers.h"
#include "platform/support/Result.h"
#include "platform/web/Json.h"
#include "platform/web/Snapshot.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace web {

// The longest message either side of the channel takes.
inline constexpr std::size_t MaxMessageBytes = 64 * 1024;
// Frames while timers run are at least this far apart; one after an input goes at once.
inline constexpr double FrameIntervalMs = 15;
// Refused page messages before the connection is dropped (the visit goes on).
inline constexpr int MaxRefusals = 200;

class WebUi final : public forms::Ui {
public:
  // `channel` is the connected socket to the server. Installs itself as the window system.
  explicit WebUi(int channel);
  ~WebUi() override;
  WebUi(const WebUi &) = delete;
  WebUi &operator=(const WebUi &) = delete;

  std::string programTitle = "Ventora";
  // Run between two events when SIGTERM, SIGHUP or SIGINT arrived (see routeSignals), and when
  // the server has gone away (the channel closed).
  std::function<void()> onShutdown;
  std::function<void()> onChannelClosed;
  // The completion link the `end` message carries; empty: none.
  std::string completion;
  // The page's own texts in the visit's language, as a whole `texts` message; asked before
  // every frame and sent when it differs from the one the connected page has (every page that
  // attaches gets it first). Unset or empty: the page keeps its built-in English.
  std::function<std::string()> pageTexts;
  // Tests run the visit in their own process: leave() throws forms::ProgramEnded there instead
  // of exiting.
  bool exitOnLeave = true;

  // Routes SIGTERM, SIGHUP and SIGINT into the loop; false when they could not be.
  bool routeSignals();
  // Waits for the first message of the channel (the server's `start`).
  support::Result<Json> readStart();
  // Sends one message as it stands.
  void send(const std::string &json);
  // Processes events until `done` holds, the program ends or `ms` have passed; false on timeout.
  bool runUntil(const std::function<bool()> &done, double ms);
  // Processes events until the program ends; leave() exits the process.
  void run();

  forms::Form *activeForm() const { return stack_.active(); }
  Snapshot &snapshot() { return snapshot_; }
  bool ended() const { return ended_; }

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
  double nowMs() const;
  // One pass: due timers, then input that arrives before `untilMs` (0 wait when in the past).
  void pass(double untilMs);
  // Fires the timers that are due; true when a handler ran.
  bool fireDue();
  forms::Control *nextTimer(double &at);
  void remember(forms::Form &form);
  // Sends the changes since the last frame: at once when `now`, else not sooner than
  // FrameIntervalMs after the last one (the frame is then held back and sent by a later pass).
  void flush(bool now);
  void sendFull();
  // The page's texts when the connected page lacks them as they stand now.
  void sendPageTexts();
  // Waits up to `ms` for the channel or a signal and handles what came.
  void waitForInput(double ms);
  void readChannel();
  // `fromServer`: the server's own message, not one of the page's that it relays.
  void handle(const std::string &text, bool fromServer);
  void handlePage(const std::string &type, const Json &m);
  void refuse(const std::string &type, const std::string &reason);
  // Why the person could not have acted on `c` now; empty when they could.
  std::string unusable(const forms::Control &c) const;
  void channelGone();

  int channel_;
  std::chrono::steady_clock::time_point start_;
  forms::VirtualTimers timers_{forms::VirtualTimers::Ties::FirstListed,
                               forms::VirtualTimers::AfterFiring::Repeat};
  std::vector<forms::Form *> known_;
  // Forms shown since the last frame: their timers count from the frame that first shows them,
  // as a desktop window's count from its first paint, so a form that takes long to write (the
  // simulator's thousands of controls) still shows its first period for the whole period.
  std::vector<forms::Form *> unpainted_;
  void painted();
  forms::FormStack stack_;
  Snapshot snapshot_;
  std::vector<ShownBox> boxes_; // message boxes waiting, the last one on top
  int nextBoxId_ = 0;
  int answeredId_ = 0;
  forms::Answer answer_ = forms::Answer::OK;
  std::string inbox_; // bytes read from the channel, not yet a whole message
  bool attached_ = true;
  bool pageDropped_ = false; // too many refusals: the page's messages go unread
  int refusals_ = 0;
  bool ended_ = false;
  bool gone_ = false;        // the channel closed or failed
  bool goneHandled_ = false; // onChannelClosed ran
  double lastFrame_ = -1e9;
  std::string textsSent_; // the texts message the connected page has
  bool held_ = false;     // a frame waits for its interval
  // Code that may have changed the forms ran since the last frame was made: a handler, an
  // input, or the program's own code between two calls into the loop. A pass that only slept
  // changed nothing, and the simulator window is too large to compare for nothing.
  int signals_ = -1; // the shutdown signals' pipe, once routed
  bool changed_ = true;
};

} // namespace web
