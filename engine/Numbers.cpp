// Numbers as text and rounding.
#include "engine/Numbers.h"

#include "platform/support/Number.h"

#include <cmath>
#include <limits>
#include <string>

// The count of characters read is dropped and v starts at 0, so the result is 0 unless
// ReadLeadingNumber stores a number.
double NumericValue(std::string_view text) {
  double v = 0;
  support::ReadLeadingNumber(text, v);
  return v;
}

// The text is accepted only when a number was read at its start and nothing but blanks or tabs
// follows it. For example, "12 " passes, while "12x" and "" fail.
bool StrictNumber(std::string_view text, double &out) {
  size_t n = support::ReadLeadingNumber(text, out);
  if (n == 0)
    return false;
  while (n < text.size() && (text[n] == ' ' || text[n] == '\t'))
    ++n;
  return n == text.size();
}

double RoundHalfEven(double x) {
  // nearbyint follows the current floating-point rounding mode, so halves go to even only while
  // that mode stays the default round-to-nearest.
  return std::nearbyint(x); // the default rounding mode: halves to even
}

namespace {
// A value read from a row or a file may lie beyond the type: converting it would be undefined.
template <typename Int> Int roundSaturating(double x) {
  // NaN is handled first because every comparison with NaN is false, so it would otherwise reach
  // the final cast.
  if (std::isnan(x))
    return 0;
  const double r = RoundHalfEven(x);
  // For example, 40000.4 rounds to 40000, which is at least 32767, so RoundToInt16 gives 32767;
  // -1e12 gives the lower limit.
  if (r <= double(std::numeric_limits<Int>::min()))
    return std::numeric_limits<Int>::min();
  if (r >= double(std::numeric_limits<Int>::max()))
    return std::numeric_limits<Int>::max();
  return Int(r);
}
} // namespace

std::int16_t RoundToInt16(double x) {
  return roundSaturating<std::int16_t>(x);
}
std::int32_t RoundToInt32(double x) {
  return roundSaturating<std::int32_t>(x);
}

double RoundTo(double x, double f) {
  // With f = 1: 2.5 gives floor(3.0) = 3, and -2.5 gives floor(-2.0) = -2, so halves always go
  // upward.
  return std::floor(x * f + 0.5) / f;
}

double RoundAwayFromZero(double x, double f) {
  // With f = 1: 2.3 gives t = 2, s = 1, result 3; -2.3 gives t = -2, s = -1, result -3; 2 gives t
  // = 2, s = 0, result 2.
  double t = std::trunc(x * f);
  double s = x == t ? 0 : (x < 0 ? -1 : 1);
  return (t + s) / f;
}

std::string ShortestText(double x) {
  return support::ShortestText(x);
}

std::string GeneralText(double x) {
  return support::GeneralText(x);
}

std::string Format000(double x) {
  return support::PatternText(x, 3, 2);
}
std::string Format00(double x) {
  return support::PatternText(x, 0, 2);
}
std::string FormatMode(double x, bool graphicalMode) {
  return graphicalMode ? Format000(x) : Format00(x);
}
