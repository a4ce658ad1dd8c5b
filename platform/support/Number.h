// Numbers as text and back: the one place where the programs, the tool and the store turn a
// number into text or text into a number. Every form here is fixed: full stop as the decimal
// separator, ASCII digits, no grouping, whatever the computer's regional settings say.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// Reads the decimal number at the start of `text`: blanks (spaces, tabs, line breaks) skipped
// before it and after its sign, '.' as the separator, an optional exponent. Sets `out` (0 when
// no number starts there) and returns the characters consumed (0 when none). A number too
// large for a double reads as an infinity, one too small as 0.
std::size_t ReadLeadingNumber(std::string_view text, double &out);

// Reads a whole text as one number in the C form ("-1.5e3", "inf", "nan", "Infinity"), with
// no blanks and no leading '+'; false, and `out` untouched, when anything else is there.
bool ReadNumber(std::string_view text, double &out);

// The shortest decimal text that reads back as the same double, laid out as printf's %g with
// at least 15 significant digits ("0.1", "0.3333333333333333", "100000000000000", "1e+15").
// Both zeros give "0"; NaN and the infinities give "NaN", "Inf" and "-Inf".
std::string ShortestText(double x);

// At most 15 significant digits in the same layout, so that the noise of binary arithmetic
// does not show (0.07 * 100 gives "7"). Zeros and the non-finite values as ShortestText.
std::string GeneralText(double x);

// x rounded to `decimals` places as its 16 significant digits read (halves away from zero), with
// at least `minIntegerDigits` digits before the point: the window's patterns "00.000" (3, 2)
// and "00" (0, 2). A result that rounds to zero has no sign. NaN and the infinities as
// ShortestText.
std::string PatternText(double x, int decimals, int minIntegerDigits);

// Exactly `decimals` places, rounded from the exact binary value (printf's %.*f), for tables;
// negative zero prints as zero. NaN and the infinities as ShortestText.
std::string FixedText(double x, int decimals);

// x rounded to `digits` significant digits (1 to 17): what the text of that many digits reads
// back as. Non-finite values come back unchanged.
double RoundToSignificant(double x, int digits);

} // namespace support
