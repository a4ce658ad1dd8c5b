// UTF-8 decoding, encoding and letter-case folding.
#include "platform/support/Utf8.h"

#include <cwctype>
#include <locale.h>

namespace utf8 {

namespace {

// Stands in for any byte that starts no valid sequence, and for code points that encode cannot
// write.
constexpr char32_t Replacement = 0xFFFD;

bool continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The locale whose character tables know every script; the program's own locale may be "C".
locale_t unicodeLocale() {
  // Made once on first use and kept for the life of the program; when C.UTF-8 is missing, the C
  // locale is used, and non-ASCII code points then fold only as far as its tables go.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", locale_t(0));
  }();
  return loc;
}

// Upper case first, then lower, so that letters with several lower forms meet: ς (U+03C2) goes up
// to Σ (U+03A3) and down to σ (U+03C3), as σ itself does. ASCII bypasses the locale.
char32_t foldCodePoint(char32_t c) {
  if (c < 0x80)
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const locale_t loc = unicodeLocale();
  return char32_t(towlower_l(towupper_l(wint_t(c), loc), loc));
}

} // namespace

// text[at] is read unchecked, so at must be below text.size(). The lead byte gives the count of
// continuation bytes, its own payload bits and the smallest code point that length may hold. For
// C3 A9, extra is 1, c starts at 0x03 and becomes 0x03 << 6 | 0x29 = U+00E9.
char32_t decode(std::string_view text, std::size_t &at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  int extra = 0;
  char32_t c = 0;
  char32_t least = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    c = b0 & 0x1F;
    least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    c = b0 & 0x0F;
    least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    c = b0 & 0x07;
    least = 0x10000;
  } else {
    ++at;
    return Replacement;
  }
  for (int k = 1; k <= extra; ++k) {
    if (at + std::size_t(k) >= text.size() ||
        !continuation(static_cast<unsigned char>(text[at + std::size_t(k)]))) {
      ++at;
      return Replacement;
    }
    c = (c << 6) | (static_cast<unsigned char>(text[at + std::size_t(k)]) & 0x3F);
  }
  // Overlong forms fail the least test: C0 80 builds 0, which is below 0x80.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++at;
    return Replacement;
  }
  at += std::size_t(extra) + 1;
  return c;
}

std::string encode(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    c = Replacement;
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

// A decoded U+FFFD counts as invalid only when its bytes are not EF BF BD, the character's own
// valid form.
bool valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    if (decode(text, at) == Replacement && text.substr(from, 3) != "\xEF\xBF\xBD")
      return false;
  }
  return true;
}

std::size_t length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n)
    decode(text, at);
  return n;
}

std::size_t previous(std::string_view text, std::size_t at) {
  if (at == 0)
    return 0;
  return boundary(text, at - 1);
}

// A sequence is at most four bytes, so the start of the code point holding at lies at most three
// bytes back. From there the walk goes back over continuation bytes to a lead byte, then decodes
// forward, keeping the last start that is not past at.
std::size_t boundary(std::string_view text, std::size_t at) {
  if (at >= text.size())
    return text.size();
  // Walk from the start so that invalid bytes, which decode one at a time, stay boundaries.
  std::size_t start = at >= 3 ? at - 3 : 0;
  while (start > 0 && continuation(static_cast<unsigned char>(text[start])))
    --start;
  std::size_t last = start;
  for (std::size_t p = start; p <= at && p < text.size();) {
    last = p;
    decode(text, p);
  }
  return last;
}

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();)
    out += encode(foldCodePoint(decode(text, at)));
  return out;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return fold(a) == fold(b);
}

} // namespace utf8
