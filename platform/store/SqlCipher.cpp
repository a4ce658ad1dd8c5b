// The encrypted-file backend over SQLCipher: keying, error numbers, snapshots and the
// read-only connection's checks.
#include "platform/store/Backend.h"
#include "platform/store/WalSync.h"

#include "platform/support/Utf8.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace store::backend::sqlcipher {

namespace {

// How long an operation waits inside SQLite for a lock that another connection takes only for a
// moment, in milliseconds.
constexpr int TransientLockMs = 10;

// SQLCipher 3.x defaults: PBKDF2-HMAC-SHA1, 64000 iterations, a 256-bit key, a 16-byte salt at
// the start of the file.
constexpr int KdfIterations = 64000;
constexpr int RawKeySize = 32;
constexpr int SaltSize = 16;

// The name under which a dynaset selects the rowid next to the table's columns.
constexpr const char *HiddenRowid = "__ventora_rowid__";

Error sqlError(sqlite3 *db, int rc, Phase phase) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int number = errors::Other;
  switch (rc & 0xff) {
  case SQLITE_BUSY:
    number = phase == Phase::Read ? errors::FileLocked : errors::RecordLocked;
    break;
  case SQLITE_LOCKED:
    number = errors::RecordLocked;
    break;
  case SQLITE_SCHEMA:
    number = errors::ChangedMeanwhile;
    break;
  case SQLITE_FULL:
    number = errors::DiskFull;
    break;
  case SQLITE_IOERR:
    number = errors::IoError;
    break;
  case SQLITE_CONSTRAINT:
    number = errors::Constraint;
    break;
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB:
    number = errors::NotADatabase;
    break;
  case SQLITE_READONLY:
    number = errors::ReadOnly;
    break;
  case SQLITE_AUTH: // only a read-only connection refuses statements
    number = errors::ReadOnly;
    message = "The SQL text would change the database; only statements that read are allowed.";
    break;
  case SQLITE_ERROR:
    // SQLite gives these only as message texts.
    if (startsWith(message, "no such table"))
      number = errors::NoSuchTable;
    else if (startsWith(message, "no such column") ||
             message.find(" has no column named ") != std::string::npos)
      number = errors::NoSuchColumn;
    else if (message.find("syntax error") != std::string::npos ||
             startsWith(message, "incomplete input") || startsWith(message, "unrecognized token"))
      number = errors::SyntaxError;
    break;
  default:
    break;
  }
  return makeError(number, std::move(message));
}

std::string toHex(const unsigned char *bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The key pragma value for a file with this salt: derived once per salt, then taken from the
// cache. The text contains the raw key and the salt so that SQLCipher runs no derivation.
Result<std::string> rawKeyFor(std::map<std::string, std::string> &cache,
                              const std::string &password, const unsigned char *salt) {
  std::string saltHex = toHex(salt, SaltSize);
  if (auto it = cache.find(saltHex); it != cache.end())
    return it->second;
  unsigned char raw[RawKeySize];
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), salt, SaltSize, KdfIterations,
                             RawKeySize, raw) != 1)
    return makeError(errors::Other, "The key of the database could not be derived.");
  std::string pragma = "x'" + toHex(raw, RawKeySize) + saltHex + "'";
  OPENSSL_cleanse(raw, sizeof raw);
  cache.emplace(saltHex, pragma);
  return pragma;
}

// One statement: finalized when it goes, or, when a connection keeps it for its next use,
// reset with its parameters cleared, so that it holds no read of the file in between.
class Statement {
public:
  Statement() = default;
  explicit Statement(sqlite3_stmt *s, bool kept = false) : s_(s), kept_(kept) {}
  Statement(Statement &&o) noexcept
      : s_(std::exchange(o.s_, nullptr)), kept_(std::exchange(o.kept_, false)) {}
  Statement &operator=(Statement &&o) noexcept {
    if (this != &o) {
      letGo();
      s_ = std::exchange(o.s_, nullptr);
      kept_ = std::exchange(o.kept_, false);
    }
    return *this;
  }
  ~Statement() { letGo(); }
  sqlite3_stmt *get() const { return s_; }
  // Hands the statement over to a cache, which keeps it from now on.
  void keptFromNowOn() { kept_ = true; }

private:
  void letGo() {
    if (kept_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    } else {
      sqlite3_finalize(s_);
    }
    s_ = nullptr;
  }

