// The encrypted-file backend over SQLCipher: opening a file for a database or a snapshot, and
// creating a new one. The connection itself is SqliteConnection.
#include "platform/store/Backend.h"

#include "platform/store/SqliteConnection.h"
#include "platform/store/SqliteDurability.h"
#include "platform/store/SqliteFiles.h"
#include "platform/store/SqliteKeys.h"
#include "platform/store/SqliteStatements.h"
#include "platform/support/Durable.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sqlcipher/sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace store::backend::sqlcipher {

namespace {

// How long a snapshot waits for a lock: the last connection to close a file writes the WAL back
// into it under the file's exclusive lock, which takes a moment beyond TransientLockMs (longer
// on a loaded machine), and a reader opening meanwhile would otherwise fail as if the file were
// locked for good.
constexpr int SnapshotLockWaitMs = 5000;

Result<std::shared_ptr<Connection>> openWaiting(const std::string &path, const Key &key,
                                                Access access, int lockWaitMs) {
  auto conn = connect(path, keyOfPassword(path, key), access, true, lockWaitMs);
  if (!conn && conn.error().number == errors::WrongKey && !key.previous().empty()) {
    // A change of key cut short before the file was replaced: the file still has the old one.
    unsigned char salt[SaltSize] = {};
    const KeyForHead previous = keyOfPrevious(path, key);
    auto withPrevious = connect(
        path,
        [&](const unsigned char *head, int length) {
          if (length == SaltSize)
            std::memcpy(salt, head, SaltSize);
          return previous(head, length);
        },
        access, true, lockWaitMs);
    if (!withPrevious)
      return conn.error();
    adoptPrevious(key, salt);
    conn = std::move(withPrevious);
  }
  if (!conn)
    return conn.error();
  (*conn)->key.emplace(key);
  return std::shared_ptr<Connection>(std::move(*conn));
}

} // namespace

Result<std::shared_ptr<Connection>> Open(const std::string &path, const Key &key, Access access) {
  return openWaiting(path, key, access, TransientLockMs);
}

