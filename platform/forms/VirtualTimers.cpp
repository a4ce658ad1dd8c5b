// The window's timers on a virtual clock.
#include "platform/forms/VirtualTimers.h"

#include <cassert>

namespace forms {

void VirtualTimers::start(Control &timer, double intervalMs, std::uint64_t tag) {
  // Restarting replaces the entry. Inside a handler under Firing the due time counts from that
  // handler's due time, and starts_ gives each start a fresh order for FirstStarted ties.
  running_[&timer] = Entry{schedule_.dueAfter(intervalMs, now_), intervalMs, starts_++, tag};
}

void VirtualTimers::stop(const Control &timer) {
  if (auto it = running_.find(&timer); it != running_.end())
    running_.erase(it);
}

std::optional<std::uint64_t> VirtualTimers::tag(const Control &timer) const {
  auto it = running_.find(&timer);
  if (it == running_.end())
    return std::nullopt;
  return it->second.tag;
}

bool VirtualTimers::before(const Entry &a, const Entry &b) const {
  // Under FirstListed, equal times are not before each other, so next() keeps the earliest listed.
  if (ties_ == Ties::FirstStarted && a.at == b.at)
    return a.started < b.started;
  return a.at < b.at;
}

std::optional<VirtualTimers::Due> VirtualTimers::next(std::span<Control *const> listed) const {
  const Entry *best = nullptr;
  Due due;
  for (Control *timer : listed) {
    auto it = running_.find(timer);
    if (it == running_.end())
      continue;
    if (!best || before(it->second, *best)) {
      best = &it->second;
      due = Due{timer, it->second.at};
    }
  }
  if (!best)
    return std::nullopt;
  return due;
}

double VirtualTimers::fire(const Control &timer) {
  auto it = running_.find(&timer);
  assert(it != running_.end() && "only a running timer fires");
  const double at = it->second.at;
  advanceTo(at);
  if (afterFiring_ == AfterFiring::Rest) {
    running_.erase(it);
    return at;
  }
  // Repeat counts from the due time, not from now: a timer with interval 100 that was due at 1000
  // is due again at 1100, unless the clock is already more than 100 ms past 1100.
  it->second.at = TimerSchedule::nextDeadline(at, it->second.intervalMs, now_);
  return at;
}

} // namespace forms