  sqlite3_stmt *s_ = nullptr;
  bool kept_ = false;
};

// The statements a connection writes every row with, prepared once per connection: preparing
// them again for each row would cost more than writing the row. SQLite prepares a kept
// statement again by itself when the schema has changed.
class StatementCache {
public:
  StatementCache() = default;
  StatementCache(const StatementCache &) = delete;
  StatementCache &operator=(const StatementCache &) = delete;
  ~StatementCache() { clear(); }

  sqlite3_stmt *find(const std::string &sql) const {
    auto it = kept_.find(sql);
    return it == kept_.end() ? nullptr : it->second;
  }
  void keep(const std::string &sql, sqlite3_stmt *s) {
    // The generated statements are few (a handful per table); a bound keeps a connection that
    // meets many tables from growing without end.
    if (kept_.size() >= 64)
      clear();
    kept_.emplace(sql, s);
  }
  void clear() {
    for (auto &[sql, s] : kept_)
      sqlite3_finalize(s);
    kept_.clear();
  }

private:
  std::map<std::string, sqlite3_stmt *> kept_;
};

bool onlyBlanksOrSemicolons(const char *p) {
  for (; p && *p; ++p)
    if (!(*p == ';' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
      return false;
  return true;
}

// Prepares `sql` and binds `params`; with a cache, the statement is kept for the next use.
Result<Statement> prepare(sqlite3 *db, const std::string &sql, const std::vector<Value> &params,
                          Phase phase, StatementCache *cache = nullptr) {
  sqlite3_stmt *raw = cache ? cache->find(sql) : nullptr;
  Statement stmt(raw, raw != nullptr);
  int rc;
  if (!raw) {
    const char *tail = nullptr;
    rc = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()) + 1, &raw, &tail);
    stmt = Statement(raw);
    if (rc != SQLITE_OK)
      return sqlError(db, rc, phase);
    if (!raw)
      return makeError(errors::SyntaxError, "The SQL text contains no statement.");
    if (!onlyBlanksOrSemicolons(tail))
      return makeError(errors::SyntaxError, "The SQL text must contain exactly one statement.");
    if (cache) {
      cache->keep(sql, raw);
      stmt.keptFromNowOn();
    }
  }
  int expected = sqlite3_bind_parameter_count(raw);
  if (expected != int(params.size()))
    return makeError(errors::Other, "The SQL text has " + std::to_string(expected) +
                                        " parameters but " + std::to_string(params.size()) +
                                        " values were given.");
  for (int i = 0; i < expected; ++i) {
    const Value &v = params[std::size_t(i)];
    if (v.isNull())
      rc = sqlite3_bind_null(raw, i + 1);
    else if (v.isInteger())
      rc = sqlite3_bind_int64(raw, i + 1, v.asInteger());
    else if (v.isReal())
      rc = sqlite3_bind_double(raw, i + 1, v.asDouble());
    else {
      std::string text = v.asText();
      rc = sqlite3_bind_text(raw, i + 1, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
      return sqlError(db, rc, phase);
  }
  return stmt;
}

Value columnValue(sqlite3_stmt *s, int i) {
  switch (sqlite3_column_type(s, i)) {
  case SQLITE_INTEGER:
    return Value(std::int64_t(sqlite3_column_int64(s, i)));
  case SQLITE_FLOAT:
    return Value(sqlite3_column_double(s, i));
  case SQLITE_NULL:
    return Value();
  default: {
    const char *p = static_cast<const char *>(sqlite3_column_blob(s, i));
    return Value(std::string(p ? p : "", std::size_t(sqlite3_column_bytes(s, i))));
  }
  }
}

// Whether an SQL text begins with a statement that reads: SELECT, WITH, VALUES or PRAGMA (the
// authorizer picks the pragmas). REINDEX, for one, passes both other checks when it finds
// nothing to do.
bool startsAReading(const std::string &sql) {
  return startsWithOneOf(sql, {"select", "with", "values", "pragma"});
}

Result<Rows> readRows(sqlite3 *db, const std::string &sql, const std::vector<Value> &params,
                      bool withRowid, bool onlyReading = false, StatementCache *cache = nullptr) {
  auto stmt = prepare(db, sql, params, Phase::Read, cache);
  if (!stmt)
    return stmt.error();
  sqlite3_stmt *s = stmt->get();
  if (onlyReading && (!sqlite3_stmt_readonly(s) || !startsAReading(sql)))
    return wouldWrite();
  Rows out;
  int first = withRowid ? 1 : 0;
  int n = sqlite3_column_count(s);
  for (int i = first; i < n; ++i)
    out.columns.emplace_back(sqlite3_column_name(s, i));
  for (;;) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE)
      break;
    if (rc != SQLITE_ROW)
      return sqlError(db, rc, Phase::Read);
    if (withRowid)
      out.identities.push_back(Value(std::int64_t(sqlite3_column_int64(s, 0))));
    std::vector<Value> row;
    row.reserve(std::size_t(n - first));
    for (int i = first; i < n; ++i)
      row.push_back(columnValue(s, i));
    out.rows.push_back(std::move(row));
  }
  return out;
}

