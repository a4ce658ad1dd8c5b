// The store's error numbers for what SQLite reports. Internal to the encrypted-file backend.
#pragma once

#include "platform/store/Backend.h"

#include <sqlcipher/sqlite3.h>

#include <string>

namespace store::backend::sqlcipher {

// The store's number for an SQLite result code (extended codes count as their primary code).
// `message` is SQLite's text, which alone tells a missing table or column and a syntax error
// from its other errors. A busy file reads as FileLocked in `Phase::Read`, as RecordLocked in
// `Phase::Write`.
int numberFor(int rc, const std::string &message, Phase phase);

// The error of a failed call on `db`, with SQLite's text; `db` may be null (a connection that
// was never made), then the text is the code's own.
Error sqlError(sqlite3 *db, int rc, Phase phase);

} // namespace store::backend::sqlcipher
