// Running SQL on an SQLite connection: statements prepared and bound, their rows read, and the
// statements a connection keeps for its next use. Internal to the encrypted-file backend.
#pragma once

#include "platform/store/Backend.h"

#include <sqlcipher/sqlite3.h>

#include <map>
#include <string>
#include <vector>

namespace store::backend::sqlcipher {

// The statements a connection writes every row with, prepared once per connection: preparing
// them again for each row would cost more than writing the row. SQLite prepares a kept
// statement again by itself when the schema has changed.
class StatementCache {
public:
  StatementCache() = default;
  StatementCache(const StatementCache &) = delete;
  StatementCache &operator=(const StatementCache &) = delete;
  ~StatementCache() { clear(); }

  // The statement kept for an SQL text; null when none is.
  sqlite3_stmt *find(const std::string &sql) const;
  // Keeps a statement from now on; the cache finalizes it.
  void keep(const std::string &sql, sqlite3_stmt *s);
  // Finalizes every statement kept, as a connection must before it closes.
  void clear();

private:
  std::map<std::string, sqlite3_stmt *> kept_;
};

// The rows of one statement with `params` bound to its `?`; the text must hold exactly one
// statement. `withRowid`: the first column is the row's identity, not one of its columns.
// `onlyReading`: a text that could change anything is refused (ReadOnly). With a cache, the
// statement is kept for the next use.
Result<Rows> readRows(sqlite3 *db, const std::string &sql, const std::vector<Value> &params,
                      bool withRowid, bool onlyReading = false, StatementCache *cache = nullptr);

// Runs one statement with `params` bound to its `?`, its rows left unread.
Status run(sqlite3 *db, const std::string &sql, const std::vector<Value> &params, Phase phase,
           StatementCache *cache = nullptr);

// Runs a script of statements without parameters.
Status exec(sqlite3 *db, const char *sql, Phase phase);

// The columns of a table as the table declares them; NoSuchTable when there is none.
Result<std::vector<std::string>> declaredColumns(sqlite3 *db, const std::string &table,
                                                 StatementCache *cache = nullptr);

} // namespace store::backend::sqlcipher
