// Numbers as text and back, in one fixed form that no regional setting changes: to_chars and
// from_chars never consult the locale, unlike printf, strtod and the iostreams.
#include "platform/support/Number.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace support {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only for values that are not finite: anything that is not NaN is an infinity, and its sign picks
// "Inf" or "-Inf".
std::string nonFinite(double x) {
  if (std::isnan(x))
    return "NaN";
  return x < 0 ? "-Inf" : "Inf";
}

// The significant digits of the shortest text that reads back as x (x finite, not zero).
int shortestDigits(double x) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  assert(r.ec == std::errc() && "a double's shortest scientific form fits in 32 characters");
  // Counts the digits before the 'e': 0.1 gives "1e-01", which is 1 digit; 1.0/3 gives
  // "3.333333333333333e-01", which is 16 digits.
  return int(std::count_if(buf, std::find(buf, r.ptr, 'e'), isDigit));
}

std::string general(double x, int precision) {
  char buf[40];
  // Follows printf's %g: the exponent form is used when the exponent is below -4 or at least
  // `precision`, and trailing zeros are dropped.
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, precision);
  assert(r.ec == std::errc() && "17 significant digits in %g form fit in 40 characters");
  return std::string(buf, r.ptr);
}

} // namespace

std::size_t ReadLeadingNumber(std::string_view s, double &out) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i]))
    ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
    // Blanks after the sign are skipped as well, so "- 5" reads as -5.
    while (i < s.size() && isBlank(s[i]))
      ++i;
  }
  // The number's text without sign and blanks, and where its first significant digit stands
  // relative to the point, to tell an overflow from an underflow.
  std::string text;
  // magnitude is the power of ten of the first significant digit. "0.001" gives -2 from the
  // fraction's leading zeros, and the exponent is added to it later.
  long magnitude = 0;
  bool significant = false;
  const std::size_t integerStart = i;
  while (i < s.size() && isDigit(s[i])) {
    significant = significant || s[i] != '0';
    magnitude += significant ? 1 : 0;
    text += s[i++];
  }
  bool any = i > integerStart;
  if (i < s.size() && s[i] == '.') {
    std::size_t j = i + 1;
    std::string fraction;
    while (j < s.size() && isDigit(s[j])) {
      if (!significant && s[j] == '0')
        --magnitude;
      significant = significant || s[j] != '0';
      fraction += s[j++];
    }
    // A lone '.' with no digit on either side is not a number, while "5." keeps its point.
    if (any || !fraction.empty()) {
      text += '.';
      text += fraction;
      any = true;
      i = j;
    }
  }
  if (!any) {
    out = 0;
    return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-'))
      ++j;
    const std::size_t digitsStart = j;
    while (j < s.size() && isDigit(s[j]))
      ++j;
    // Without digits, "1e" and "1e+" stop before the 'e', so the 'e' is not consumed.
    if (j > digitsStart) {
      long exponent = 0;
      const auto e = std::from_chars(s.data() + digitsStart, s.data() + j, exponent);
      // An exponent too long for a long is clamped to half the range, which leaves room to add it
      // to magnitude.
      if (e.ec == std::errc::result_out_of_range)
        exponent = std::numeric_limits<long>::max() / 2;
      magnitude += s[i + 1] == '-' ? -exponent : exponent;
      text.append(s.substr(i, j - i));
      i = j;
    }
  }
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars leaves v alone when the result is out of range. "1e400" has magnitude 401 and
  // becomes infinity, while "1e-400" has magnitude -399 and becomes 0.
  if (r.ec == std::errc::result_out_of_range)
    v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  out = negative ? -v : v;
  // The count includes the leading blanks.
  return i;
}

bool ReadNumber(std::string_view text, double &out) {
  double v = 0;
  const char *end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  // from_chars takes neither blanks nor a leading '+', so text with either stops short of `end`
  // and is rejected.
  if (text.empty() || r.ptr != end)
    return false;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone there; the reader of the same text gives its limit.
    ReadLeadingNumber(text, v);
  } else if (r.ec != std::errc()) {
    return false;
  }
  out = v;
  return true;
}

std::string ShortestText(double x) {
  if (!std::isfinite(x))
    return nonFinite(x);
  if (x == 0)
    return "0";
  // %g drops trailing zeros, so the minimum of 15 only matters for the layout: 1e14 still prints
  // as "100000000000000".
  return general(x, std::max(15, shortestDigits(x)));
}

