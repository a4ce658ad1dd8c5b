// The window's timers on a virtual clock: which is due next, and when each is due again.
#pragma once

#include "platform/forms/TimerSchedule.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>

namespace forms {

class Control;

// Time moves only when the owner moves it (advanceTo) or fires a timer (fire); deadlines follow
// TimerSchedule's rules, so a timer started inside a handler running under schedule()'s Firing
// counts from that handler's due time, and one found late by a stall counts from now.
class VirtualTimers {
public:
  // Which of two timers due at the same moment fires first.
  enum class Ties {
    FirstListed,  // the first in the list given to next(): form by form, timer by timer
    FirstStarted, // the one started (or restarted) earlier
  };
  // What a timer does once it has fired.
  enum class AfterFiring {
    Repeat, // due again one interval later unless its handler restarts or stops it
    Rest,   // stays quiet until it is started again
  };

  struct Due {
    Control *timer = nullptr; // the timer due first
    double at = 0;            // when it is due, in virtual milliseconds
  };

  VirtualTimers(Ties ties, AfterFiring afterFiring) : ties_(ties), afterFiring_(afterFiring) {}

  double now() const { return now_; }
  // Moves the virtual clock forward to `ms`; an earlier time leaves it where it is.
  void advanceTo(double ms) {
    if (ms > now_)
      now_ = ms;
  }

  // Starts or restarts `timer` with an interval of `intervalMs` (more than 0) at now. `tag` lets
  // the owner tell a start it made from a later change of the same timer (see tag()).
  void start(Control &timer, double intervalMs, std::uint64_t tag = 0);
  void stop(const Control &timer);
  // The tag given when `timer` was last started; empty when it is not running here.
  std::optional<std::uint64_t> tag(const Control &timer) const;

  // The running timer among `listed` that is due first, by this queue's tie rule; empty when
  // none of them runs. Timers not listed are left out even when they run.
  std::optional<Due> next(std::span<Control *const> listed) const;
  // Moves the clock to the time `timer` was due (never back) and returns that time; the timer is
  // then due again or rests by this queue's rule. `timer` must be running.
  double fire(const Control &timer);

  // Each running timer with the milliseconds left until it is due (0 when overdue), in a fixed
  // order: what a live window needs to go on where the virtual time stopped.
  template <class F> void forEachLeft(F &&f) const {
    for (const auto &[timer, entry] : running_)
      f(*timer, entry.at > now_ ? entry.at - now_ : 0.0);
  }

  // The handlers' schedule the deadlines are counted on (Firing, Outside, counted waits).
  TimerSchedule &schedule() { return schedule_; }

private:
  struct Entry {
    double at;             // due time, virtual milliseconds
    double intervalMs;     // the interval it was started with
    std::uint64_t started; // order of starting, for FirstStarted ties
    std::uint64_t tag;     // the owner's mark of this start
  };
  bool before(const Entry &a, const Entry &b) const;

  Ties ties_;
  AfterFiring afterFiring_;
  double now_ = 0;                                  // virtual milliseconds
  std::uint64_t starts_ = 0;                        // starts so far, the next start's order
  std::map<Control *, Entry, std::less<>> running_; // by address, for a fixed hand-over order
  TimerSchedule schedule_;
};

} // namespace forms
