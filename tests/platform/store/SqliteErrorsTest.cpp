// Tests of the encrypted-file backend's error numbers: which SQLite code and text gets which
// reaction. The texts SQLite really writes are checked against a file in StoreTest.
#include "platform/store/SqliteErrors.h"

#include <gtest/gtest.h>

#include <string>

namespace store::backend::sqlcipher {
namespace {

TEST(SqliteErrorsTest, EachCodeAndTextGetsTheNumberOfItsReaction) {
  struct Case {
    int rc;
    const char *message;
    Phase phase;
    int number;
  };
  const Case cases[] = {
      // A busy file: busy while reading, a locked record while writing; extended codes alike.
      {SQLITE_BUSY, "database is locked", Phase::Read, errors::FileLocked},
      {SQLITE_BUSY, "database is locked", Phase::Write, errors::RecordLocked},
      {SQLITE_BUSY_SNAPSHOT, "database is locked", Phase::Read, errors::FileLocked},
      {SQLITE_BUSY_RECOVERY, "database is locked", Phase::Write, errors::RecordLocked},
      {SQLITE_LOCKED, "database table is locked", Phase::Read, errors::RecordLocked},
      {SQLITE_SCHEMA, "database schema has changed", Phase::Read, errors::ChangedMeanwhile},
      {SQLITE_FULL, "database or disk is full", Phase::Write, errors::DiskFull},
      {SQLITE_IOERR, "disk I/O error", Phase::Write, errors::IoError},
      {SQLITE_IOERR_FSYNC, "disk I/O error", Phase::Write, errors::IoError},
      {SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: t.id", Phase::Write,
       errors::Constraint},
      {SQLITE_CONSTRAINT_NOTNULL, "NOT NULL constraint failed: t.x", Phase::Write,
       errors::Constraint},
      {SQLITE_CORRUPT, "database disk image is malformed", Phase::Read, errors::NotADatabase},
      {SQLITE_NOTADB, "file is not a database", Phase::Read, errors::NotADatabase},
      {SQLITE_READONLY, "attempt to write a readonly database", Phase::Write, errors::ReadOnly},
      {SQLITE_READONLY_DBMOVED, "attempt to write a readonly database", Phase::Write,
       errors::ReadOnly},
      {SQLITE_AUTH, "not authorized", Phase::Read, errors::ReadOnly},
      // A plain SQLITE_ERROR is told apart by its text alone.
      {SQLITE_ERROR, "no such table: nope", Phase::Read, errors::NoSuchTable},
      {SQLITE_ERROR, "no such column: nope", Phase::Read, errors::NoSuchColumn},
      {SQLITE_ERROR, "table runs has no column named nope", Phase::Write, errors::NoSuchColumn},
      {SQLITE_ERROR, "near \"SELEC\": syntax error", Phase::Read, errors::SyntaxError},
      {SQLITE_ERROR, "incomplete input", Phase::Read, errors::SyntaxError},
      {SQLITE_ERROR, "unrecognized token: \"'abc\"", Phase::Read, errors::SyntaxError},
      {SQLITE_ERROR, "SQL logic error", Phase::Read, errors::Other},
      {SQLITE_ERROR, "a view named no such table", Phase::Read, errors::Other},
      {SQLITE_ERROR, "", Phase::Write, errors::Other},
      // Codes with no reaction of their own.
      {SQLITE_NOMEM, "out of memory", Phase::Read, errors::Other},
      {SQLITE_MISUSE, "bad parameter or other API misuse", Phase::Read, errors::Other},
      {SQLITE_CANTOPEN, "unable to open database file", Phase::Read, errors::Other},
      // A missing table named in another code's text is still that code's error.
      {SQLITE_IOERR, "no such table: x", Phase::Read, errors::IoError},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.rc) + " \"" + c.message + "\"" +
                 (c.phase == Phase::Read ? " reading" : " writing"));
    EXPECT_EQ(numberFor(c.rc, c.message, c.phase), c.number);
  }
}

// Without a connection the text is the code's own, except for a refused statement: the
// authorizer only ever refuses a read-only connection's writes, and the text says so.
TEST(SqliteErrorsTest, AnErrorWithoutAConnectionCarriesTheCodesText) {
  const Error busy = sqlError(nullptr, SQLITE_BUSY, Phase::Write);
  EXPECT_EQ(busy.number, errors::RecordLocked);
  EXPECT_EQ(busy.message, sqlite3_errstr(SQLITE_BUSY));
  const Error refused = sqlError(nullptr, SQLITE_AUTH, Phase::Read);
  EXPECT_EQ(refused.number, errors::ReadOnly);
  EXPECT_EQ(refused.message,
            "The SQL text would change the database; only statements that read are allowed.");
}

} // namespace
} // namespace store::backend::sqlcipher
