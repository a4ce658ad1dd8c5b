/*
 * Checks the CSV quoting and parsing functions case by case: CsvQuote under each of its two rules,
 * ParseCsv on well-formed text and on three kinds of fault, and a round trip in which a line built
 * by either rule must parse back to the same fields.
 */
#include "results/Csv.h"

#include <gtest/gtest.h>

namespace {

// The two rules differ only on blanks at the ends of a field. " lead" and "trail\t" stay bare
// under Separators but are quoted under SeparatorsAndBlanks. A blank in between, or a leading
// apostrophe, leaves the field bare under both.
TEST(CsvQuote, QuotesWhatEachRuleNeeds) {
  struct Case {
    std::string field;
    std::string separators;          // the result export's rule
    std::string separatorsAndBlanks; // the configuration files' rule
  };
  const Case cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"a,b", "\"a,b\"", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\"", "\"two\r\nlines\""},
      {"line\nend", "\"line\nend\"", "\"line\nend\""},
      {" lead", " lead", "\" lead\""},
      {"trail\t", "trail\t", "\"trail\t\""},
      {"in between", "in between", "in between"},
      {"'12", "'12", "'12"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(CsvQuote(c.field, CsvQuoting::Separators), c.separators);
    EXPECT_EQ(CsvQuote(c.field, CsvQuoting::SeparatorsAndBlanks), c.separatorsAndBlanks);
  }
}

using Records = std::vector<std::vector<std::string>>;

TEST(ParseCsv, ReadsRecords) {
  struct Case {
    std::string text;
    Records records;
  };
  // A final line break does not start an empty record, but an empty line before it does: "x\n\n"
  // gives two records, the second a single empty cell. A line break inside quotes stays in the
  // cell, and the three bytes before "h" are not part of its cell.
  const Case cases[] = {
      {"", {}},
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"\xEF\xBB\xBFh\n", {{"h"}}},
      {"\"a,b\",\"say \"\"hi\"\"\"\n", {{"a,b", "say \"hi\""}}},
      {"\"two\r\nlines\",x\r\n", {{"two\r\nlines", "x"}}},
      {",\n", {{"", ""}}},
      {"\"\"\n", {{""}}},
      {"x\n\n", {{"x"}, {""}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    auto records = ParseCsv(c.text, "f.csv");
    ASSERT_TRUE(records) << records.error().message;
    EXPECT_EQ(records.value(), c.records);
  }
}

TEST(ParseCsv, NamesTheFileAndLineOfAFault) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a,b\nx\"y\n", "f.csv, line 2: a quote inside a cell that does not begin with one"},
      {"\"a\nb\"\n\"c\"d\n", "f.csv, line 3: text after the closing quote of a cell"},
      {"a\n\"open,\n", "f.csv: a quoted cell is not closed"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    auto records = ParseCsv(c.text, "f.csv");
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().message, c.message);
  }
}

// What either rule writes reads back as the same fields.
TEST(ParseCsv, ReadsBackWhatEitherRuleWrites) {
  // The fields cover each case the rules treat differently: empty, a separator, a quote, a line
  // break, and blanks at the ends.
  const std::vector<std::string> fields = {"", "plain", "a,b", "q\"q", "l\r\nl", " b ", "\t"};
  for (CsvQuoting quoting : {CsvQuoting::Separators, CsvQuoting::SeparatorsAndBlanks}) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
      line += (i ? "," : "") + CsvQuote(fields[i], quoting);
    // The CRLF ends the single record, so the whole text must parse back as exactly one record of
    // the same seven fields.
    auto records = ParseCsv(line + "\r\n", "f.csv");
    ASSERT_TRUE(records) << records.error().message;
    EXPECT_EQ(records.value(), Records{fields});
  }
}

} // namespace
