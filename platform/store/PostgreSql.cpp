// The server backend over libpq: opening a connection to a PostgreSQL database for a database,
// a snapshot or a new experiment database. The connection itself is PgConnection.
#include "platform/store/Backend.h"

#include "platform/store/PgConnection.h"

namespace store::backend::postgresql {

namespace {

Result<std::shared_ptr<PgConnection>> connectTo(const std::string &location, const Key &key,
                                                Access access) {
  auto conn = std::make_shared<PgConnection>(access, location, key.password());
  if (auto st = conn->connect(); !st)
    return st.error();
  return conn;
}

} // namespace

bool IsLocation(const std::string &where) {
  return startsWith(where, "postgresql://") || startsWith(where, "postgres://");
}

Result<std::shared_ptr<Connection>> Open(const std::string &location, const Key &key,
                                         Access access) {
  auto conn = connectTo(location, key, access);
  if (!conn)
    return conn.error();
  return std::shared_ptr<Connection>(std::move(*conn));
}

Result<std::shared_ptr<Connection>> OpenSnapshot(const std::string &location, const Key &key) {
  auto conn = connectTo(location, key, Access::ReadOnly);
  if (!conn)
    return conn.error();
  if (auto st = (*conn)->beginSnapshot(); !st)
    return st.error();
  return std::shared_ptr<Connection>(std::move(*conn));
}

Result<std::shared_ptr<Connection>> Create(const std::string &location, const Key &key) {
  auto conn = connectTo(location, key, Access::ReadWrite);
  if (!conn)
    return conn.error();
  auto existing = (*conn)->query("SELECT count(*) FROM pg_tables WHERE schemaname = "
                                 "current_schema() AND tablename = 'tblsetup'",
                                 {}, false);
  if (!existing)
    return existing.error();
  if (!existing->rows.empty() && existing->rows[0][0].asInteger() > 0)
    return makeError(errors::Other,
                     "The server's database holds an experiment database already; it is left as "
                     "it is.");
  return std::shared_ptr<Connection>(std::move(*conn));
}

} // namespace store::backend::postgresql
