// A strict JSON reader: a page is untrusted, so anything outside the grammar is refused rather
// than guessed at.
#include "platform/web/Json.h"

#include "platform/support/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace web {

// Linear search; the reader refuses repeated names, so the first match is the only one.
const Json *Json::find(std::string_view name) const {
  for (const auto &[n, v] : members)
    if (n == name)
      return &v;
  return nullptr;
}

// The bound stays below 2^53, so every whole number it accepts is held exactly and fits a 64-bit
// integer.
bool Json::isInteger() const {
  return type == Type::Number && std::isfinite(number) && std::floor(number) == number &&
         std::fabs(number) < 9.0e15;
}

namespace {

// Parses by recursive descent with one cursor at_ over s_; each rule returns false on failure, and
// refuse records why. s_ is a view, so the text must outlive the reader, which parseJson ensures
// by using it within one call.
class Reader {
public:
  Reader(std::string_view text, JsonLimits limits) : s_(text), limits_(limits) {}

  support::Result<Json> document() {
    // Checked before any parsing, so an oversized message costs nothing more.
    if (s_.size() > limits_.maxBytes)
      return fail("the message is longer than " + std::to_string(limits_.maxBytes) + " bytes");
    Json v;
    skipBlanks();
    if (!value(v, 0))
      return support::Error::format(0, error_);
    skipBlanks();
    if (at_ != s_.size())
      return fail("text follows the value");
    return v;
  }

private:
  support::Error fail(const std::string &why) {
    return support::Error::format(0, "not valid JSON at byte " + std::to_string(at_) + ": " + why);
  }
  // Only the first refusal is kept, so the message names the byte where parsing stopped and not an
  // outer rule's position.
  bool refuse(const std::string &why) {
    if (error_.empty())
      error_ = "not valid JSON at byte " + std::to_string(at_) + ": " + why;
    return false;
  }
  void skipBlanks() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
      ++at_;
  }
  // value chose the word from its first letter; a shorter remainder such as "tru" at the end
  // compares unequal and is refused.
  bool literal(std::string_view word) {
    if (s_.substr(at_, word.size()) != word)
      return refuse("unknown word");
    at_ += word.size();
    return true;
  }

  // Depth grows only on entering an array or object. Any other first character is left to
  // numberValue, which refuses it as "a value is expected".
  bool value(Json &v, int depth) {
    if (at_ >= s_.size())
      return refuse("the text ends where a value should be");
    switch (s_[at_]) {
    case '{':
      return object(v, depth + 1);
    case '[':
      return array(v, depth + 1);
    case '"':
      v.type = Json::Type::String;
      return string(v.text);
    case 't':
      v.type = Json::Type::Bool;
      v.boolean = true;
      return literal("true");
    case 'f':
      v.type = Json::Type::Bool;
      return literal("false");
    case 'n':
      v.type = Json::Type::Null;
      return literal("null");
    default:
      return numberValue(v);
    }
  }

