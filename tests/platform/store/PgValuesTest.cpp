// Tests of the server backend's values: a column's text by its type, and parameters as text.
#include "platform/store/PgValues.h"

#include "tests/support/Locales.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace store::backend::postgresql {
namespace {

// Type numbers as the server's catalogue has them.
constexpr Oid Bool = 16, Int8 = 20, Int2 = 21, Int4 = 23, OidType = 26, Text = 25, Float4 = 700,
              Float8 = 701, Varchar = 1043, Date = 1082, Numeric = 1700, Tid = 27;

TEST(PgValuesTest, AColumnsTextBecomesTheValueOfItsType) {
  struct Case {
    Oid type;
    std::string text;
    Value value;
  };
  const Case cases[] = {
      {Bool, "t", Value(true)},
      {Bool, "f", Value(false)},
      {Int2, "-12", Value(-12)},
      {Int4, "2147483647", Value(2147483647)},
      {Int8, "-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {Int8, "9007199254740993", Value(std::int64_t(9007199254740993))},
      {OidType, "4000000000", Value(std::int64_t(4000000000))},
      {Float4, "1.5", Value(1.5)},
      {Float8, "0.1", Value(0.1)},
      {Float8, "-2.5e-07", Value(-2.5e-7)},
      {Float8, "1e+300", Value(1e300)},
      {Float8, "Infinity", Value(std::numeric_limits<double>::infinity())},
      {Float8, "-Infinity", Value(-std::numeric_limits<double>::infinity())},
      {Numeric, "123456.789", Value(123456.789)},
      {Numeric, "0.30000000000000004", Value(0.1 + 0.2)},
      // Every other type stays text as the server wrote it, whatever it looks like.
      {Text, "12.5", Value("12.5")},
      {Text, "", Value("")},
      {Varchar, "O'Brien", Value("O'Brien")},
      {Date, "2024-01-02", Value("2024-01-02")},
      {Tid, "(0,1)", Value("(0,1)")},
      {Text, std::string("a\0b", 3), Value(std::string("a\0b", 3))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
    EXPECT_EQ(decodedValue(c.type, c.text.c_str(), int(c.text.size())), c.value);
  }
  const Value nan = decodedValue(Float8, "NaN", 3);
  ASSERT_TRUE(nan.isReal());
  EXPECT_TRUE(std::isnan(nan.asDouble()));
}

// The server writes numbers in one form; a seat with a decimal comma reads them the same.
TEST(PgValuesTest, NumbersReadTheSameUnderEveryLocale) {
  testing_support::ForEachTestLocale([](const std::string &) {
    EXPECT_EQ(decodedValue(Float8, "1.5", 3), Value(1.5));
    EXPECT_EQ(decodedValue(Numeric, "-68.8", 5), Value(-68.8));
    EXPECT_EQ(decodedValue(Float4, "2.5e-3", 6), Value(0.0025));
  });
}

TEST(PgValuesTest, ParametersAreTheirTextsAndNullIsNoText) {
  const std::vector<Value> params = {Value(),   Value(42),   Value(0.1),       Value(true),
                                     Value(""), Value(1e20), Value("O'Brien"), Value(-0.0)};
  const char *const expected[] = {nullptr, "42", "0.1", "1", "", "1e+20", "O'Brien", "0"};
  const ParameterTexts texts(params);
  ASSERT_EQ(texts.count(), int(params.size()));
  for (std::size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(i);
    const char *text = texts.values()[i];
    if (!expected[i]) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, expected[i]);
  }
  EXPECT_EQ(ParameterTexts({}).count(), 0);
}

} // namespace
} // namespace store::backend::postgresql
