// The server backend over libpq: opening a connection to a PostgreSQL database for a database,
// a snapshot or a new experiment database. The connection itself is PgConnection.
#include "platform/store/Backend.h"

#include "platform/store/PgConnection.h"

#include <atomic>

namespace store::backend::postgresql {

namespace {

// Set through AllowPlaintextToServers and read through PlaintextAllowed. It is atomic so that a
// write on one thread and a read on another do not race. It starts false, so plain text stays
// refused until something allows it.
std::atomic<bool> plaintextAllowed{false};

// Used by Open, OpenSnapshot and Create. The password comes from the key; when connect fails, its
// error is returned and the new connection is dropped.
Result<std::shared_ptr<PgConnection>> connectTo(const std::string &location, const Key &key,
                                                Access access) {
  auto conn = std::make_shared<PgConnection>(access, location, key.password());
  VENTORA_TRY(conn->connect());
  return conn;
}

} // namespace

bool PlaintextAllowed() {
  return plaintextAllowed;
}

// Only the two URI schemes count here, so Database::Open and its siblings send every other
// location, keyword/value text included, to the file backend.
bool IsLocation(const std::string &where) {
  return startsWith(where, "postgresql://") || startsWith(where, "postgres://");
}

Result<std::shared_ptr<Connection>> Open(const std::string &location, const Key &key,
                                         Access access) {
  VENTORA_TRY_ASSIGN(auto conn, connectTo(location, key, access));
  return std::shared_ptr<Connection>(std::move(conn));
}

Result<std::shared_ptr<Connection>> OpenSnapshot(const std::string &location, const Key &key) {
  VENTORA_TRY_ASSIGN(auto conn, connectTo(location, key, Access::ReadOnly));
  VENTORA_TRY(conn->beginSnapshot());
  return std::shared_ptr<Connection>(std::move(conn));
}

Result<std::shared_ptr<Connection>> Create(const std::string &location, const Key &key) {
  VENTORA_TRY_ASSIGN(auto conn, connectTo(location, key, Access::ReadWrite));
  // Refuses a database whose current schema already has a table named tblsetup: a count of 1 gives
  // the error, while a count of 0 or no row at all hands the connection out.
  VENTORA_TRY_ASSIGN(const Rows existing,
                     conn->query("SELECT count(*) FROM pg_tables WHERE schemaname = "
                                 "current_schema() AND tablename = 'tblsetup'",
                                 {}, false));
  if (!existing.rows.empty() && existing.rows[0][0].asInteger() > 0)
    return makeError(errors::Other,
                     "The server's database holds an experiment database already; it is left as "
                     "it is.");
  return std::shared_ptr<Connection>(std::move(conn));
}

} // namespace store::backend::postgresql

namespace store {

void AllowPlaintextToServers(bool allowed) {
  backend::postgresql::plaintextAllowed = allowed;
}

} // namespace store
