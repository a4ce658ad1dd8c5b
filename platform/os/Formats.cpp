// Text forms of dates, times and numbers.
#include "Formats.h"

#include <clocale>
#include <cstdio>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

namespace os {

namespace {

std::string twoDigits(int hour, int minute, int second) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
  return buf;
}

std::tm toTm(const DateTime &t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return tm;
}

// The regional settings of the environment, without changing the process's C locale (the
// numeric parsing of the program must not depend on it).
locale_t regional() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", nullptr);
    return l ? l : newlocale(LC_ALL_MASK, "C", nullptr);
  }();
  return loc;
}

std::string formatWith(const char *format, const DateTime &t) {
  std::tm tm = toTm(t);
  char buf[128];
  size_t n = strftime_l(buf, sizeof buf, format, &tm, regional());
  return std::string(buf, n);
}

} // namespace

std::string timeColumnText(const DateTime &t) { return twoDigits(t.hour, t.minute, t.second); }

std::string timeColumnText(double fraction) {
  int s = secondsOfDay(fraction) % 86400;
  return twoDigits(s / 3600, s / 60 % 60, s % 60);
}

std::string dateColumnText(const DateTime &t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

std::string timeValueText(double fraction) { return "1899-12-30 " + timeColumnText(fraction); }

char decimalSeparator() {
  const char *sep = nl_langinfo_l(RADIXCHAR, regional());
  return sep && *sep ? sep[0] : '.';
}

std::string regionalTime(const DateTime &t) { return formatWith("%X", t); }
std::string regionalDate(const DateTime &t) { return formatWith("%x", t); }

} // namespace os
