// Text forms of dates and times.
#include "platform/os/Formats.h"

#include <cstdio>

namespace os {

namespace {

// Each field is zero-padded to at least two digits.
std::string twoDigits(int hour, int minute, int second) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
  return buf;
}

} // namespace

std::string timeColumnText(const DateTime &t) {
  return twoDigits(t.hour, t.minute, t.second);
}

std::string timeColumnText(double fraction) {
  // The modulo turns a fraction of 1.0 (86400 s) into 00:00:00 rather than 24:00:00.
  int s = secondsOfDay(fraction) % 86400;
  return twoDigits(s / 3600, s / 60 % 60, s % 60);
}

std::string dateColumnText(const DateTime &t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

// The time of day is shown on the fixed day-zero date.
std::string timeValueText(double fraction) {
  return "1899-12-30 " + timeColumnText(fraction);
}

} // namespace os