Result<std::shared_ptr<Connection>> OpenSnapshot(const std::string &path, const Key &key) {
  VENTORA_TRY_ASSIGN(std::shared_ptr<Connection> db,
                     openWaiting(path, key, Access::ReadOnly, SnapshotLockWaitMs));
  sqlite3 *handle = static_cast<SqliteConnection &>(*db).db;
  // The last connection to close writes the WAL back into the file and removes it, holding the
  // file's exclusive lock while it does. A running program keeps its connection open, so it is
  // never the reader that does this during a run; where SQLite can say so, the reader never
  // does it at all.
#ifdef SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE
  sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
#endif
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

namespace store::backend::sqlcipher {

namespace {

// An SQL string literal.
std::string literal(const std::string &text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Puts what was written to the file (or the names in a folder) on disk.
Status syncToDisk(const std::string &path) {
  if (const int err = support::SyncToDisk(path); err != 0)
    return makeError(errors::IoError,
                     "\"" + path + "\" cannot be put on disk: " + std::strerror(err) + ".");
  return support::success();
}

// Writes the copy under the new password and checks that it opens with it.
Status writeCopy(sqlite3 *db, const std::string &path, const std::string &copy,
                 const std::string &password) {
  // Made here, with the file's own permissions less the other users': the connection was opened
  // without the right to create files, and its ATTACH has none either. A file made before new
  // files were owner-only is world-readable, which its new key no longer excuses; a group the
  // owner shares it with keeps its access.
  struct stat st {};
  const int fd = ::stat(path.c_str(), &st) == 0
                     ? ::open(copy.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600)
                     : -1;
  if (fd < 0 || ::fchmod(fd, st.st_mode & 0770) != 0) {
    const int err = errno;
    if (fd >= 0)
      ::close(fd);
    return makeError(errors::IoError,
                     "The copy \"" + copy + "\" cannot be created: " + std::strerror(err) + ".");
  }
  ::close(fd);
  VENTORA_TRY(exec(
      db, ("ATTACH DATABASE " + literal(copy) + " AS rekeyed KEY " + literal(password)).c_str(),
      Phase::Write));
  auto exported = readRows(db, "SELECT sqlcipher_export('rekeyed')", {}, false);
  auto mode = exported ? readRows(db, "PRAGMA rekeyed.journal_mode=WAL", {}, false)
                       : Result<Rows>(exported.error());
  // Detached in any case: the copy's log is written back into it and removed as it closes.
  const Status detached = exec(db, "DETACH DATABASE rekeyed", Phase::Write);
  if (!mode)
    return mode.error();
  VENTORA_TRY(detached);
  if (mode->rows.empty() || !sameName(mode->rows[0].at(0).asText(), "wal"))
    return makeError(errors::Other, "The copy \"" + copy + "\" could not be set to WAL mode.");
  Key key(password);
  VENTORA_TRY_ASSIGN(auto check, connect(copy, keyOfPassword(copy, key), Access::ReadOnly, true));
  VENTORA_TRY(check->checkWhole());
  check->close();
  return syncToDisk(copy);
}

} // namespace

} // namespace store::backend::sqlcipher

namespace store {

std::string RekeyCopyPath(const std::string &path) {
  return path + ".rekey";
}

Status RekeyFile(const std::string &path, const Key &key, const std::string &password, int waitMs,
                 const std::function<Status(RekeyStep)> &step) {
  using namespace backend;
  using namespace backend::sqlcipher;
  if (IsServer(path))
    return makeError(errors::Other, "Only an encrypted file has a key of its own; a server's "
                                    "database is opened with its login's password.");
  if (password.empty())
    return makeError(errors::Other, "A database's new key cannot be empty.");
  const std::string copy = RekeyCopyPath(path);
  const std::string folder = support::FolderOf(path);
  VENTORA_TRY_ASSIGN(auto opened, Open(path, key, Access::ReadWrite));
  auto &conn = static_cast<SqliteConnection &>(*opened);
  sqlite3 *db = conn.db;
  // Every other connection holds the file's shared lock as long as it is open; in exclusive
  // locking mode the first write takes the exclusive lock and keeps it until this connection
  // closes, so that nothing can open the file and write where the copy would not see it.
  VENTORA_TRY(exec(db, "PRAGMA locking_mode=EXCLUSIVE", Phase::Read));
  sqlite3_busy_timeout(db, waitMs);
  if (auto locked = exec(db, "BEGIN EXCLUSIVE; COMMIT", Phase::Read); !locked) {
    if (locked.error().number != errors::FileLocked)
      return locked.error();
    return makeError(errors::FileLocked,
                     "The database file \"" + path +
                         "\" is open in another program (a seat's run, "
                         "or a reader such as ventora-admin status), which did not close it in " +
                         std::to_string(waitMs / 1000) +
                         " seconds; its key was left as it was. Close that program and try again.");
  }
  VENTORA_TRY(step(RekeyStep::Locked));
  // Only ever a copy that never took the file's place (the file itself is whole), and with the
  // file locked, never one that another change is still writing.
  removeDatabaseFiles(copy);
  auto removeCopy = [&](Error e) -> Status {
    removeDatabaseFiles(copy);
    return e;
  };
  // The log written back into the file: the copy is made from the file's pages with it.
  auto checkpoint = readRows(db, "PRAGMA wal_checkpoint(TRUNCATE)", {}, false);
  if (!checkpoint)
    return checkpoint.error();
  if (auto st = writeCopy(db, path, copy, password); !st)
    return removeCopy(st.error());
  if (auto st = syncToDisk(folder); !st)
    return removeCopy(st.error());
  if (auto st = step(RekeyStep::Copied); !st)
    return removeCopy(st.error());
  // Out of WAL mode before the rename: this connection's close would otherwise remove the log
  // and index files by their names, which by then belong to the copy. The file stays whole in
  // rollback mode should the change stop here, and the exclusive lock stays held.
  auto rollback = readRows(db, "PRAGMA journal_mode=DELETE", {}, false);
  if (!rollback)
    return removeCopy(rollback.error());
  if (rollback->rows.empty() || !sameName(rollback->rows[0].at(0).asText(), "delete"))
    return removeCopy(makeError(errors::Other, "The database file \"" + path +
                                                   "\" could not be taken out of WAL mode."));
  // Exclusive mode keeps an emptied journal instead of removing it; none may sit beside the copy.
  for (const char *suffix : {"-wal", "-shm", "-journal"})
    ::unlink((path + suffix).c_str());
  if (auto st = step(RekeyStep::Renaming); !st)
    return removeCopy(st.error());
  if (::rename(copy.c_str(), path.c_str()) != 0) {
    const int err = errno;
    return removeCopy(makeError(errors::IoError, "The copy \"" + copy +
                                                     "\" cannot take the place of \"" + path +
                                                     "\": " + std::strerror(err) + "."));
  }
  conn.close();
  // Until the rename is on disk, a crash may still bring back the file under the old key.
  VENTORA_TRY(syncToDisk(folder));
  return step(RekeyStep::Replaced);
}

} // namespace store
