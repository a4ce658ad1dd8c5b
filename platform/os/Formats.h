// Text forms of dates and times, fixed so that what one seat writes reads back the same on any
// other, whatever its regional settings.
#pragma once

#include "platform/os/Clock.h"

#include <string>

namespace os {

// "HH:MM:SS", 24-hour clock, two digits each: the Time columns of the database.
std::string timeColumnText(const DateTime &t);
std::string timeColumnText(double timeOfDay);
// "YYYY-MM-DD": the Date columns of the database.
std::string dateColumnText(const DateTime &t);
// "YYYY-MM-DD HH:MM:SS" of a time of day on day zero (1899-12-30): time values of the records.
std::string timeValueText(double timeOfDay);

} // namespace os