Status run(sqlite3 *db, const std::string &sql, const std::vector<Value> &params, Phase phase,
           StatementCache *cache = nullptr) {
  auto stmt = prepare(db, sql, params, phase, cache);
  if (!stmt)
    return stmt.error();
  int rc;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE)
    return sqlError(db, rc, phase);
  return support::success();
}

Status exec(sqlite3 *db, const char *sql, Phase phase) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    return sqlError(db, rc, phase);
  return support::success();
}

// The columns of a table as the table declares them; NoSuchTable when there is none.
Result<std::vector<std::string>> declaredColumns(sqlite3 *db, const std::string &table,
                                                 StatementCache *cache = nullptr) {
  auto rows = readRows(db, "PRAGMA table_info(" + quoteIdent(table) + ")", {}, false, false, cache);
  if (!rows)
    return rows.error();
  if (rows->rows.empty())
    return makeError(errors::NoSuchTable, "no such table: " + table);
  std::vector<std::string> names;
  for (auto &row : rows->rows)
    names.push_back(row.at(1).asText());
  return names;
}

bool fileExists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void removeDatabaseFiles(const std::string &path) {
  for (const char *suffix : {"", "-wal", "-shm", "-journal"})
    ::unlink((path + suffix).c_str());
}

Error fileNotFound(const std::string &path) {
  return makeError(errors::FileNotFound, "The database file \"" + path + "\" does not exist.");
}

// A connection to one encrypted file.
class SqliteConnection final : public Connection {
public:
  explicit SqliteConnection(Access a) : Connection(a) {}
  ~SqliteConnection() override {
    close();
    OPENSSL_cleanse(keyText.data(), keyText.size());
  }

  sqlite3 *db = nullptr;
  StatementCache statements;
  std::string keyText;    // the value of the key pragma, for the syncer's checkpoints
  std::string path;       // the file as the program names it
  std::optional<Key> key; // opens the file again after a failure (see reopen)
  // The file the connection opened, and its length in bytes when last looked at: the length
  // only grows while the program writes, since nothing of ours ever shrinks the file.
  dev_t device = 0;
  ino_t inode = 0;
  off_t length = 0;

  bool isOpen() const override { return db != nullptr; }

  Status checkHeld() override;
  Status reopen() override;
  Status checkWhole() override;

