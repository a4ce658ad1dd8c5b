// The operating system's clock: the date, the time of day and the millisecond tick count.
#pragma once

#include <cstdint>
#include <string>

namespace os {

struct DateTime {
  int year = 2000, month = 1, day = 1;  // calendar date
  int hour = 0, minute = 0, second = 0; // time of day, whole seconds
};

// A time of day as a fraction of a day with whole seconds (0 is midnight, 0.5 noon).
double timeOfDay(const DateTime &t);
// Whole seconds since midnight of a time-of-day fraction.
int secondsOfDay(double timeOfDay);

class Clock {
public:
  virtual ~Clock() = default;
  virtual DateTime now() const = 0;
  // Milliseconds since the system started, as a 32-bit count.
  virtual std::uint32_t tickCount() const = 0;
};

// The clock in use; the system clock unless a test installed another.
Clock &clock();
void setClock(Clock *clock); // nullptr restores the system clock

// The current time of day as a fraction of a day.
inline double TimeOfDay() {
  return timeOfDay(clock().now());
}

} // namespace os
