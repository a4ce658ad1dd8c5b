// Text forms of dates, times and numbers as the database and the operating system's regional
// settings write them.
#pragma once

#include "Clock.h"

#include <string>

namespace os {

// "HH:MM:SS", 24-hour clock, two digits each: the Time columns of the database.
std::string timeColumnText(const DateTime &t);
std::string timeColumnText(double timeOfDay);
// "YYYY-MM-DD": the Date columns of the database.
std::string dateColumnText(const DateTime &t);
// "YYYY-MM-DD HH:MM:SS" of a time of day on day zero (1899-12-30): time values of the records.
std::string timeValueText(double timeOfDay);

// The regional settings (LC_NUMERIC and LC_TIME of the environment, read once).
char decimalSeparator();
std::string regionalTime(const DateTime &t);
std::string regionalDate(const DateTime &t);

} // namespace os
