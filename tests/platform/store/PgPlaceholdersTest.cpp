// Tests of the server backend's numbered parameters for the store's `?` marks.
#include "platform/store/PgPlaceholders.h"

#include <gtest/gtest.h>

namespace store::backend::postgresql {
namespace {

TEST(PgPlaceholdersTest, MarksOutsideQuotesAndCommentsAreNumberedInOrder) {
  struct Case {
    const char *sql;
    const char *numbered;
  };
  const Case cases[] = {
      {"", ""},
      {"SELECT 1", "SELECT 1"},
      {"SELECT ?", "SELECT $1"},
      {"a = ? AND b = ?", "a = $1 AND b = $2"},
      {"?,?,?,?,?,?,?,?,?,?,?", "$1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11"},
      // Inside quotes a mark is part of the text or the name.
      {"x = '?' AND y = ?", "x = '?' AND y = $1"},
      {"\"who?\" = ?", "\"who?\" = $1"},
      {"'O''Brien?' = ?", "'O''Brien?' = $1"},
      {"'it''s' || ? || '?'", "'it''s' || $1 || '?'"},
      {"\"a'b\" = ? AND c = '\"?'", "\"a'b\" = $1 AND c = '\"?'"},
      // A comment runs to the end of its line.
      {"SELECT ? -- which?\n, ?", "SELECT $1 -- which?\n, $2"},
      {"SELECT ? -- which?", "SELECT $1 -- which?"},
      {"a - ? - -?", "a - $1 - -$2"},
      // An unclosed quote holds the rest of the text.
      {"SELECT ? || 'open ?", "SELECT $1 || 'open ?"},
      {"SELECT -", "SELECT -"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(numberedParameters(c.sql), c.numbered);
  }
}

} // namespace
} // namespace store::backend::postgresql
