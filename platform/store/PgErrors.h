// The store's error numbers for what a PostgreSQL server and libpq report. Internal to the
// server backend.
#pragma once

#include "platform/store/Backend.h"

#include <libpq-fe.h>

namespace store::backend::postgresql {

// Whether an SQLSTATE is of the class that `prefix` names ("23", "57P"); false without a state.
bool classOf(const char *state, const char *prefix);

// The store's number for a server error (its SQLSTATE); no state means the connection failed.
// Lock conflicts read as FileLocked in `Phase::Read`, as RecordLocked in `Phase::Write`.
int numberFor(const char *state, Phase phase);

// A connection that could not be made: a wrong or missing password, a database that does not
// exist, or a server that cannot be reached. libpq gives no error state for these.
Error connectionError(const PGconn *pg);

// The error of a failed statement: `res` may be null (nothing came back), then the connection's
// own message is used. A connection that is broken now always gives ConnectionFailed.
Error errorOf(const PGconn *pg, const PGresult *res, Phase phase);

} // namespace store::backend::postgresql
