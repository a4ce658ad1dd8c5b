// The database store over SQLCipher: keying, error numbers, snapshots and dynasets.
#include "store/Store.h"

#include "support/Number.h"
#include "support/Utf8.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace store {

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

// Whether a lock conflict means "the file is busy" (opening, reading) or "a record is locked"
// (taking the write lock, writing).
enum class Phase { Read, Write };

Error makeError(int number, std::string message) {
  return Error{number, std::move(message)};
}

bool startsWith(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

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

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool sameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string quoteIdent(const std::string &name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"')
      out += '"';
  }
  return out + "\"";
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

// One statement, finalized when it goes.
class Statement {
public:
  Statement() = default;
  explicit Statement(sqlite3_stmt *s) : s_(s) {}
  Statement(Statement &&o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Statement &operator=(Statement &&o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Statement() { sqlite3_finalize(s_); }
  sqlite3_stmt *get() const { return s_; }

private:
  sqlite3_stmt *s_ = nullptr;
};

bool onlyBlanksOrSemicolons(const char *p) {
  for (; p && *p; ++p)
    if (!(*p == ';' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
      return false;
  return true;
}

Result<Statement> prepare(sqlite3 *db, const std::string &sql, const std::vector<Value> &params,
                          Phase phase) {
  sqlite3_stmt *raw = nullptr;
  const char *tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()) + 1, &raw, &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK)
    return sqlError(db, rc, phase);
  if (!raw)
    return makeError(errors::SyntaxError, "The SQL text contains no statement.");
  if (!onlyBlanksOrSemicolons(tail))
    return makeError(errors::SyntaxError, "The SQL text must contain exactly one statement.");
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

// The rows of a query; with a rowid, the first result column is the rowid and is kept apart.
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  std::vector<std::int64_t> rowids;
};

// Whether an SQL text begins with a statement that reads: SELECT, WITH, VALUES or PRAGMA (the
// authorizer picks the pragmas). REINDEX, for one, passes both other checks when it finds
// nothing to do.
bool startsAReading(const std::string &sql) {
  std::size_t i = sql.find_first_not_of(" \t\r\n(");
  if (i == std::string::npos)
    return false;
  std::size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j])))
    ++j;
  const std::string word = sql.substr(i, j - i);
  for (const char *w : {"select", "with", "values", "pragma"})
    if (sameName(word, w))
      return true;
  return false;
}

Error wouldWrite() {
  return makeError(
      errors::ReadOnly,
      "The SQL text would change the database; only statements that read are allowed.");
}

Result<Rows> readRows(sqlite3 *db, const std::string &sql, const std::vector<Value> &params,
                      bool withRowid, bool onlyReading = false) {
  auto stmt = prepare(db, sql, params, Phase::Read);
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
      out.rowids.push_back(sqlite3_column_int64(s, 0));
    std::vector<Value> row;
    row.reserve(std::size_t(n - first));
    for (int i = first; i < n; ++i)
      row.push_back(columnValue(s, i));
    out.rows.push_back(std::move(row));
  }
  return out;
}

Status run(sqlite3 *db, const std::string &sql, const std::vector<Value> &params, Phase phase) {
  auto stmt = prepare(db, sql, params, phase);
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
Result<std::vector<std::string>> tableColumns(sqlite3 *db, const std::string &table) {
  auto rows = readRows(db, "PRAGMA table_info(" + quoteIdent(table) + ")", {}, false);
  if (!rows)
    return rows.error();
  if (rows->rows.empty())
    return makeError(errors::NoSuchTable, "no such table: " + table);
  std::vector<std::string> names;
  for (auto &row : rows->rows)
    names.push_back(row.at(1).asText());
  return names;
}

// "select * from <table> <rest>", split into the table token as written, its name, and the rest.
struct SelectStar {
  std::string tableToken;
  std::string table;
  std::string rest;
};

std::optional<SelectStar> parseSelectStar(const std::string &sql) {
  std::size_t i = 0;
  auto blanks = [&] {
    std::size_t from = i;
    while (i < sql.size() && sql[i] != '\0' && std::strchr(" \t\r\n", sql[i]))
      ++i;
    return i > from;
  };
  auto word = [&](const char *w) {
    std::size_t n = std::strlen(w);
    if (i + n > sql.size() || !sameName(sql.substr(i, n), w))
      return false;
    i += n;
    return true;
  };
  blanks();
  if (!word("select"))
    return std::nullopt;
  blanks();
  if (!word("*"))
    return std::nullopt;
  blanks();
  if (!word("from") || !blanks() || i >= sql.size())
    return std::nullopt;
  SelectStar out;
  std::size_t start = i;
  char open = sql[i];
  char close = open == '[' ? ']' : open;
  if (open == '"' || open == '`' || open == '[') {
    ++i;
    for (;;) {
      if (i >= sql.size())
        return std::nullopt;
      if (sql[i] == close) {
        if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
          out.table += close;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      out.table += sql[i++];
    }
  } else {
    while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' ||
                              static_cast<unsigned char>(sql[i]) >= 0x80))
      out.table += sql[i++];
  }
  if (out.table.empty())
    return std::nullopt;
  out.tableToken = sql.substr(start, i - start);
  out.rest = sql.substr(i);
  return out;
}

