// Column values and the conversions the readers use.
#include "platform/store/Store.h"

#include "platform/store/Backend.h"
#include "platform/support/Number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace store {

namespace {

// A number at the start of a text: blanks, a sign, digits with an optional '.' fraction and an
// optional exponent. Returns the span of the number (empty when there is none) and whether it
// has neither fraction nor exponent.
struct NumberSpan {
  const char *begin = nullptr;
  const char *end = nullptr;
  bool integral = true;
};

NumberSpan leadingNumber(const std::string &text) {
  const char *p = text.data();
  const char *e = p + text.size();
  while (p < e && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
    ++p;
  NumberSpan span;
  span.begin = p;
  if (p < e && (*p == '+' || *p == '-'))
    ++p;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const char *digits = p;
  while (p < e && isDigit(*p))
    ++p;
  bool any = p > digits;
  if (p < e && *p == '.') {
    const char *q = p + 1;
    while (q < e && isDigit(*q))
      ++q;
    if (any || q > p + 1) {
      any = true;
      span.integral = false;
      p = q;
    }
  }
  if (!any)
    return NumberSpan{};
  if (p < e && (*p == 'e' || *p == 'E')) {
    const char *q = p + 1;
    if (q < e && (*q == '+' || *q == '-'))
      ++q;
    const char *expDigits = q;
    while (q < e && isDigit(*q))
      ++q;
    if (q > expDigits) {
      span.integral = false;
      p = q;
    }
  }
  span.end = p;
  return span;
}

std::int64_t truncateToInteger(double d) {
  if (std::isnan(d))
    return 0;
  if (d >= 9223372036854775807.0)
    return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(d);
}

} // namespace

std::string Value::asText() const {
  switch (v_.index()) {
  case 1: {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, std::get<1>(v_)).ptr);
  }
  case 2:
    return support::ShortestText(std::get<2>(v_));
  case 3:
    return std::get<3>(v_);
  default:
    return {};
  }
}

double Value::asDouble() const {
  switch (v_.index()) {
  case 1:
    return double(std::get<1>(v_));
  case 2:
    return std::get<2>(v_);
  case 3: {
    double d = 0; // read as the engine reads the same text
    support::ReadLeadingNumber(std::get<3>(v_), d);
    return d;
  }
  default:
    return 0;
  }
}

std::int64_t Value::asInteger() const {
  switch (v_.index()) {
  case 1:
    return std::get<1>(v_);
  case 2:
    return truncateToInteger(std::get<2>(v_));
  case 3: {
    NumberSpan span = leadingNumber(std::get<3>(v_));
    if (span.begin != span.end && span.integral) {
      const char *b = span.begin + (*span.begin == '+' ? 1 : 0);
      std::int64_t v = 0; // exact beyond 2^53
      if (std::from_chars(b, span.end, v).ec == std::errc())
        return v;
    }
    return truncateToInteger(asDouble());
  }
  default:
    return 0;
  }
}

bool Value::asFlag() const {
  // Other databases store true as -1: any number but 0 is true.
  if (isInteger())
    return std::get<1>(v_) != 0;
  if (isReal())
    return std::get<2>(v_) != 0;
  if (isText())
    return backend::sameName(std::get<3>(v_), "true");
  return false;
}

} // namespace store