  bool object(Json &v, int depth) {
    // With maxDepth 16, a top-level object is depth 1 and a seventeenth nested level is refused,
    // which bounds the recursion.
    if (depth > limits_.maxDepth)
      return refuse("nested too deeply");
    v.type = Json::Type::Object;
    ++at_;
    skipBlanks();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skipBlanks();
      // After a comma, this also refuses a trailing comma, as in {"a":1,}.
      if (at_ >= s_.size() || s_[at_] != '"')
        return refuse("a member name must be a string");
      std::string name;
      if (!string(name))
        return false;
      // Each name is checked against the members so far, so find later sees one value per name.
      if (v.find(name))
        return refuse("a member name appears twice");
      skipBlanks();
      if (at_ >= s_.size() || s_[at_] != ':')
        return refuse("':' expected");
      ++at_;
      skipBlanks();
      Json member;
      if (!value(member, depth))
        return false;
      v.members.emplace_back(std::move(name), std::move(member));
      skipBlanks();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == '}') {
        ++at_;
        return true;
      }
      return refuse("',' or '}' expected");
    }
  }

  bool array(Json &v, int depth) {
    if (depth > limits_.maxDepth)
      return refuse("nested too deeply");
    v.type = Json::Type::Array;
    ++at_;
    skipBlanks();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skipBlanks();
      Json item;
      // A trailing comma, as in [1,], reaches numberValue on ']' and is refused there.
      if (!value(item, depth))
        return false;
      v.items.push_back(std::move(item));
      skipBlanks();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == ']') {
        ++at_;
        return true;
      }
      return refuse("',' or ']' expected");
    }
  }

  // Reads exactly four digits, most significant first: "00e9" gives 0xE9.
  bool hex4(unsigned &out) {
    if (at_ + 4 > s_.size())
      return refuse("\\u needs four hexadecimal digits");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= unsigned(c - 'A' + 10);
      else
        return refuse("\\u needs four hexadecimal digits");
    }
    return true;
  }

  bool string(std::string &out) {
    ++at_; // the opening quote
    for (;;) {
      if (at_ >= s_.size())
        return refuse("a string is not closed");
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        break;
      }
      if (c < 0x20)
        return refuse("a control character inside a string");
      if (c != '\\') {
        if (c < 0x80) {
          out += char(c);
          ++at_;
          continue;
        }
        // A multi-byte character: it must be a valid sequence as it stands.
        size_t next = at_;
        // A byte at or above 0x80 is accepted only as part of a whole valid sequence, which is
        // copied as it stands. A U+FFFD result passes only when the bytes are EF BF BD themselves.
        const char32_t cp = utf8::decode(s_, next);
        if (cp == 0xFFFD && utf8::encode(0xFFFD) != s_.substr(at_, next - at_))
          return refuse("a string that is not valid UTF-8");
        out.append(s_.substr(at_, next - at_));
        at_ = next;
        continue;
      }
      ++at_;
      if (at_ >= s_.size())
        return refuse("a string is not closed");
      const char e = s_[at_++];
      switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned unit = 0;
        if (!hex4(unit))
          return false;
        char32_t cp = unit;
        // JSON writes a code point above U+FFFF as a high surrogate escape followed by a low one;
        // a lone half of either kind is refused.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
          return refuse("a low surrogate without a high one");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          unsigned low = 0;
          if (s_.substr(at_, 2) != "\\u")
            return refuse("a high surrogate without a low one");
          at_ += 2;
          if (!hex4(low))
            return false;
          if (low < 0xDC00 || low > 0xDFFF)
            return refuse("a high surrogate without a low one");
          cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
        }
        out += utf8::encode(cp);
        break;
      }
      default:
        return refuse("an unknown escape in a string");
      }
    }
    return true;
  }

  bool numberValue(Json &v) {
    const size_t start = at_;
    auto digits = [&] {
      const size_t from = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9')
        ++at_;
      return at_ - from;
    };
    if (at_ < s_.size() && s_[at_] == '-')
      ++at_;
    // A leading zero stands alone: in "01" the 0 is the whole number, and the 1 is left for the
    // caller to refuse as text that follows or as a missing separator.
    if (at_ < s_.size() && s_[at_] == '0') {
      ++at_;
    } else if (digits() == 0) {
      // Back to where the value began, so the error names its first byte.
      at_ = start;
      return refuse("a value is expected");
    }
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (digits() == 0)
        return refuse("digits must follow the decimal point");
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-'))
        ++at_;
      if (digits() == 0)
        return refuse("digits must follow the exponent");
    }
    double d = 0;
    // from_chars reads the exact span the grammar accepted, sign included; 1e400 gives an
    // out-of-range error and is refused.
    const auto r = std::from_chars(s_.data() + start, s_.data() + at_, d);
    if (r.ec != std::errc() || !std::isfinite(d))
      return refuse("a number out of range");
    v.type = Json::Type::Number;
    v.number = d;
    return true;
  }

  std::string_view s_;
  JsonLimits limits_;
  size_t at_ = 0;
  std::string error_;
};

} // namespace

// A new reader per call, so no state carries from one message to the next.
support::Result<Json> parseJson(std::string_view text, JsonLimits limits) {
  return Reader(text, limits).document();
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += ch;
      }
    }
  }
  out += '"';
  return out;
}

std::string number(double value) {
  // JSON has no NaN or infinity, so these are written as 0.
  if (!std::isfinite(value))
    return "0";
  // The bound keeps the cast within long long, and 3.0 gives "3". Other values take to_chars'
  // shortest form that reads back to the same double, such as 0.1.
  if (std::floor(value) == value && std::fabs(value) < 1e15)
    return std::to_string((long long)value);
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

} // namespace web