// A number at the start of a text: blanks, a sign, digits with an optional '.' fraction and an
// optional exponent. Returns the span of the number (empty when there is none) and whether it
// has neither fraction nor exponent.
struct NumberSpan {
  const char *begin = nullptr;
  const char *end = nullptr;
  bool integral = true;
};

NumberSpan leadingNumber(const std::string &text) {
  const char *p = text.data();
  const char *e = p + text.size();
  while (p < e && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
    ++p;
  NumberSpan span;
  span.begin = p;
  if (p < e && (*p == '+' || *p == '-'))
    ++p;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const char *digits = p;
  while (p < e && isDigit(*p))
    ++p;
  bool any = p > digits;
  if (p < e && *p == '.') {
    const char *q = p + 1;
    while (q < e && isDigit(*q))
      ++q;
    if (any || q > p + 1) {
      any = true;
      span.integral = false;
      p = q;
    }
  }
  if (!any)
    return NumberSpan{};
  if (p < e && (*p == 'e' || *p == 'E')) {
    const char *q = p + 1;
    if (q < e && (*q == '+' || *q == '-'))
      ++q;
    const char *expDigits = q;
    while (q < e && isDigit(*q))
      ++q;
    if (q > expDigits) {
      span.integral = false;
      p = q;
    }
  }
  span.end = p;
  return span;
}

std::int64_t truncateToInteger(double d) {
  if (std::isnan(d))
    return 0;
  if (d >= 9223372036854775807.0)
    return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(d);
}

// The %.15g form when it reads back as the same number, else the %.17g form; to_chars ignores
// the locale, unlike printf.
std::string shortestText(double d) {
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15).ptr;
  double back = 0;
  if (std::isfinite(d) &&
      (std::from_chars(buf, end, back, std::chars_format::general).ec != std::errc() || back != d))
    end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17).ptr;
  return std::string(buf, end);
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

} // namespace

// ---------------------------------------------------------------------------------------------
// Value

std::string Value::asText() const {
  switch (v_.index()) {
  case 1: {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, std::get<1>(v_)).ptr);
  }
  case 2:
    return shortestText(std::get<2>(v_));
  case 3:
    return std::get<3>(v_);
  default:
    return {};
  }
}

double Value::asDouble() const {
  switch (v_.index()) {
  case 1:
    return double(std::get<1>(v_));
  case 2:
    return std::get<2>(v_);
  case 3: {
    double d = 0; // read as the engine reads the same text
    support::ReadLeadingNumber(std::get<3>(v_), d);
    return d;
  }
  default:
    return 0;
  }
}

std::int64_t Value::asInteger() const {
  switch (v_.index()) {
  case 1:
    return std::get<1>(v_);
  case 2:
    return truncateToInteger(std::get<2>(v_));
  case 3: {
    NumberSpan span = leadingNumber(std::get<3>(v_));
    if (span.begin != span.end && span.integral) {
      const char *b = span.begin + (*span.begin == '+' ? 1 : 0);
      std::int64_t v = 0; // exact beyond 2^53
      if (std::from_chars(b, span.end, v).ec == std::errc())
        return v;
    }
    return truncateToInteger(asDouble());
  }
  default:
    return 0;
  }
}

