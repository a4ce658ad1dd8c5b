// The numeric value of a text: the one reader of numbers written as text, for the engine (the
// participant's entries, the labels) and the store (numbers stored as text).
#pragma once

#include <cstddef>
#include <string_view>

namespace support {

// Reads the decimal number at the start of `text`: blanks (spaces, tabs, line breaks) skipped
// before it and after its sign, '.' as the separator, an optional exponent. Sets `out` (0 when
// no number starts there) and returns the characters consumed (0 when none).
std::size_t ReadLeadingNumber(std::string_view text, double &out);

} // namespace support
