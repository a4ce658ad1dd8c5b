// Numbers as text and rounding, the way the whole system reads, shows and rounds numbers; the
// texts come from support/Number.h, the one number-to-text code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The leading decimal number of a text: blanks skipped, full stop as the decimal separator, an
// optional sign and exponent; 0 when the text does not begin with a number ("1/2" gives 1).
double NumericValue(std::string_view text);

// Strict conversion of a whole text to a number; false when the text is not a number.
bool StrictNumber(std::string_view text, double &out);

// Nearest whole number, halves to the even neighbour (2.5 gives 2, 3.5 gives 4).
double RoundHalfEven(double x);
// RoundHalfEven into a whole-number type; beyond the type's range the result is its nearest
// limit, and NaN gives 0.
std::int16_t RoundToInt16(double x);
std::int32_t RoundToInt32(double x);

// x rounded to a multiple of 1/f, halves upwards: floor(x * f + 0.5) / f.
double RoundTo(double x, double f);

// The next whole number away from zero unless x is whole; (trunc(x*f) + sign) / f.
double RoundAwayFromZero(double x, double f);

// Shortest decimal text that reads back as the same number (at most 17 significant digits,
// 15 when that is exact), no leading blank, no trailing zeros, full stop as separator; both
// zeros give "0". The same text the store writes (support::ShortestText).
std::string ShortestText(double x);

// A number shown without a pattern: its general form with at most 15 significant digits, so
// that the noise of binary arithmetic does not show (0.07 * 100 reads 7, not 7.000000000000001).
// Every number a participant reads has the full stop, whatever the regional settings: the
// decision boxes read a full stop, and a number read elsewhere may be typed there.
std::string GeneralText(double x);

// "00.000": rounded to three decimals, at least two digits before the point.
std::string Format000(double x);
// "00": rounded to a whole number, at least two digits.
std::string Format00(double x);
// The display format of the mode: "00.000" in tank mode, "00" in the unit-block mode.
std::string FormatMode(double x, bool graphicalMode);