  void close() override {
    if (!db)
      return;
    if (!sqlite3_get_autocommit(db))
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    statements.clear();
    sqlite3_close_v2(db);
    db = nullptr;
  }

  bool inTransaction() const override { return db && !sqlite3_get_autocommit(db); }

  Status beginWrite() override {
    if (sqlite3_get_autocommit(db))
      return run(db, "BEGIN IMMEDIATE", {}, Phase::Write, &statements);
    return support::success();
  }

  Status commit() override { return run(db, "COMMIT", {}, Phase::Write, &statements); }

  void rollback() override { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }

  // The write transaction already holds the lock of the whole file.
  Status lockTable(const std::string &) override { return support::success(); }

  std::string tableRef(const std::string &table) const override { return quoteIdent(table); }

  Result<Rows> query(const std::string &sql, const std::vector<Value> &params,
                     bool onlyReading) override {
    return readRows(db, sql, params, false, onlyReading);
  }

  // Read once per table while the schema stays as it is: every row written opens its table.
  Result<std::vector<std::string>> tableColumns(const std::string &table) override {
    auto version = readRows(db, "PRAGMA schema_version", {}, false, false, &statements);
    if (!version)
      return version.error();
    const std::int64_t now = version->rows.empty() ? -1 : version->rows[0].at(0).asInteger();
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

  Result<Rows> rowsForWriting(const std::string &tableToken, const std::string &rest,
                              const std::vector<Value> &params) override {
    return readRows(db,
                    std::string("SELECT rowid AS ") + HiddenRowid + ", * FROM " + tableToken + rest,
                    params, true);
  }

  // The commit stays the caller's: a local file gains nothing from doing it here.
  Result<Stored> insert(const std::string &table, const Pending &values, bool,
                        bool wantRow) override {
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
    if (auto st = run(db, sql, params, Phase::Write, &statements); !st)
      return st.error();
    const std::int64_t rowid = sqlite3_last_insert_rowid(db);
    return wantRow ? readBack(table, rowid) : Stored{Value(rowid), {}, {}};
  }

  Result<Stored> update(const std::string &table, const Pending &values, const Value &identity,
                        bool, bool) override {
    if (!values.empty()) {
      std::string sets;
      std::vector<Value> params;
      for (auto &[name, value] : values) {
        sets += (sets.empty() ? "" : ", ") + quoteIdent(name) + " = ?";
        params.push_back(value);
      }
      params.push_back(identity);
      if (auto st = run(db, "UPDATE " + quoteIdent(table) + " SET " + sets + " WHERE rowid = ?",
                        params, Phase::Write, &statements);
          !st)
        return st.error();
    }
    return readBack(table, identity.asInteger());
  }

  Status execute(const std::string &sql) override { return exec(db, sql.c_str(), Phase::Write); }

  Status execute(const std::string &sql, const std::vector<Value> &params) override {
    return run(db, sql, params, Phase::Write);
  }

private:
  // The row as the table stored it; an empty row when it cannot be read back.
  Stored readBack(const std::string &table, std::int64_t rowid) {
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

  std::int64_t schemaVersion_ = -1;
  std::vector<std::pair<std::string, std::vector<std::string>>> columns_;
};

// Pragmas that only read, and those of them that may name a table or a count in parentheses.
bool readingPragma(const char *name, const char *argument) {
  static const char *const plain[] = {
      "user_version",   "schema_version", "application_id",  "page_count",     "page_size",
      "freelist_count", "encoding",       "database_list",   "collation_list", "compile_options",
      "data_version",   "cipher_version", "integrity_check", "quick_check",    "foreign_key_check"};
  static const char *const withArgument[] = {"table_info",  "index_info",       "index_list",
                                             "index_xinfo", "foreign_key_list", "integrity_check",
                                             "quick_check", "foreign_key_check"};
  if (!name)
    return false;
  auto listed = [&](const auto &names) {
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char *p) { return sameName(name, p); });
  };
  return argument ? listed(withArgument) : listed(plain);
}