bool Value::asFlag() const {
  // Other databases store true as -1: any number but 0 is true.
  if (isInteger())
    return std::get<1>(v_) != 0;
  if (isReal())
    return std::get<2>(v_) != 0;
  if (isText())
    return sameName(std::get<3>(v_), "true");
  return false;
}

// ---------------------------------------------------------------------------------------------
// The connection, shared by a database and its dynasets. Closing the database closes it; a
// dynaset that outlives that then reports the database as closed.

namespace {

struct Connection {
  sqlite3 *db = nullptr;
  Access access = Access::ReadWrite;
  // Dynasets of this connection that count on its write transaction; the last one to let go
  // ends a transaction that is still open.
  int lockHolders = 0;

  ~Connection() { close(); }

  void close() {
    if (!db)
      return;
    if (!sqlite3_get_autocommit(db))
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    db = nullptr;
  }
};

Error databaseClosed() {
  return makeError(errors::Other, "The database is closed.");
}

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
using KeyForHead = std::function<Result<std::string>(const unsigned char *head, int length)>;

// Opens the file and applies the settings of every connection.
Result<std::shared_ptr<Connection>> connect(const std::string &path, const KeyForHead &keyFor,
                                            Access access, bool verifyKey) {
  if (!fileExists(path))
    return fileNotFound(path);
  auto conn = std::make_shared<Connection>();
  conn->access = access;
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
      Error e = rows.error();
      if (e.number == errors::NotADatabase)
        e.number = errors::WrongKey;
      return e;
    }
  }
  if (auto st = exec(conn->db, "PRAGMA synchronous=FULL", Phase::Read); !st)
    return st.error();
  if (access == Access::ReadOnly) {
    if (auto st = exec(conn->db, "PRAGMA query_only=1", Phase::Read); !st)
      return st.error();
    sqlite3_set_authorizer(conn->db, onlyReads, nullptr);
  }
  return conn;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Recordset

struct Recordset::Impl {
  RecordsetType type = RecordsetType::Snapshot;
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  std::vector<std::int64_t> rowids; // dynaset rows only
  std::size_t pos = 0;

  // Dynaset only.
  std::shared_ptr<Connection> conn;
  std::string table;                     // the table's name, unquoted
  std::vector<std::string> tableColumns; // as the table declares them
  bool loaded = true;                    // a dynaset on a table reads its rows when first asked
  std::optional<Error> loadError;
  bool holdsLock = false;
  enum class Mode { None, Adding, Editing } mode = Mode::None;
  std::vector<std::pair<std::string, Value>> pending; // canonical column name -> new value

  bool writable() const {
    return type == RecordsetType::Dynaset && conn && conn->access == Access::ReadWrite;
  }

  std::string rowSql() const {
    return std::string("SELECT rowid AS ") + HiddenRowid + ", * FROM " + quoteIdent(table);
  }

  void ensureLoaded() {
    if (loaded)
      return;
    loaded = true;
    if (!conn || !conn->db) {
      loadError = databaseClosed();
      return;
    }
    auto r = readRows(conn->db, rowSql(), {}, true);
    if (!r) {
      loadError = r.error();
      return;
    }
    columns = std::move(r->columns);
    rows = std::move(r->rows);
    rowids = std::move(r->rowids);
    pos = 0;
  }

  // Takes the connection's write lock unless its transaction is already open.
  Status acquire() {
    if (!conn || !conn->db)
      return databaseClosed();
    if (sqlite3_get_autocommit(conn->db))
      if (auto st = exec(conn->db, "BEGIN IMMEDIATE", Phase::Write); !st)
        return st;
    if (!holdsLock) {
      holdsLock = true;
      ++conn->lockHolders;
    }
    return support::success();
  }

