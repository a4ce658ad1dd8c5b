// The numeric value of a text, read one way by the engine and the store.
#include "support/Number.h"

#include <cctype>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace support {

std::size_t ReadLeadingNumber(std::string_view s, double &out) {
  std::size_t i = 0;
  auto blank = [&](std::size_t k) {
    return k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\r' || s[k] == '\n');
  };
  while (blank(i))
    ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
    while (blank(i))
      ++i;
  }
  std::string digits;
  bool any = false;
  while (i < s.size() && std::isdigit((unsigned char)s[i])) {
    digits += s[i++];
    any = true;
  }
  if (i < s.size() && s[i] == '.') {
    std::size_t j = i + 1;
    std::string frac;
    while (j < s.size() && std::isdigit((unsigned char)s[j]))
      frac += s[j++];
    if (!frac.empty() || any) {
      digits += '.';
      digits += frac;
      i = j;
      any = any || !frac.empty();
    }
  }
  if (!any) {
    out = 0;
    return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    std::string exp = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-'))
      exp += s[j++];
    std::size_t expDigits = 0;
    while (j < s.size() && std::isdigit((unsigned char)s[j])) {
      exp += s[j++];
      ++expDigits;
    }
    if (expDigits > 0) {
      digits += exp;
      i = j;
    }
  }
  // strtod in the C locale reads exactly this grammar; the text holds only ASCII digits, '.',
  // and an exponent, so the result does not depend on the regional settings.
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  double v = strtod_l(digits.c_str(), nullptr, c);
  freelocale(c);
  out = negative ? -v : v;
  return i;
}

} // namespace support
