// The encrypted-file backend over SQLCipher: opening a file for a database or a snapshot, and
// creating a new one. The connection itself is SqliteConnection.
#include "platform/store/Backend.h"

#include "platform/store/SqliteConnection.h"
#include "platform/store/SqliteDurability.h"
#include "platform/store/SqliteFiles.h"
#include "platform/store/SqliteKeys.h"
#include "platform/store/SqliteStatements.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sqlcipher/sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace store::backend::sqlcipher {

Result<std::shared_ptr<Connection>> Open(const std::string &path, const Key &key, Access access) {
  VENTORA_TRY_ASSIGN(auto conn, connect(path, keyOfPassword(path, key), access, true));
  conn->key.emplace(key);
  return std::shared_ptr<Connection>(std::move(conn));
}

Result<std::shared_ptr<Connection>> OpenSnapshot(const std::string &path, const Key &key) {
  VENTORA_TRY_ASSIGN(std::shared_ptr<Connection> db, Open(path, key, Access::ReadOnly));
  sqlite3 *handle = static_cast<SqliteConnection &>(*db).db;
  // The last connection to close writes the WAL back into the file and removes it, holding the
  // file's exclusive lock while it does. A running program keeps its connection open, so it is
  // never the reader that does this during a run; where SQLite can say so, the reader never
  // does it at all.
#ifdef SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE
  sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
#endif
  // A reader of a WAL file waits only for the moments a writer changes the WAL's index; let
  // SQLite retry those instead of failing.
  sqlite3_busy_timeout(handle, 5000);
  VENTORA_TRY(exec(handle, "BEGIN", Phase::Read));
  // The snapshot starts with the first read.
  VENTORA_TRY(readRows(handle, "SELECT count(*) FROM sqlite_master", {}, false));
  return db;
}

Result<std::shared_ptr<Connection>> Create(const std::string &path, const Key &key) {
  // O_EXCL makes "fails when the file exists" hold against a concurrent creator as well.
  // Owner-only: the file holds participants' rows, and a copy can be attacked offline at
  // leisure. SQLite gives its log, shared-memory index and journal the file's own mode.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST)
      return makeError(errors::Other, "The database file \"" + path + "\" already exists.");
    if (err == ENOENT)
      return makeError(errors::FileNotFound,
                       "The folder of the database file \"" + path + "\" does not exist.");
    return makeError(errors::IoError,
                     "The database file \"" + path + "\" cannot be created: " + std::strerror(err));
  }
  ::close(fd);
  // The salt is chosen here so that the raw key derived for it goes into the cache: the new
  // file is the same as one keyed with the password, and opening it later runs no derivation.
  unsigned char salt[SaltSize];
  if (RAND_bytes(salt, SaltSize) != 1) {
    removeDatabaseFiles(path);
    return makeError(errors::Other, "No random salt for the new database could be made.");
  }
  auto fail = [&](Error e) -> Result<std::shared_ptr<Connection>> {
    removeDatabaseFiles(path);
    return e;
  };
  auto pragma = rawKeyFor(KeyAccess::rawKeys(key), key.password(), salt);
  if (!pragma)
    return fail(pragma.error());
  auto conn = connect(
      path, [&](const unsigned char *, int) -> Result<std::string> { return *pragma; },
      Access::ReadWrite, false);
  // The key's cache and the connection keep their own copies.
  OPENSSL_cleanse(pragma->data(), pragma->size());
  if (!conn)
    return fail(conn.error());
  // Switching to WAL writes the first page, and with it the salt, to the file.
  auto mode = readRows((*conn)->db, "PRAGMA journal_mode=WAL", {}, false);
  if (!mode)
    return fail(mode.error());
  if (mode->rows.empty() || !sameName(mode->rows[0].at(0).asText(), "wal")) {
    (*conn)->close();
    return fail(makeError(errors::Other, "The new database could not be set to WAL mode."));
  }
  if (auto st = chooseDurability(**conn, Access::ReadWrite); !st)
    return fail(st.error());
  (*conn)->key.emplace(key);
  return std::shared_ptr<Connection>(std::move(*conn));
}

} // namespace store::backend::sqlcipher
