// The CSV export of the result tables.
#include "Export.h"

#include "TestDatabase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Each case fixes the exact field text. An empty value gives an empty field, and numbers and plain
// text come out bare. A comma, a double quote or a CR LF makes the field quoted, and each inner
// quote is doubled. A colon alone, as in the time, does not force quotes.
TEST(Export, FieldsAreQuotedOnlyWhereNeeded) {
  struct Case {
    store::Value value;
    const char *csv;
  } cases[] = {
      {store::Value(), ""},
      {store::Value(6.88), "6.88"},
      {store::Value(42), "42"},
      {store::Value("plain"), "plain"},
      {store::Value("a, b"), "\"a, b\""},
      {store::Value("say \"no\""), "\"say \"\"no\"\"\""},
      {store::Value("two\r\nlines"), "\"two\r\nlines\""},
      {store::Value("10:00:05"), "10:00:05"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.csv);
    // The trace carries the expected field, so a failing case is named by its output.
    EXPECT_EQ(CsvField(c.value), c.csv);
  }
}

TEST(Export, WritesEveryResultTableWithItsHeader) {
  testing_support::TestDatabase db;
  db.exec("INSERT INTO datQuestionnaire (Subject, Version, QuestionNumber, QuestionAnswer) "
          "VALUES ('s1', 'A', 1, 'Yes, \"a lot\"\r\nreally')");
  store::Key key(testing_support::Password);
  auto opened = store::Database::Open(db.path(), key, store::Access::ReadOnly);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(ExportTables(opened.value(), ResultTables(), db.folder()).ok());
  for (const auto &table : ResultTables()) {
    std::ifstream in(db.folder() + "/" + table + ".csv");
    std::string header;
    ASSERT_TRUE(std::getline(in, header)) << table;
    // An rfind at position 0 is a prefix test: every result table's header must begin with these
    // three columns.
    EXPECT_EQ(header.rfind("ID,Subject,Version", 0), 0u) << header;
  }
  std::ifstream in(db.folder() + "/datQuestionnaire.csv");
  std::stringstream all;
  all << in.rdbuf();
  // The row gets ID 1 as the first row of the table. Its embedded CR LF stays inside the quotes,
  // while each record ends with a bare LF.
  EXPECT_EQ(all.str(), "ID,Subject,Version,QuestionNumber,QuestionAnswer\n"
                       "1,s1,A,1,\"Yes, \"\"a lot\"\"\r\nreally\"\n");
}

} // namespace
