// What a database backend offers the shared recordset logic: one connection with its
// transactions, reads and single-row writes. Internal to the store.
#pragma once

#include "platform/store/Store.h"

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace store::backend {

inline Error makeError(int number, std::string message) {
  return Error::store(number, std::move(message));
}

inline char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Names of tables and columns compare without regard to ASCII letter case.
inline bool sameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i]))
      return false;
  return true;
}

// Whether an SQL text begins (after blanks and opening brackets) with one of `words`, the
// statements a backend counts as reading.
inline bool startsWithOneOf(const std::string &sql, std::initializer_list<const char *> words) {
  std::size_t i = sql.find_first_not_of(" \t\r\n(");
  if (i == std::string::npos)
    return false;
  std::size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j])))
    ++j;
  const std::string word = sql.substr(i, j - i);
  for (const char *w : words)
    if (sameName(word, w))
      return true;
  return false;
}

inline bool startsWith(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

inline std::string quoteIdent(const std::string &name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"')
      out += '"';
  }
  return out + "\"";
}

inline Error databaseClosed() {
  return makeError(errors::Other, "The database is closed.");
}

inline Error wouldWrite() {
  return makeError(
      errors::ReadOnly,
      "The SQL text would change the database; only statements that read are allowed.");
}

// Whether a lock conflict means "the file is busy" (opening, reading) or "a record is locked"
// (taking the write lock, writing).
enum class Phase { Read, Write };

// The rows of a query. For a dynaset each row also carries the backend's identity of the row,
// by which it is changed later.
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  std::vector<Value> identities;
};

// A row as the table stored it after a write, and its identity from then on.
struct Stored {
  Value identity;
  std::vector<std::string> columns;
  std::vector<Value> row; // empty when the backend could not read it back
};

using Pending = std::vector<std::pair<std::string, Value>>; // column name -> new value

// One connection, shared by a database and its dynasets. Closing the database closes it; a
// dynaset that outlives that then reports the database as closed.
class Connection {
public:
  explicit Connection(Access a) : access(a) {}
  virtual ~Connection() = default;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  const Access access;
  // Dynasets of this connection that count on its write transaction; the last one to let go
  // ends a transaction that is still open.
  int lockHolders = 0;

  virtual bool isOpen() const = 0;
  virtual void close() = 0;
  // Whether what the connection holds is still what its location names: the file at the path,
  // whole. NotADatabase when another file has taken the path or the file was cut short,
  // FileNotFound when nothing is at the path any more. A server's connection passes: one that
  // broke is made again before its next statement.
  virtual Status checkHeld() { return support::success(); }
  // Closes the connection and opens it again on what its location names now, so that a file
  // made writable, put back or replaced is met afresh, and checks it whole (checkWhole). The
  // recordsets on it keep their rows and a pending new or changed row. A server's connection is
  // already made again when it breaks.
  virtual Status reopen() { return support::success(); }
  // Whether every page of the database reads back whole; NotADatabase when not. Reads the
  // whole file.
  virtual Status checkWhole() { return support::success(); }
  virtual bool inTransaction() const = 0;
  // Takes the write lock for a dynaset unless a transaction is already open, so that a lock
  // held by another connection is reported now.
  virtual Status beginWrite() = 0;
  virtual Status commit() = 0;
  virtual void rollback() = 0;
  // Inside the write transaction: takes the lock on a table that writing rows to it needs, so
  // that a conflict with another connection is reported at the opening of a dynaset.
  virtual Status lockTable(const std::string &table) = 0;

  // The name of a table as the backend's SQL writes it.
  virtual std::string tableRef(const std::string &table) const = 0;
  // The rows of an SQL text; with onlyReading, a text that could change anything is refused.
  virtual Result<Rows> query(const std::string &sql, const std::vector<Value> &params,
                             bool onlyReading) = 0;
  // The rows of an SQL text that a person wrote, refused unless it only reads (see
  // Database::OpenPersonsQuery). The file's authorizer already lets nothing else through.
  virtual Result<Rows> personsQuery(const std::string &sql) { return query(sql, {}, true); }
  // The columns of a table as it declares them; NoSuchTable when there is none.
  virtual Result<std::vector<std::string>> tableColumns(const std::string &table) = 0;
  // The rows of "select * from <tableToken><rest>" with their identities, for changing them.
  virtual Result<Rows> rowsForWriting(const std::string &tableToken, const std::string &rest,
                                      const std::vector<Value> &params) = 0;
  // Appends a row, or changes the row of an identity, inside the open transaction (or as a
  // transaction of its own when none is open). With `commitNow` the backend may commit the
  // transaction in the same step (one round trip to a server); otherwise the caller commits.
  // Without `wantRow` the stored row may come back empty (only its identity is needed).
  virtual Result<Stored> insert(const std::string &table, const Pending &values, bool commitNow,
                                bool wantRow) = 0;
  virtual Result<Stored> update(const std::string &table, const Pending &values,
                                const Value &identity, bool commitNow, bool wantRow) = 0;
  // Statements without results: a script (no parameters), or one statement with parameters.
  virtual Status execute(const std::string &sql) = 0;
  virtual Status execute(const std::string &sql, const std::vector<Value> &params) = 0;
};

// For tests: where the write hook is called, and whether a hook is set (then every point of a
// write is reached on its own).
void reach(WritePoint point);
bool hooked();

// The key's cache of derived raw keys, for the encrypted-file backend.
struct KeyAccess {
  static std::map<std::string, std::string> &rawKeys(const Key &key) { return key.rawKeys_; }
  static std::map<std::string, std::string> &previousRawKeys(const Key &key) {
    return key.previousRawKeys_;
  }
};

// The encrypted-file backend.
namespace sqlcipher {
Result<std::shared_ptr<Connection>> Open(const std::string &path, const Key &key, Access access);
Result<std::shared_ptr<Connection>> OpenSnapshot(const std::string &path, const Key &key);
Result<std::shared_ptr<Connection>> Create(const std::string &path, const Key &key);
} // namespace sqlcipher

// The server backend; its locations are libpq connection URIs.
namespace postgresql {
bool IsLocation(const std::string &where);
Result<std::shared_ptr<Connection>> Open(const std::string &location, const Key &key,
                                         Access access);
Result<std::shared_ptr<Connection>> OpenSnapshot(const std::string &location, const Key &key);
Result<std::shared_ptr<Connection>> Create(const std::string &location, const Key &key);
} // namespace postgresql

} // namespace store::backend
