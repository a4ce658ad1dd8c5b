// Tests of the encrypted-file backend's file helpers that stand alone.
#include "platform/store/SqliteFiles.h"

#include <gtest/gtest.h>

namespace store::backend::sqlcipher {
namespace {

// A path is handed to SQLite as a URI when a query parameter follows it: a character that a
// URI gives a meaning would otherwise cut the path short or open another file.
TEST(SqliteFilesTest, APathBecomesAUriThatNamesTheSameFile) {
  struct Case {
    const char *path;
    const char *uri;
  };
  const Case cases[] = {
      {"/data/run.db", "file:/data/run.db"},
      {"run.db", "file:run.db"},
      {"/data/who?.db", "file:/data/who%3f.db"},
      {"/data/#1.db", "file:/data/%231.db"},
      {"/data/100%.db", "file:/data/100%25.db"},
      {"/data/%3f.db", "file:/data/%253f.db"},
      // Everything else stays as it is, bytes beyond ASCII and blanks included.
      {"/data/Müller & Co/run 1.db", "file:/data/Müller & Co/run 1.db"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fileUri(c.path), c.uri);
  }
}

} // namespace
} // namespace store::backend::sqlcipher
