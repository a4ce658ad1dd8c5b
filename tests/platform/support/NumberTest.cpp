// Numbers as text and back, checked under every test locale: the forms must not move with the
// regional settings of the process (setlocale) or of the thread (uselocale).
#include "platform/support/Number.h"

#include "tests/support/Locales.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace {

// Runs every support number formatter and reader under each test locale, with both the process
// locale and the thread locale switched. Any output that picked up a locale's decimal separator
// would then fail the C-form strings the tables expect. NumberText points LOCPATH at the compiled
// locale folder and loads the locale. Before any test runs, it proves that printf really changed.
// TearDown returns the thread to the global locale and the process to C. Each test is a table of
// inputs with exact expected text or values.
constexpr double Inf = std::numeric_limits<double>::infinity();
// NaN never equals itself, so the tables check NaN only as text, and the ReadNumber test checks it
// with isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Runs each test with the whole process and its thread switched to one test locale.
class NumberText : public testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    std::string why;
    const std::string folder = testing_support::CompiledLocales(why);
    ASSERT_FALSE(folder.empty()) << why;
    // LOCPATH must be set before newlocale so the C library looks in that folder; the 1 overwrites
    // any value already there.
    setenv("LOCPATH", folder.c_str(), 1);
    locale_ = newlocale(LC_ALL_MASK, GetParam().c_str(), locale_t(0));
    ASSERT_NE(locale_, locale_t(0)) << GetParam() << " does not load from " << folder;
    // Switching the process locale as well exposes any function that reads the global locale
    // instead of the thread's.
    ASSERT_NE(std::setlocale(LC_ALL, GetParam().c_str()), nullptr) << GetParam();
    // From here on this thread uses locale_, overriding the process locale for the calls that
    // honour uselocale.
    uselocale(locale_);
    // The switch is real: printf now writes this locale's separator.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    // The C locale writes "1.5" as it should, so only the other locales are required to differ.
    if (GetParam() != "C") {
      ASSERT_STRNE(buf, "1.5") << GetParam() << " writes a full stop: the test would prove nothing";
    }
  }
  void TearDown() override {
    // The thread must stop using locale_ before freelocale; freeing a locale still in use is
    // undefined.
    uselocale(LC_GLOBAL_LOCALE);
    std::setlocale(LC_ALL, "C");
    // locale_ stays zero when newlocale failed, so there is nothing to free.
    if (locale_)
      freelocale(locale_);
  }

private:
  locale_t locale_ = locale_t(0);
};