// The authorizer of a read-only connection: reading, and nothing else, whatever the SQL text
// says (writes, schema changes, attaching files, and pragmas that rekey the file,
// switch its journal or change its header).
int onlyReads(void *, int action, const char *a, const char *b, const char *, const char *) {
  switch (action) {
  case SQLITE_SELECT:
  case SQLITE_READ:
  case SQLITE_FUNCTION:
  case SQLITE_RECURSIVE:
    return SQLITE_OK;
  case SQLITE_PRAGMA:
    return readingPragma(a, b) ? SQLITE_OK : SQLITE_DENY;
  case SQLITE_TRANSACTION:
    // The snapshot's own read transaction; a text that a person gives never starts with BEGIN,
    // COMMIT or ROLLBACK (only reading statements are run), and what runs inside one is still
    // checked here statement by statement.
    return SQLITE_OK;
  default:
    return SQLITE_DENY;
  }
}

bool writableHere(const std::string &path) {
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  if (folder.empty())
    folder = ".";
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
    return false;
  return ::access(path.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0;
}

std::string fileUri(const std::string &path) {
  std::string out = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static const char digits[] = "0123456789abcdef";
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

bool nonEmptyFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

int compareFolded(void *, int n1, const void *p1, int n2, const void *p2) {
  const std::string a = utf8::fold(std::string_view(static_cast<const char *>(p1), size_t(n1)));
  const std::string b = utf8::fold(std::string_view(static_cast<const char *>(p2), size_t(n2)));
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Reads the first bytes of the file through the connection's own handle. Another handle of
// ours on the file would, once closed, drop every lock this process holds on it (POSIX locks
// belong to the process, not to the handle): a reader in another process could then take the
// exclusive lock, write the WAL back and delete it from under a connection this program keeps
// open, and every later write of the program would go to a deleted file.
Result<int> readHead(sqlite3 *db, unsigned char *buffer, int size) {
  sqlite3_file *file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods)
    return makeError(errors::Other, "The database file cannot be read.");
  sqlite3_int64 length = 0;
  if (file->pMethods->xFileSize(file, &length) != SQLITE_OK)
    return makeError(errors::IoError, "The size of the database file cannot be read.");
  const int wanted = int(std::min<sqlite3_int64>(size, length));
  if (wanted > 0 && file->pMethods->xRead(file, buffer, wanted, 0) != SQLITE_OK)
    return makeError(errors::IoError, "The database file cannot be read.");
  return wanted;
}

// The text of the key pragma for a file, from its first bytes (and how many there are).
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

// How a connection makes its commits durable. In WAL mode a commit returns once its frames are
// written to the log, which a crash of the program can no longer lose, and the log is synced
// right after by the syncer thread (see WalSync.h); waiting for the disk at each commit would
// hold up the year's next phase by a disk sync per row. Any other journal is synced at every
// commit.
Status chooseDurability(SqliteConnection &conn, Access access) {
  sqlite3 *db = conn.db;
  if (access == Access::ReadOnly)
    return exec(db, "PRAGMA synchronous=FULL", Phase::Read);
  auto mode = readRows(db, "PRAGMA journal_mode", {}, false);
  if (!mode)
    return mode.error();
  if (mode->rows.empty() || !sameName(mode->rows[0].at(0).asText(), "wal"))
    return exec(db, "PRAGMA synchronous=FULL", Phase::Read);
  if (auto st = exec(db, "PRAGMA synchronous=NORMAL", Phase::Read); !st)
    return st;
  sqlite3_wal_hook(db, afterCommit, &conn);
  return support::success();
}

using KeyForHead = std::function<Result<std::string>(const unsigned char *head, int length)>;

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
  // from counting as a locked file. A lock that is really held still shows at once: the
  // program's own back-off and its questions handle that.
  sqlite3_busy_timeout(conn->db, TransientLockMs);
  // Logins and versions are compared without regard to letter case in every script, not only
  // in ASCII as SQLite's own NOCASE does; the columns that hold them use this collation.
  sqlite3_create_collation_v2(conn->db, "NOCASE", SQLITE_UTF8, nullptr, compareFolded, nullptr);
  unsigned char head[SaltSize] = {};
  auto length = readHead(conn->db, head, SaltSize);
  if (!length)
    return length.error();
  auto keyPragma = keyFor(head, *length);
  if (!keyPragma)
    return keyPragma.error();
  std::string pragma = "PRAGMA key = \"" + *keyPragma + "\"";
  if (auto st = exec(conn->db, pragma.c_str(), Phase::Read); !st)
    return st.error();
  if (verifyKey) {
    // A wrong key shows only at the first read of the file.
    auto rows = readRows(conn->db, "SELECT count(*) FROM sqlite_master", {}, false);
    if (!rows) {
      // A page that does not decrypt reads as "not a database"; a file that decrypts but is
      // damaged (cut short, overwritten) reads as "malformed" and stays a damaged database.
      Error e = rows.error();
      if ((sqlite3_errcode(conn->db) & 0xff) == SQLITE_NOTADB)
        e.number = errors::WrongKey;
      return e;
    }
  }
  conn->keyText = *keyPragma;
  if (auto st = chooseDurability(*conn, access); !st)
    return st.error();
  if (access == Access::ReadOnly) {
    if (auto st = exec(conn->db, "PRAGMA query_only=1", Phase::Read); !st)
      return st.error();
    sqlite3_set_authorizer(conn->db, onlyReads, nullptr);
  }
  return support::success();
}

Result<std::shared_ptr<SqliteConnection>> connect(const std::string &path, const KeyForHead &keyFor,
                                                  Access access, bool verifyKey) {
  auto conn = std::make_shared<SqliteConnection>(access);
  if (auto st = openOn(*conn, path, keyFor, verifyKey); !st) {
    conn->close();
    return st.error();
  }
  return conn;
}

// The salt heads the file. Files too short to hold one, and plain SQLite files, are known not
// to be encrypted databases; any other file that does not decrypt is reported as a wrong key,
// since the two cannot be told apart.
KeyForHead keyOfPassword(const std::string &path, const Key &key) {
  return [&path, &key](const unsigned char *salt, int length) -> Result<std::string> {
    if (length != SaltSize)
      return makeError(errors::NotADatabase,
                       "The file \"" + path + "\" is not a database (it is too short).");
    if (std::memcmp(salt, "SQLite format 3", 16) == 0)
      return makeError(errors::NotADatabase,
                       "The file \"" + path + "\" is not an encrypted database.");
    return rawKeyFor(KeyAccess::rawKeys(key), key.password(), salt);
  };
}

// One stat of the path: cheap enough to run before every operation of a kept connection.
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

} // namespace

Result<std::shared_ptr<Connection>> Open(const std::string &path, const Key &key, Access access) {
  auto conn = connect(path, keyOfPassword(path, key), access, true);
  if (!conn)
    return conn.error();
  (*conn)->key.emplace(key);
  return std::shared_ptr<Connection>(std::move(*conn));
}

Result<std::shared_ptr<Connection>> OpenSnapshot(const std::string &path, const Key &key) {
  auto db = Open(path, key, Access::ReadOnly);
  if (!db)
    return db;
  sqlite3 *handle = static_cast<SqliteConnection &>(**db).db;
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
  if (auto st = exec(handle, "BEGIN", Phase::Read); !st)
    return st.error();
  // The snapshot starts with the first read.
  if (auto rows = readRows(handle, "SELECT count(*) FROM sqlite_master", {}, false); !rows)
    return rows.error();
  return db;
}

Result<std::shared_ptr<Connection>> Create(const std::string &path, const Key &key) {
  // O_EXCL makes "fails when the file exists" hold against a concurrent creator as well.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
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
