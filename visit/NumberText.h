// Numbers in the texts the participant reads.
#pragma once

#include "Numbers.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Plain decimal text with at most 15 significant digits and the regional decimal separator:
// 0.07 * 100 reads 7, not 7.000000000000001.
inline std::string NumberText(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return RegionalText(std::strtod(buf, nullptr));
}