  void release() {
    if (!holdsLock)
      return;
    holdsLock = false;
    if (conn && --conn->lockHolders == 0 && conn->db && !sqlite3_get_autocommit(conn->db))
      sqlite3_exec(conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  // Reads a row back after a write, so that the recordset shows what the table stored.
  void refreshRow(std::int64_t rowid, bool append) {
    if (!loaded || loadError)
      return;
    auto r = readRows(conn->db, rowSql() + " WHERE rowid = ?", {Value(rowid)}, true);
    if (!r || r->rows.empty())
      return;
    // The rows of an SQL dynaset may be in the table's column order: map by name.
    std::vector<Value> row(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c)
      for (std::size_t k = 0; k < r->columns.size(); ++k)
        if (sameName(columns[c], r->columns[k])) {
          row[c] = r->rows[0][k];
          break;
        }
    if (append) {
      rows.push_back(std::move(row));
      rowids.push_back(rowid);
    } else {
      for (std::size_t i = 0; i < rowids.size(); ++i)
        if (rowids[i] == rowid)
          rows[i] = row;
    }
  }

  void cancelEdit() {
    mode = Mode::None;
    pending.clear();
  }
};

Recordset::Recordset(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Recordset::Recordset(Recordset &&) noexcept = default;
Recordset &Recordset::operator=(Recordset &&other) noexcept {
  if (this != &other) {
    Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Recordset::~Recordset() {
  Close();
}

bool Recordset::Eof() const {
  if (!impl_)
    return true;
  impl_->ensureLoaded();
  return impl_->pos >= impl_->rows.size();
}

void Recordset::MoveFirst() {
  if (!impl_)
    return;
  impl_->ensureLoaded();
  impl_->cancelEdit();
  impl_->pos = 0;
}

void Recordset::MoveNext() {
  if (!impl_)
    return;
  impl_->ensureLoaded();
  impl_->cancelEdit();
  if (impl_->pos < impl_->rows.size())
    ++impl_->pos;
}

void Recordset::MoveLast() {
  if (!impl_)
    return;
  impl_->ensureLoaded();
  impl_->cancelEdit();
  impl_->pos = impl_->rows.empty() ? 0 : impl_->rows.size() - 1;
}

int Recordset::RecordCount() const {
  if (!impl_)
    return 0;
  impl_->ensureLoaded();
  return int(impl_->rows.size());
}

Result<Value> Recordset::Field(const std::string &column) const {
  if (!impl_)
    return makeError(errors::NoCurrentRecord, "The recordset is closed.");
  impl_->ensureLoaded();
  if (impl_->loadError)
    return *impl_->loadError;
  const auto &cols = impl_->columns;
  auto it = std::find_if(cols.begin(), cols.end(),
                         [&](const std::string &c) { return sameName(c, column); });
  if (it == cols.end())
    return makeError(errors::NoSuchColumn, "no such column: " + column);
  if (impl_->pos >= impl_->rows.size())
    return makeError(errors::NoCurrentRecord, "There is no current record.");
  return impl_->rows[impl_->pos][std::size_t(it - cols.begin())];
}

std::vector<std::string> Recordset::Columns() const {
  if (!impl_)
    return {};
  if (!impl_->loaded)
    return impl_->tableColumns;
  return impl_->columns;
}

namespace {
Error notWritable() {
  return makeError(errors::ReadOnly, "The recordset or its database cannot be changed.");
}
Error noEdit() {
  return makeError(errors::Other, "There is no new or changed row: call AddNew or Edit first.");
}
} // namespace

Status Recordset::AddNew() {
  if (!impl_ || !impl_->writable())
    return notWritable();
  if (auto st = impl_->acquire(); !st)
    return st;
  impl_->cancelEdit();
  impl_->mode = Impl::Mode::Adding;
  return support::success();
}

Status Recordset::Edit() {
  if (!impl_ || !impl_->writable())
    return notWritable();
  impl_->ensureLoaded();
  if (impl_->loadError)
    return *impl_->loadError;
  if (impl_->pos >= impl_->rows.size())
    return makeError(errors::NoCurrentRecord, "There is no current record.");
  if (auto st = impl_->acquire(); !st)
    return st;
  impl_->cancelEdit();
  impl_->mode = Impl::Mode::Editing;
  return support::success();
}

Status Recordset::SetField(const std::string &column, const Value &value) {
  if (!impl_ || !impl_->writable())
    return notWritable();
  if (impl_->mode == Impl::Mode::None)
    return noEdit();
  const auto &cols = impl_->tableColumns;
  auto it = std::find_if(cols.begin(), cols.end(),
                         [&](const std::string &c) { return sameName(c, column); });
  if (it == cols.end())
    return makeError(errors::NoSuchColumn, "no such column: " + column);
  auto &pending = impl_->pending;
  auto p = std::find_if(pending.begin(), pending.end(), [&](auto &e) { return e.first == *it; });
  if (p != pending.end())
    p->second = value;
  else
    pending.emplace_back(*it, value);
  return support::success();
}

namespace {
std::function<void(WritePoint)> writeHook;
void reach(WritePoint point) {
  if (writeHook)
    writeHook(point);
}
} // namespace

void SetWriteHook(std::function<void(WritePoint)> hook) {
  writeHook = std::move(hook);
}

Status Recordset::Update() {
  if (!impl_ || !impl_->writable())
    return notWritable();
  Impl &m = *impl_;
  if (m.mode == Impl::Mode::None)
    return noEdit();
  if (auto st = m.acquire(); !st)
    return st;
  sqlite3 *db = m.conn->db;
  std::vector<Value> params;
  std::string sql;
  std::int64_t rowid = 0;
  if (m.mode == Impl::Mode::Adding) {
    if (m.pending.empty()) {
      sql = "INSERT INTO " + quoteIdent(m.table) + " DEFAULT VALUES";
    } else {
      std::string names, marks;
      for (auto &[name, value] : m.pending) {
        names += (names.empty() ? "" : ", ") + quoteIdent(name);
        marks += marks.empty() ? "?" : ", ?";
        params.push_back(value);
      }
      sql = "INSERT INTO " + quoteIdent(m.table) + " (" + names + ") VALUES (" + marks + ")";
    }
  } else {
    rowid = m.rowids.at(m.pos);
    if (!m.pending.empty()) {
      std::string sets;
      for (auto &[name, value] : m.pending) {
        sets += (sets.empty() ? "" : ", ") + quoteIdent(name) + " = ?";
        params.push_back(value);
      }
      params.emplace_back(rowid);
      sql = "UPDATE " + quoteIdent(m.table) + " SET " + sets + " WHERE rowid = ?";
    }
  }
  reach(WritePoint::BeforeStatement);
  if (!sql.empty())
    if (auto st = run(db, sql, params, Phase::Write); !st)
      return st; // the row stays pending and the transaction open: fix and retry, or Close
  if (m.mode == Impl::Mode::Adding)
    rowid = sqlite3_last_insert_rowid(db);
  reach(WritePoint::BeforeCommit);
  // The commit makes the row durable (WAL with synchronous FULL); the next AddNew or Edit takes
  // the write lock again.
  if (!sqlite3_get_autocommit(db))
    if (auto st = exec(db, "COMMIT", Phase::Write); !st)
      return st;
  reach(WritePoint::AfterCommit);
  bool appended = m.mode == Impl::Mode::Adding;
  m.cancelEdit();
  m.refreshRow(rowid, appended);
  return support::success();
}

void Recordset::Rollback() {
  if (impl_)
    impl_->release();
}

void Recordset::Close() {
  if (!impl_)
    return;
  impl_->cancelEdit();
  impl_->release();
  impl_->conn.reset();
  impl_->rows.clear();
  impl_->rowids.clear();
  impl_->pos = 0;
  impl_->loaded = true;
}

// ---------------------------------------------------------------------------------------------
// Database

struct Database::Impl {
  std::shared_ptr<Connection> conn;
};

Database::Database(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::Database(Database &&) noexcept = default;
Database &Database::operator=(Database &&other) noexcept {
  if (this != &other) {
    Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Database::~Database() {
  Close();
}

void Database::Close() {
  if (impl_ && impl_->conn)
    impl_->conn->close();
  impl_.reset();
}

Result<Database> Database::Open(const std::string &path, const Key &key, Access access) {
  // The salt heads the file. Files too short to hold one, and plain SQLite files, are known not
  // to be encrypted databases; any other file that does not decrypt is reported as a wrong key,
  // since the two cannot be told apart.
  auto keyFor = [&](const unsigned char *salt, int length) -> Result<std::string> {
    if (length != SaltSize)
      return makeError(errors::NotADatabase,
                       "The file \"" + path + "\" is not a database (it is too short).");
    if (std::memcmp(salt, "SQLite format 3", 16) == 0)
      return makeError(errors::NotADatabase,
                       "The file \"" + path + "\" is not an encrypted database.");
    return rawKeyFor(key.rawKeys_, key.password_, salt);
  };
  auto conn = connect(path, keyFor, access, true);
  if (!conn)
    return conn.error();
  return Database(std::make_shared<Impl>(Impl{std::move(*conn)}));
}

Result<Database> Database::OpenSnapshot(const std::string &path, const Key &key) {
  auto db = Open(path, key, Access::ReadOnly);
  if (!db)
    return db;
  sqlite3 *handle = db->impl_->conn->db;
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

Result<Database> Database::Create(const std::string &path, const Key &key) {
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
  auto fail = [&](Error e) -> Result<Database> {
    removeDatabaseFiles(path);
    return e;
  };
  auto pragma = rawKeyFor(key.rawKeys_, key.password_, salt);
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
  return Database(std::make_shared<Impl>(Impl{std::move(*conn)}));
}

Result<Recordset> Database::OpenRecordset(const Source &source, RecordsetType type) {
  if (!impl_ || !impl_->conn || !impl_->conn->db)
    return databaseClosed();
  auto &conn = impl_->conn;
  sqlite3 *db = conn->db;
  auto impl = std::make_unique<Recordset::Impl>();
  impl->type = type;

  if (type == RecordsetType::Snapshot) {
    const bool onlyReading = conn->access == Access::ReadOnly;
    auto rows = source.isSql ? readRows(db, source.text, source.params, false, onlyReading)
                             : readRows(db, "SELECT * FROM " + quoteIdent(source.text), {}, false);
    if (!rows)
      return rows.error();
    impl->columns = std::move(rows->columns);
    impl->rows = std::move(rows->rows);
    return Recordset(std::move(impl));
  }

  std::optional<SelectStar> select;
  if (source.isSql) {
    select = parseSelectStar(source.text);
    if (!select)
      return makeError(errors::SyntaxError,
                       "A dynaset needs an SQL text of the form \"select * from <table> ...\".");
    impl->table = select->table;
  } else {
    impl->table = source.text;
  }
  impl->conn = conn;
  // A read-only database gives a dynaset that reads but takes no lock.
  if (conn->access == Access::ReadWrite)
    if (auto st = impl->acquire(); !st)
      return st.error();
  // From here the recordset's destructor lets go of the lock when the opening fails.
  Recordset rs(std::move(impl));
  Recordset::Impl &m = *rs.impl_;
  auto cols = tableColumns(db, m.table);
  if (!cols)
    return cols.error();
  m.tableColumns = std::move(*cols);
  if (!select) {
    m.loaded = false;
    m.columns = m.tableColumns;
    return rs;
  }
  std::string sql = std::string("SELECT rowid AS ") + HiddenRowid + ", * FROM " +
                    select->tableToken + select->rest;
  auto rows = readRows(db, sql, source.params, true);
  if (!rows)
    return rows.error();
  m.columns = std::move(rows->columns);
  m.rows = std::move(rows->rows);
  m.rowids = std::move(rows->rowids);
  return rs;
}

namespace {
// Runs a write; under a dynaset of the same connection, whose transaction it then joined, it
// commits at once as it would without the dynaset, and takes the lock back for the dynaset.
template <typename Write> Status writeNow(Connection &conn, Write write) {
  bool underDynaset = conn.lockHolders > 0 && !sqlite3_get_autocommit(conn.db);
  Status st = write();
  if (underDynaset && !sqlite3_get_autocommit(conn.db)) {
    Status committed = exec(conn.db, "COMMIT", Phase::Write);
    sqlite3_exec(conn.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (st && !committed)
      return committed;
  }
  return st;
}
} // namespace

Status Database::Execute(const std::string &sql) {
  if (!impl_ || !impl_->conn || !impl_->conn->db)
    return databaseClosed();
  if (impl_->conn->access == Access::ReadOnly)
    return wouldWrite();
  Connection &conn = *impl_->conn;
  return writeNow(conn, [&] { return exec(conn.db, sql.c_str(), Phase::Write); });
}

Status Database::Execute(const std::string &sql, const std::vector<Value> &params) {
  if (!impl_ || !impl_->conn || !impl_->conn->db)
    return databaseClosed();
  if (impl_->conn->access == Access::ReadOnly)
    return wouldWrite();
  Connection &conn = *impl_->conn;
  return writeNow(conn, [&] { return run(conn.db, sql, params, Phase::Write); });
}

bool Database::InTransaction() const {
  return impl_ && impl_->conn && impl_->conn->db && !sqlite3_get_autocommit(impl_->conn->db);
}

} // namespace store