TEST_P(NumberText, ShortestTextIsTheShortestThatReadsBackWithAtLeastFifteenDigits) {
  struct Case {
    double x;
    const char *text;
  } cases[] = {
      {6.88, "6.88"},
      {6.88 + 1.3, "8.18"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {2.0 / 3, "0.6666666666666666"},
      {1029.871, "1029.871"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "0"},
      {2050, "2050"},
      {1e14, "100000000000000"},
      {1e15, "1e+15"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {5e-324, "4.94065645841247e-324"}, // the smallest denormal: fifteen digits read it back
      {NaN, "NaN"},
      {Inf, "Inf"},
      {-Inf, "-Inf"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = support::ShortestText(c.x);
    EXPECT_EQ(text, c.text);
    double back = 0;
    // Only finite values are read back; NaN and the infinities are checked as text alone.
    if (std::isfinite(c.x)) {
      ASSERT_TRUE(support::ReadNumber(text, back));
      // Exact equality requires a perfect round trip: "0.30000000000000004" must read back to
      // exactly 0.1 + 0.2.
      EXPECT_EQ(back, c.x);
    }
  }
}

TEST_P(NumberText, GeneralTextKeepsFifteenDigits) {
  struct Case {
    double x;
    const char *text;
  } cases[] = {
      {0.07 * 100, "7"},
      {1.0 / 3, "0.333333333333333"},
      {801.0285070000001, "801.028507"},
      {-0.0, "0"},
      {1e15, "1e+15"},
      {2.5, "2.5"},
      {NaN, "NaN"},
      {-Inf, "-Inf"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Fifteen significant digits with trailing zeros trimmed: 801.0285070000001 becomes
    // 801.028507, and 0.07 * 100 becomes 7.
    EXPECT_EQ(support::GeneralText(c.x), c.text);
  }
}

TEST_P(NumberText, PatternsOfTheWindow) {
  struct Case {
    double x;
    const char *f000; // "00.000"
    const char *f00;  // "00"
  } cases[] = {
      {6.88, "06.880", "07"},    {1.30, "01.300", "01"},   {5.917, "05.917", "06"},
      {8.394, "08.394", "08"},   {8.3, "08.300", "08"},    {1029.871, "1029.871", "1030"},
      {2.0625, "02.063", "02"},  {-5.5, "-05.500", "-06"}, {0.0004, "00.000", "00"},
      {-0.0004, "00.000", "00"}, {-0.0, "00.000", "00"},   {999.9995, "1000.000", "1000"},
      {NaN, "NaN", "NaN"},       {Inf, "Inf", "Inf"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.f000);
    // The integer part is padded to at least two digits and may grow past them. 999.9995 rounds to
    // "1000.000", and -0.0004 rounds to zero, which is written without a sign. Ties go away from
    // zero: 2.0625 becomes 02.063 and -5.5 becomes -06.
    EXPECT_EQ(support::PatternText(c.x, 3, 2), c.f000);
    EXPECT_EQ(support::PatternText(c.x, 0, 2), c.f00);
  }
}

TEST_P(NumberText, FixedTextForTables) {
  struct Case {
    double x;
    int decimals;
    const char *text;
  } cases[] = {
      {1029.871, 3, "1029.871"},
      {6.88, 3, "6.880"},
      {-0.0, 3, "0.000"},
      {-0.0001, 3, "-0.000"},
      {0.125, 2, "0.12"},
      {2.5, 0, "2"},
      {1e21, 1, "1000000000000000000000.0"},
      {NaN, 3, "NaN"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Unlike PatternText, a negative value that rounds to zero keeps its sign ("-0.000"), but -0.0
    // itself does not. Ties go to even: 0.125 gives 0.12 and 2.5 gives 2.
    EXPECT_EQ(support::FixedText(c.x, c.decimals), c.text);
  }
}

TEST_P(NumberText, LeadingNumberReadsPointsBlanksSignsAndExponents) {
  struct Case {
    const char *text;
    double value;
    std::size_t consumed;
  } cases[] = {
      {"6.88", 6.88, 4},   {"  1.30", 1.30, 6}, {"\t\n-1.5x", -1.5, 6},
      {"+ 7", 7, 3},       {"- .5", -0.5, 4},   {"5.", 5, 2},
      {"1e3", 1000, 3},    {"1E-2", 0.01, 4},   {"1e", 1, 1},
      {"1e+", 1, 1},       {"1,5", 1, 1},       {"1/2", 1, 1},
      {"08.600", 8.6, 6},  {"0x1A", 0, 1},      {"1e400", Inf, 5},
      {"-1e400", -Inf, 6}, {"1e-400", 0, 6},    {"", 0, 0},
      {".", 0, 0},         {"-", 0, 0},         {"abc", 0, 0},
      {"inf", 0, 0},       {"nan", 0, 0},       {"\xd9\xa1", 0, 0}, // Arabic-Indic 1
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    double value = -99;
    // Returns how many characters were read. Leading whitespace and blanks after a sign are
    // accepted ("+ 7" reads 3), and an incomplete exponent is left unread ("1e+" reads 1).
    // Overflow gives ±Inf. When nothing is read, value is overwritten with 0 rather than left at
    // -99.
    EXPECT_EQ(support::ReadLeadingNumber(c.text, value), c.consumed);
    EXPECT_EQ(value, c.value);
  }
}

TEST_P(NumberText, WholeNumberInTheCForm) {
  struct Case {
    const char *text;
    bool read;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},
      {"-1.5e3", true, -1500},
      {"Infinity", true, Inf},
      {"-Infinity", true, -Inf},
      {"inf", true, Inf},
      {"1e400", true, Inf},
      {"0.3333333333333333", true, 1.0 / 3},
      {"1,5", false, 0},
      {" 1", false, 0},
      {"+1", false, 0},
      {"1.5x", false, 0},
      {"", false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    double value = 0;
    // Only the whole string counts: a leading blank, a plus sign or trailing characters fail.
    // Unlike ReadLeadingNumber, "inf" and "Infinity" are accepted here.
    EXPECT_EQ(support::ReadNumber(c.text, value), c.read);
    EXPECT_EQ(value, c.value);
  }
  double value = 0;
  ASSERT_TRUE(support::ReadNumber("NaN", value));
  EXPECT_TRUE(std::isnan(value));
}

TEST_P(NumberText, RoundToSignificantDropsBinaryNoise) {
  // 0.1 * 3 is 0.30000000000000004; rounding to 12 significant digits gives exactly 0.3.
  EXPECT_EQ(support::RoundToSignificant(0.1 * 3, 12), 0.3);
  EXPECT_EQ(support::RoundToSignificant(1234.5678, 3), 1230);
  EXPECT_EQ(support::RoundToSignificant(-Inf, 12), -Inf);
}

INSTANTIATE_TEST_SUITE_P(Locales, NumberText, testing::ValuesIn(testing_support::TestLocales()),
                         [](const testing::TestParamInfo<std::string> &info) {
                           // The test name is the locale name up to its first '.'; a name without
                           // a dot is kept whole.
                           std::string name = info.param.substr(0, info.param.find('.'));
                           return name;
                         });

} // namespace
