// How a connection to an encrypted file makes its commits durable: the log synced and written
// back by the syncer thread, off the writer's path.
#include "platform/store/SqliteDurability.h"

#include "platform/store/SqliteConnection.h"
#include "platform/store/SqliteStatements.h"
#include "platform/store/WalSync.h"

#include <sqlcipher/sqlite3.h>

namespace store::backend::sqlcipher {

namespace {

// Pages in the log after which a commit writes the log back into the file, as SQLite does
// by default.
constexpr int AutoCheckpointPages = 1000;

// Runs after every commit of a connection to a WAL file, once the commit's frames are in the
// log. Setting this hook replaces SQLite's own automatic checkpoint; the syncer does it instead,
// between the writer's commits. A writer that never pauses leaves it no moment to catch up
// with the log's end, so a log grown far beyond the mark is written back here, as SQLite would.
int afterCommit(void *connection, sqlite3 *db, const char *name, int pages) {
  if (pages >= 4 * AutoCheckpointPages)
    sqlite3_wal_checkpoint(db, name);
  const char *file = sqlite3_db_filename(db, name);
  if (!file || !*file)
    return SQLITE_OK;
  const auto &conn = *static_cast<const SqliteConnection *>(connection);
  walsync::Committed(file, pages >= AutoCheckpointPages ? conn.keyText : std::string(),
                     walsync::FileId{conn.device, conn.inode});
  return SQLITE_OK;
}

} // namespace

Status chooseDurability(SqliteConnection &conn, Access access) {
  sqlite3 *db = conn.db;
  if (access == Access::ReadOnly)
    return exec(db, "PRAGMA synchronous=FULL", Phase::Read);
  VENTORA_TRY_ASSIGN(const Rows mode, readRows(db, "PRAGMA journal_mode", {}, false));
  if (mode.rows.empty() || !sameName(mode.rows[0].at(0).asText(), "wal"))
    return exec(db, "PRAGMA synchronous=FULL", Phase::Read);
  VENTORA_TRY(exec(db, "PRAGMA synchronous=NORMAL", Phase::Read));
  sqlite3_wal_hook(db, afterCommit, &conn);
  return support::success();
}

} // namespace store::backend::sqlcipher