std::string GeneralText(double x) {
  if (!std::isfinite(x))
    return nonFinite(x);
  if (x == 0)
    return "0";
  // 0.07 * 100 is 7.000000000000001, and 15 digits round it to "7".
  return general(x, 15);
}

std::string PatternText(double x, int decimals, int minIntegerDigits) {
  assert(decimals >= 0 && minIntegerDigits >= 1 && "a pattern has a digit before the point");
  if (!std::isfinite(x))
    return nonFinite(x);
  const bool negative = std::signbit(x) && x != 0;
  // The sixteen significant digits of |x|: d.ddddddddddddddde±XX.
  char buf[40];
  // A precision of 15 in scientific form gives one digit before the point and 15 after it, 16 in
  // all.
  const auto r =
      std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, 15);
  assert(r.ec == std::errc() && "sixteen digits in scientific form fit in 40 characters");
  char *e = std::find(buf, r.ptr, 'e');
  std::string mant;
  std::copy_if(buf, e, std::back_inserter(mant), isDigit);
  int exp = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), r.ptr, exp);
  // Value = 0.mant * 10^(exp+1): keep the digits up to `decimals` after the point.
  const int keep = exp + 1 + decimals;
  // The digits as a whole count of 10^-decimals.
  std::string units(1, '0');
  bool roundUp = false;
  // keep <= 0 leaves nothing to keep. With x = 0.005 and decimals 2, exp is -3 and keep is 0, and
  // mant[0] = '5' rounds up to "0.01".
  if (keep <= 0) {
    roundUp = keep == 0 && mant[0] >= '5';
  } else {
    units = mant.substr(0, std::min<std::size_t>(std::size_t(keep), mant.size()));
    // Zeros are added when keep passes the 16 digits: 1e20 with 0 decimals has keep 21, so five
    // zeros are appended.
    units.resize(std::size_t(keep), '0');
    roundUp = keep < int(mant.size()) && mant[std::size_t(keep)] >= '5';
  }
  // The carry runs through the nines. 9.996 with 2 decimals turns "999" into "1000", which prints
  // as "10.00".
  if (roundUp) {
    int k = int(units.size()) - 1;
    while (k >= 0 && units[std::size_t(k)] == '9')
      units[std::size_t(k--)] = '0';
    if (k < 0)
      units.insert(units.begin(), '1');
    else
      ++units[std::size_t(k)];
  }
  // Leading zeros are trimmed, or added, so that exactly one digit stands before the `decimals`
  // fraction digits, and minIntegerDigits pads after that.
  while (units.size() > std::size_t(decimals + 1) && units[0] == '0')
    units.erase(0, 1);
  while (units.size() < std::size_t(decimals + 1))
    units.insert(units.begin(), '0');
  std::string integer = units.substr(0, units.size() - std::size_t(decimals));
  const std::string fraction = units.substr(units.size() - std::size_t(decimals));
  while (int(integer.size()) < minIntegerDigits)
    integer.insert(integer.begin(), '0');
  // A result that rounds to zero drops its sign: -0.001 with 2 decimals gives "0.00".
  const bool zero = units.find_first_not_of('0') == std::string::npos;
  std::string out = (negative && !zero ? "-" : "") + integer;
  if (decimals > 0)
    out += "." + fraction;
  return out;
}

std::string FixedText(double x, int decimals) {
  assert(decimals >= 0 && decimals <= 100 && "a table shows a sensible number of places");
  if (!std::isfinite(x))
    return nonFinite(x);
  // 309 digits before the point at most, a sign and a point.
  std::string buf(320 + std::size_t(decimals), '\0');
  // Negative zero is passed as 0.0 so it prints without a '-'.
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x == 0 ? 0.0 : x,
                               std::chars_format::fixed, decimals);
  assert(r.ec == std::errc() && "the buffer holds every double in fixed form");
  buf.resize(std::size_t(r.ptr - buf.data()));
  return buf;
}

double RoundToSignificant(double x, int digits) {
  assert(digits >= 1 && digits <= 17 && "a double has at most 17 significant digits");
  if (!std::isfinite(x))
    return x;
  // The value is rounded through its text: 1234.5678 with 3 digits becomes "1.23e+03", which reads
  // back as 1230.
  const std::string text = general(x, digits);
  double back = x;
  // If the read fails, `back` keeps x.
  std::from_chars(text.data(), text.data() + text.size(), back);
  return back;
}

} // namespace support
