// How the system reads, shows and rounds numbers.
#include "engine/Numbers.h"

#include "tests/support/Locales.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include <climits>
#include <cmath>
#include <tuple>

#include <cmath>

namespace {

// Reads the longest leading number and ignores the rest. That number may have a sign followed by
// spaces, digits with one point, and an exponent only when digits follow the e. Text with no
// digits reads 0, and a comma ends the number, so 1,5 reads 1.
TEST(NumericValue, ReadsTheLeadingDecimalNumber) {
  struct Case {
    const char *text;
    double value;
  } cases[] = {
      {"", 0},           {"abc", 0},      {"6.88", 6.88}, {"  1.30", 1.30}, {"1/2", 1},
      {"9.761x", 9.761}, {".5", 0.5},     {"-2.5", -2.5}, {"5.", 5},        {"1e3", 1000},
      {"1e", 1},         {"08.600", 8.6}, {"+ 7", 7},     {"1,5", 1},       {".", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(NumericValue(c.text), c.value);
  }
}

// The entire text, apart from surrounding spaces, must be a number; empty text, or text with
// anything after the number, is refused.
TEST(StrictNumber, AcceptsOnlyWholeNumbers) {
  double v = 0;
  EXPECT_TRUE(StrictNumber("0", v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(StrictNumber(" 2.5 ", v));
  EXPECT_EQ(v, 2.5);
  EXPECT_FALSE(StrictNumber("", v));
  EXPECT_FALSE(StrictNumber("1/2", v));
  EXPECT_FALSE(StrictNumber("x", v));
}

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double x;
    double even;
  } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {0.5, 0}, {1.4999, 1}, {10.5, 10}, {11.5, 12}};
  // 2.5 goes to 2 and 3.5 goes to 4, while 1.4999 is not a half and goes to 1.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(RoundHalfEven(c.x), c.even);
  }
}

// Values read from rows or files may lie beyond the whole-number types (found by fuzzing).
TEST(Rounding, WholeNumbersBeyondTheTypeStopAtItsLimits) {
  // Each case gives x, then the 16-bit and 32-bit results. A value beyond a type gives that type's
  // nearest limit, NaN gives 0, and 71500 fits only 32 bits.
  const std::tuple<double, int, int> cases[] = {
      {71500, 32767, 71500},   {-1e300, -32768, INT32_MIN}, {1e300, 32767, INT32_MAX},
      {std::nan(""), 0, 0},    {32767.4, 32767, 32767},     {-32768.5, -32768, -32768},
      {3e9, 32767, INT32_MAX},
  };
  for (auto [x, i16, i32] : cases) {
    EXPECT_EQ(RoundToInt16(x), i16) << x;
    EXPECT_EQ(RoundToInt32(x), i32) << x;
  }
}

TEST(Rounding, RoundToGoesHalfUpwards) {
  // RoundTo(x, 1000) keeps thousandths, and a half goes towards plus infinity: 2.0625 becomes
  // 2.063 and −1.0625 becomes −1.062.
  EXPECT_DOUBLE_EQ(RoundTo(2.0625, 1000), 2.063);
  EXPECT_DOUBLE_EQ(RoundTo(-1.0625, 1000), -1.062);
  EXPECT_DOUBLE_EQ(RoundTo(965.0004, 1000), 965.0);
  EXPECT_DOUBLE_EQ(RoundTo(965.0006, 1000), 965.001);
}

TEST(Rounding, AwayFromZeroUnlessWhole) {
  struct Case {
    double x;
    double r;
  } cases[] = {{4, 4}, {4.0001, 5}, {2.1, 3}, {-2.1, -3}, {-0.2, -1}, {0, 0}, {2.34, 3}};
  // Any fraction moves away from zero to the next whole number, so 4.0001 becomes 5 and −0.2
  // becomes −1; whole values and 0 stay as they are.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(RoundAwayFromZero(c.x, 1), c.r);
  }
}

TEST(Text, ShortestFormReadsBackTheSameNumber) {
  struct Case {
    double x;
    const char *text;
  } cases[] = {{8.18, "8.18"}, {6.88 + 1.3, "8.18"}, {1.5, "1.5"},
               {0, "0"},       {2050, "2050"},       {0.1, "0.1"},
               {-3, "-3"},     {1e20, "1e+20"},      {1.0 / 3, "0.3333333333333333"},
               {-0.0, "0"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const std::string s = ShortestText(c.x);
    EXPECT_EQ(s, c.text);
    // Each text reads back as the very same double, and −0.0 shows as 0.
    EXPECT_EQ(NumericValue(s), c.x);
  }
}

// At most 15 significant digits are shown, so the last-bit noise of 1.9300000000000002 is dropped,
// and 1/3 shows 15 threes.
TEST(Text, GeneralFormHidesBinaryNoise) {
  struct Case {
    double x;
    const char *text;
  } cases[] = {{0.07 * 100, "7"},
               {1.9300000000000002, "1.93"},
               {801.0285070000001, "801.028507"},
               {0, "0"},
               {-2.5, "-2.5"},
               {2050, "2050"},
               {1.0 / 3, "0.333333333333333"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GeneralText(c.x), c.text);
  }
}

TEST(Text, ModeFormats) {
  struct Case {
    double x;
    const char *f000;
    const char *f00;
  } cases[] = {
      {5.5, "05.500", "06"},    {7, "07.000", "07"},       {8.6, "08.600", "09"},
      {12.2, "12.200", "12"},   {0, "00.000", "00"},       {950, "950.000", "950"},
      {2.0625, "02.063", "02"}, {-5.5, "-05.500", "-06"},  {9.7599999, "09.760", "10"},
      {0.0004, "00.000", "00"}, {-0.0004, "00.000", "00"}, {1.0005, "01.001", "01"},
  };
  // Format000 gives at least two whole digits and three decimals, and Format00 gives a whole
  // number of at least two digits. 5.5 becomes 06 and −5.5 becomes −06, and −0.0004 becomes 00.000
  // with no minus sign.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(Format000(c.x), c.f000);
    EXPECT_EQ(Format00(c.x), c.f00);
  }
  // FormatMode picks the three-decimal form in graphical mode and the whole form otherwise.
  EXPECT_EQ(FormatMode(5.5, /*graphicalMode=*/true), "05.500");
  EXPECT_EQ(FormatMode(5.5, /*graphicalMode=*/false), "06");
}

// What the window shows and what it reads from the decision boxes, under every test locale:
// with a decimal comma in the process's locale, 8.3 once showed as "08.,30" and "6.88" read 6.
TEST(Text, TheSameUnderEveryLocale) {
  // The body runs once under each test locale, and every expected text uses a point; NumericValue
  // stops at a comma whatever the locale.
  testing_support::ForEachTestLocale([](const std::string &) {
    EXPECT_EQ(Format000(8.3), "08.300");
    EXPECT_EQ(Format000(6.88), "06.880");
    EXPECT_EQ(Format00(8.394), "08");
    EXPECT_EQ(ShortestText(6.88 + 1.3), "8.18");
    EXPECT_EQ(ShortestText(1.0 / 3), "0.3333333333333333");
    EXPECT_EQ(GeneralText(1029.871), "1029.871");
    EXPECT_EQ(NumericValue("6.88"), 6.88);
    EXPECT_EQ(NumericValue("1,30"), 1);
    double strict = 0;
    EXPECT_TRUE(StrictNumber("1.30", strict));
    EXPECT_EQ(strict, 1.30);
  });
}

} // namespace
