// The operating system's clock.
#include "platform/os/Clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace os {

namespace {

// The date is local calendar time. The tick count is monotonic milliseconds cut to 32 bits, so it
// wraps around after 2^32 ms, about 49.7 days.
class SystemClock final : public Clock {
public:
  DateTime now() const override {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour,        local.tm_min,     local.tm_sec};
  }
  std::uint32_t tickCount() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint32_t(std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u);
  }
};

SystemClock systemClock;
// The clock that clock() returns; it starts as the system clock.
Clock *current = &systemClock;

} // namespace

// For example, 12:00:00 gives 43200 / 86400 = 0.5.
double timeOfDay(const DateTime &t) {
  return double(t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
}

// Rounds to the nearest second, so 0.5 gives back 43200.
int secondsOfDay(double fraction) {
  return int(std::lround(fraction * 86400.0));
}

Clock &clock() {
  return *current;
}
void setClock(Clock *clock) {
  current = clock ? clock : &systemClock;
}

} // namespace os
