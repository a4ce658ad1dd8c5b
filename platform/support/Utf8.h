// UTF-8, the one encoding of every text the program holds, stores and shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// The code point that starts at `at`, which moves past it. A byte that starts no valid
// sequence (a stray continuation, an overlong form, a surrogate, beyond U+10FFFF, cut short)
// reads as U+FFFD and moves one byte on, so every text decodes.
char32_t decode(std::string_view text, std::size_t &at);
// The UTF-8 form of a code point; surrogates and values beyond U+10FFFF give U+FFFD.
std::string encode(char32_t c);
// True when every byte belongs to a valid sequence.
bool valid(std::string_view text);
// The number of code points.
std::size_t length(std::string_view text);
// The start of the code point before `at` (0 at the start).
std::size_t previous(std::string_view text, std::size_t at);
// `at` moved back to the start of the code point it falls in.
std::size_t boundary(std::string_view text, std::size_t at);

// The text with each letter folded to one case, for comparing without regard to letter case in
// every script (Ł and ł, Ж and ж, Σ, σ and ς compare equal).
std::string fold(std::string_view text);
bool sameIgnoringCase(std::string_view a, std::string_view b);

} // namespace utf8
