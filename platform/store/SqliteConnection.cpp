// A connection to one encrypted file: opening and keying it, its reads and single-row writes,
// and noticing when the file at its path is no longer the one it opened.
#include "platform/store/SqliteConnection.h"

#include "platform/store/SqliteDurability.h"
#include "platform/store/SqliteErrors.h"
#include "platform/store/SqliteFiles.h"
#include "platform/store/SqliteReadOnly.h"

#include "platform/support/Utf8.h"

#include <openssl/crypto.h>

#include <string_view>
#include <sys/stat.h>

namespace store::backend::sqlcipher {

namespace {

// The name under which a dynaset selects the rowid next to the table's columns.
constexpr const char *HiddenRowid = "__ventora_rowid__";

int compareFolded(void *, int n1, const void *p1, int n2, const void *p2) {
  const std::string a = utf8::fold(std::string_view(static_cast<const char *>(p1), size_t(n1)));
  const std::string b = utf8::fold(std::string_view(static_cast<const char *>(p2), size_t(n2)));
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Opens the file on a closed connection and applies the settings of every connection. On a
// failure the connection stays closed.
Status openOn(SqliteConnection &connection, const std::string &path, const KeyForHead &keyFor,
              bool verifyKey) {
  if (!fileExists(path))
    return fileNotFound(path);
  SqliteConnection *conn = &connection;
  const Access access = conn->access;
  int rc;
  if (access == Access::ReadOnly && !writableHere(path)) {
    // A file we may only read (or one on a read-only mount) is read as it is: the shared-memory
    // and log files of a normal open would be left behind unwritable and break every later open.
    if (nonEmptyFile(path + "-wal"))
      return makeError(errors::ReadOnly, "The database file \"" + path +
                                             "\" has writes not yet merged into it (" + path +
                                             "-wal) and cannot be read without write access.");
    rc = sqlite3_open_v2((fileUri(path) + "?immutable=1").c_str(), &conn->db,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  } else {
    // Read-write even for ReadOnly: a read-only open of a WAL file fails when the -shm is absent.
    rc = sqlite3_open_v2(path.c_str(), &conn->db, SQLITE_OPEN_READWRITE, nullptr);
  }
  if (rc != SQLITE_OK) {
    if (!fileExists(path))
      return fileNotFound(path);
    return sqlError(conn->db, rc, Phase::Read);
  }
  // SQLite opens a file it may not write read-only without a word, and the first write fails.
  // Its log and shared-memory files, made then with the file's own permissions, would stay
  // read-only after the file is made writable and keep every later open from writing; so such
  // a file is refused before anything is read.
  if (access == Access::ReadWrite && sqlite3_db_readonly(conn->db, "main") == 1)
    return makeError(errors::ReadOnly, "The database file \"" + path +
                                           "\" may only be read: the program cannot write to it.");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fileNotFound(path);
  conn->path = path;
  conn->device = st.st_dev;
  conn->inode = st.st_ino;
  conn->length = st.st_size;
  // A reader beside this connection (the researchers' export) can hold the shared-memory index
  // of the WAL for a few microseconds as it starts; waiting that out here keeps such a moment
  // from counting as a locked file.
  sqlite3_busy_timeout(conn->db, conn->lockWaitMs);
  // Logins and versions are compared without regard to letter case in every script, not only
  // in ASCII as SQLite's own NOCASE does; the columns that hold them use this collation.
  sqlite3_create_collation_v2(conn->db, "NOCASE", SQLITE_UTF8, nullptr, compareFolded, nullptr);
  unsigned char head[SaltSize] = {};
  VENTORA_TRY_ASSIGN(const int length, readHead(conn->db, head, SaltSize));
  VENTORA_TRY_ASSIGN(std::string keyPragma, keyFor(head, length));
  std::string pragma = "PRAGMA key = \"" + keyPragma + "\"";
  const Status keyed = exec(conn->db, pragma.c_str(), Phase::Read);
  OPENSSL_cleanse(pragma.data(), pragma.size());
  if (!keyed) {
    OPENSSL_cleanse(keyPragma.data(), keyPragma.size());
    return keyed;
  }
  if (verifyKey) {
    // A wrong key shows only at the first read of the file.
    auto rows = readRows(conn->db, "SELECT count(*) FROM sqlite_master", {}, false);
    if (!rows) {
      // A page that does not decrypt reads as "not a database"; a file that decrypts but is
      // damaged (cut short, overwritten) reads as "malformed" and stays a damaged database.
      Error e = rows.error();
      if ((sqlite3_errcode(conn->db) & 0xff) == SQLITE_NOTADB)
        e.number = errors::WrongKey;
      OPENSSL_cleanse(keyPragma.data(), keyPragma.size());
      return e;
    }
  }
  // A reopen replaces the text of the earlier open.
  OPENSSL_cleanse(conn->keyText.data(), conn->keyText.size());
  conn->keyText = std::move(keyPragma);
  VENTORA_TRY(chooseDurability(*conn, access));
  if (access == Access::ReadOnly) {
    VENTORA_TRY(exec(conn->db, "PRAGMA query_only=1", Phase::Read));
    sqlite3_set_authorizer(conn->db, onlyReads, nullptr);
  }
  return support::success();
}

} // namespace

SqliteConnection::~SqliteConnection() {
  close();
  OPENSSL_cleanse(keyText.data(), keyText.size());
}

void SqliteConnection::close() {
  if (!db)
    return;
  if (!sqlite3_get_autocommit(db))
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  statements.clear();
  sqlite3_close_v2(db);
  db = nullptr;
}

Status SqliteConnection::beginWrite() {
  if (sqlite3_get_autocommit(db))
    return run(db, "BEGIN IMMEDIATE", {}, Phase::Write, &statements);
  return support::success();
}

Status SqliteConnection::commit() {
  return run(db, "COMMIT", {}, Phase::Write, &statements);
}

void SqliteConnection::rollback() {
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<Rows> SqliteConnection::query(const std::string &sql, const std::vector<Value> &params,
                                     bool onlyReading) {
  return readRows(db, sql, params, false, onlyReading);
}

Result<std::vector<std::string>> SqliteConnection::tableColumns(const std::string &table) {
  VENTORA_TRY_ASSIGN(const Rows version,
                     readRows(db, "PRAGMA schema_version", {}, false, false, &statements));
  const std::int64_t now = version.rows.empty() ? -1 : version.rows[0].at(0).asInteger();
  if (now != schemaVersion_) {
    columns_.clear();
    schemaVersion_ = now;
  }
  for (auto &[name, cols] : columns_)
    if (name == table)
      return cols;
  auto cols = declaredColumns(db, table, &statements);
  if (cols)
    columns_.emplace_back(table, *cols);
  return cols;
}

Result<Rows> SqliteConnection::rowsForWriting(const std::string &tableToken,
                                              const std::string &rest,
                                              const std::vector<Value> &params) {
  return readRows(db,
                  std::string("SELECT rowid AS ") + HiddenRowid + ", * FROM " + tableToken + rest,
                  params, true);
}

Result<Stored> SqliteConnection::insert(const std::string &table, const Pending &values, bool,
                                        bool wantRow) {
  std::string sql;
  std::vector<Value> params;
  if (values.empty()) {
    sql = "INSERT INTO " + quoteIdent(table) + " DEFAULT VALUES";
  } else {
    std::string names, marks;
    for (auto &[name, value] : values) {
      names += (names.empty() ? "" : ", ") + quoteIdent(name);
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(value);
    }
    sql = "INSERT INTO " + quoteIdent(table) + " (" + names + ") VALUES (" + marks + ")";
  }
  VENTORA_TRY(run(db, sql, params, Phase::Write, &statements));
  const std::int64_t rowid = sqlite3_last_insert_rowid(db);
  return wantRow ? readBack(table, rowid) : Stored{Value(rowid), {}, {}};
}

Result<Stored> SqliteConnection::update(const std::string &table, const Pending &values,
                                        const Value &identity, bool, bool) {
  if (!values.empty()) {
    std::string sets;
    std::vector<Value> params;
    for (auto &[name, value] : values) {
      sets += (sets.empty() ? "" : ", ") + quoteIdent(name) + " = ?";
      params.push_back(value);
    }
    params.push_back(identity);
    VENTORA_TRY(run(db, "UPDATE " + quoteIdent(table) + " SET " + sets + " WHERE rowid = ?", params,
                    Phase::Write, &statements));
  }
  return readBack(table, identity.asInteger());
}

Status SqliteConnection::execute(const std::string &sql) {
  return exec(db, sql.c_str(), Phase::Write);
}

Status SqliteConnection::execute(const std::string &sql, const std::vector<Value> &params) {
  return run(db, sql, params, Phase::Write);
}

Stored SqliteConnection::readBack(const std::string &table, std::int64_t rowid) {
  Stored out;
  out.identity = Value(rowid);
  auto r = readRows(db,
                    std::string("SELECT rowid AS ") + HiddenRowid + ", * FROM " +
                        quoteIdent(table) + " WHERE rowid = ?",
                    {Value(rowid)}, true, false, &statements);
  if (r && !r->rows.empty()) {
    out.columns = std::move(r->columns);
    out.row = std::move(r->rows[0]);
  }
  return out;
}

Status SqliteConnection::checkHeld() {
  if (!db)
    return databaseClosed();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fileNotFound(path);
  if (st.st_dev != device || st.st_ino != inode)
    return makeError(errors::NotADatabase,
                     "The database file \"" + path +
                         "\" was replaced by another file while the program was using it.");
  if (st.st_size < length)
    return makeError(errors::NotADatabase, "The database file \"" + path +
                                               "\" was cut short while the program was using it.");
  length = st.st_size;
  return support::success();
}

Status SqliteConnection::checkWhole() {
  if (!db)
    return databaseClosed();
  auto verdict = readRows(db, "PRAGMA quick_check(1)", {}, false);
  if (!verdict) {
    Error e = verdict.error();
    if (e.number == errors::NotADatabase)
      e.message = "The database file \"" + path + "\" is damaged (" + e.message + ").";
    return e;
  }
  const std::string first = verdict->rows.empty() ? std::string() : verdict->rows[0].at(0).asText();
  if (first != "ok")
    return makeError(errors::NotADatabase,
                     "The database file \"" + path + "\" is damaged (" + first + ").");
  return support::success();
}

Status SqliteConnection::reopen() {
  close();
  schemaVersion_ = -1;
  columns_.clear();
  if (!key)
    return databaseClosed();
  // The path is copied: opening sets it again.
  const std::string where = path;
  if (auto st = openOn(*this, where, keyOfPassword(where, *key), true); !st) {
    close();
    return st;
  }
  // Opened again after a failure: a file left damaged is told now, not by a later read.
  return checkWhole();
}

Result<std::shared_ptr<SqliteConnection>> connect(const std::string &path, const KeyForHead &keyFor,
                                                  Access access, bool verifyKey, int lockWaitMs) {
  auto conn = std::make_shared<SqliteConnection>(access);
  conn->lockWaitMs = lockWaitMs;
  if (auto st = openOn(*conn, path, keyFor, verifyKey); !st) {
    conn->close();
    return st.error();
  }
  return conn;
}

} // namespace store::backend::sqlcipher
