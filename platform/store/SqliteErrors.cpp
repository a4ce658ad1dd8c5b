// The store's error numbers for what SQLite reports.
#include "platform/store/SqliteErrors.h"

#include <utility>

namespace store::backend::sqlcipher {

int numberFor(int rc, const std::string &message, Phase phase) {
  // Masking with 0xff turns an extended code into its primary one: SQLITE_BUSY_SNAPSHOT, 517,
  // gives 517 & 0xff = 5, which is SQLITE_BUSY.
  switch (rc & 0xff) {
  case SQLITE_BUSY:
    // A busy file while opening or reading means another connection holds the whole file; during a
    // write it is reported as a locked record.
    return phase == Phase::Read ? errors::FileLocked : errors::RecordLocked;
  case SQLITE_LOCKED:
    return errors::RecordLocked;
  case SQLITE_SCHEMA:
    return errors::ChangedMeanwhile;
  case SQLITE_FULL:
    return errors::DiskFull;
  case SQLITE_IOERR:
    return errors::IoError;
  case SQLITE_CONSTRAINT:
    return errors::Constraint;
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB:
    return errors::NotADatabase;
  case SQLITE_READONLY:
    return errors::ReadOnly;
  case SQLITE_AUTH: // only a read-only connection refuses statements
    return errors::ReadOnly;
  case SQLITE_ERROR:
    // SQLite gives these only as message texts.
    if (startsWith(message, "no such table"))
      return errors::NoSuchTable;
    // The " has no column named " text sits in the middle of the message, so it is searched for
    // rather than matched at the start.
    if (startsWith(message, "no such column") ||
        message.find(" has no column named ") != std::string::npos)
      return errors::NoSuchColumn;
    if (message.find("syntax error") != std::string::npos ||
        startsWith(message, "incomplete input") || startsWith(message, "unrecognized token"))
      return errors::SyntaxError;
    // Any other plain SQLITE_ERROR text, and every unlisted code below, becomes Other.
    return errors::Other;
  default:
    return errors::Other;
  }
}

Error sqlError(sqlite3 *db, int rc, Phase phase) {
  // With no connection there is no message of its own, so the generic text for the code is used.
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int number = numberFor(rc, message, phase);
  // The number is already taken from SQLite's text; only the message shown to the user is replaced
  // here.
  if ((rc & 0xff) == SQLITE_AUTH)
    message = "The SQL text would change the database; only statements that read are allowed.";
  return makeError(number, std::move(message));
}

} // namespace store::backend::sqlcipher
