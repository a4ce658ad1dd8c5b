// When timers are due: the deadline rule both window-system backends keep, on their own
// monotonic clock in milliseconds.
#pragma once

#include <algorithm>
#include <optional>

namespace forms {

// A timer enabled from inside a timer's handler counts its interval from the time that handler
// was due, not from the moment the handler's own work (drawing, database rows) is done; so a
// chain of phases keeps its configured length however long each handler takes, and no lateness
// accumulates from one phase to the next. Anything else (a click, a form's Load, an event
// processed while a handler waits or shows a modal form) counts from the time it happens.
//
// A deadline found more than one interval (and more than a tenth of a second) in the past when it
// is set (a handler that waited 30 seconds for a locked database, a full disk, a server outage)
// starts its interval from now instead: keeping the cadence there would fire every phase missed
// during the stall at once, and a year would be played without being shown.
class TimerSchedule {
public:
  // The deadline one interval after `from`, as it stands at `now`.
  static double nextDeadline(double from, double intervalMs, double now) {
    const double due = from + intervalMs;
    return stalled(due, intervalMs, now) ? now + intervalMs : due;
  }

  // The time at which a timer with this interval, enabled at `now`, is due.
  double dueAfter(double intervalMs, double now) const {
    return base_ ? nextDeadline(*base_, intervalMs, now) : now + intervalMs;
  }

  // A counted wait of `ms` that starts at `now`: returns when it ends. Inside a handler the wait
  // is one more phase of the handler's schedule: it ends `ms` after the handler's due time (and
  // its earlier counted waits), and what the handler enables afterwards counts from there (a
  // wait that ends in the past after a stall ends at once; the next timer then starts afresh).
  double countedWaitEnd(double ms, double now) {
    if (!base_)
      return now + ms;
    *base_ += ms;
    return *base_;
  }

  // While it lives, the handler of a timer due at `due` runs.
  class Firing {
  public:
    Firing(TimerSchedule &s, double due) : s_(s), saved_(s.base_) { s.base_ = due; }
    ~Firing() { s_.base_ = saved_; }
    Firing(const Firing &) = delete;
    Firing &operator=(const Firing &) = delete;

  private:
    TimerSchedule &s_;
    std::optional<double> saved_;
  };

  // While it lives, the backend processes events in the middle of whatever runs: the events are
  // not part of that handler's schedule.
  class Outside {
  public:
    explicit Outside(TimerSchedule &s) : s_(s), saved_(s.base_) { s.base_.reset(); }
    ~Outside() { s_.base_ = saved_; }
    Outside(const Outside &) = delete;
    Outside &operator=(const Outside &) = delete;

  private:
    TimerSchedule &s_;
    std::optional<double> saved_;
  };

private:
  // More than one interval late, and later than a handler's ordinary work (its rows, a redraw)
  // ever makes a timer: behind by a stall. The floor keeps the 1 ms timer that opens every
  // automatic year on its cadence; without it, each year's row writes would start it afresh and
  // a long run would drift behind its configured length.
  static constexpr double OrdinaryLatenessMs = 100;
  static bool stalled(double due, double intervalMs, double now) {
    return now - due > std::max(intervalMs, OrdinaryLatenessMs);
  }

  std::optional<double> base_; // due time of the running handler, moved on by its counted waits
};

} // namespace forms
