// Numbers as text and rounding.
#include "Numbers.h"

#include "os/Formats.h"
#include "support/Number.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace {

// Rounds the decimal digits of |x| (as the shortest exact text shows them) to `decimals`
// places, halves away from zero, so that a number is rounded as it reads.
std::string fixed(double x, int decimals, int minIntegerDigits) {
  if (!std::isfinite(x))
    return std::isnan(x) ? "NaN" : (x < 0 ? "-Inf" : "Inf");
  bool negative = std::signbit(x) && x != 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15e", std::fabs(x)); // d.ddddddddddddddde±XX
  std::string mant;
  for (char ch : std::string(buf, std::strchr(buf, 'e')))
    if (ch != '.')
      mant += ch;
  int exp = std::atoi(std::strchr(buf, 'e') + 1);
  // Value = 0.mant * 10^(exp+1). Keep the digits up to `decimals` after the point.
  int intDigits = exp + 1;
  int keep = intDigits + decimals; // digits of mant kept
  std::string kept;
  bool roundUp = false;
  if (keep <= 0) {
    kept = "";
    roundUp = keep == 0 && mant[0] >= '5';
  } else {
    kept = mant.substr(0, std::min<size_t>(keep, mant.size()));
    while ((int)kept.size() < keep)
      kept += '0';
    roundUp = keep < (int)mant.size() && mant[keep] >= '5';
  }
  // Digits as an integer count of 10^-decimals units.
  std::string units = kept.empty() ? "0" : kept;
  if (roundUp) {
    int k = int(units.size()) - 1;
    while (k >= 0 && units[k] == '9')
      units[k--] = '0';
    if (k < 0)
      units.insert(units.begin(), '1');
    else
      ++units[k];
  }
  // Strip leading zeros but keep enough for the decimals plus one integer digit.
  while (units.size() > size_t(decimals + 1) && units[0] == '0')
    units.erase(0, 1);
  while (units.size() < size_t(decimals + 1))
    units.insert(units.begin(), '0');
  std::string integer = units.substr(0, units.size() - decimals);
  std::string fraction = units.substr(units.size() - decimals);
  while ((int)integer.size() < minIntegerDigits)
    integer.insert(integer.begin(), '0');
  bool zero = integer.find_first_not_of('0') == std::string::npos &&
              fraction.find_first_not_of('0') == std::string::npos;
  std::string out = (negative && !zero ? "-" : "") + integer;
  if (decimals > 0)
    out += "." + fraction;
  return out;
}

} // namespace

double NumericValue(std::string_view text) {
  double v = 0;
  support::ReadLeadingNumber(text, v);
  return v;
}

bool StrictNumber(std::string_view text, double &out) {
  size_t n = support::ReadLeadingNumber(text, out);
  if (n == 0)
    return false;
  while (n < text.size() && (text[n] == ' ' || text[n] == '\t'))
    ++n;
  return n == text.size();
}

double RoundHalfEven(double x) { return std::nearbyint(x); } // default rounding mode: to even

namespace {
// A value read from a row or a file may lie beyond the type: converting it would be undefined.
template <typename Int> Int roundSaturating(double x) {
  if (std::isnan(x))
    return 0;
  const double r = RoundHalfEven(x);
  if (r <= double(std::numeric_limits<Int>::min()))
    return std::numeric_limits<Int>::min();
  if (r >= double(std::numeric_limits<Int>::max()))
    return std::numeric_limits<Int>::max();
  return Int(r);
}
} // namespace

std::int16_t RoundToInt16(double x) { return roundSaturating<std::int16_t>(x); }
std::int32_t RoundToInt32(double x) { return roundSaturating<std::int32_t>(x); }

double RoundTo(double x, double f) { return std::floor(x * f + 0.5) / f; }

double RoundAwayFromZero(double x, double f) {
  double t = std::trunc(x * f);
  double s = x == t ? 0 : (x < 0 ? -1 : 1);
  return (t + s) / f;
}

std::string ShortestText(double x) {
  if (!std::isfinite(x))
    return std::isnan(x) ? "NaN" : (x < 0 ? "-Inf" : "Inf");
  if (x == 0)
    return "0";
  char buf[64];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, x);
    if (std::strtod(buf, nullptr) == x)
      break;
  }
  std::string s = buf;
  // %g uses the C locale's separator; the program never changes LC_NUMERIC.
  return s;
}

std::string GeneralText(double x) {
  if (!std::isfinite(x))
    return ShortestText(x);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return x == 0 ? "0" : buf;
}

std::string RegionalText(double x) {
  std::string s = GeneralText(x);
  char sep = os::decimalSeparator();
  if (sep != '.')
    for (auto &ch : s)
      if (ch == '.')
        ch = sep;
  return s;
}

std::string Format000(double x) { return fixed(x, 3, 2); }
std::string Format00(double x) { return fixed(x, 0, 2); }
std::string FormatMode(double x, bool graphicalMode) {
  return graphicalMode ? Format000(x) : Format00(x);
}
