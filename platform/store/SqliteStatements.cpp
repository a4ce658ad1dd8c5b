// Running SQL on an SQLite connection: statements prepared and bound, their rows read, and the
// statements a connection keeps for its next use.
#include "platform/store/SqliteStatements.h"

#include "platform/store/SqliteErrors.h"
#include "platform/store/SqliteReadOnly.h"

#include <utility>

namespace store::backend::sqlcipher {

namespace {

// One statement: finalized when it goes, or, when a connection keeps it for its next use,
// reset with its parameters cleared, so that it holds no read of the file in between.
class Statement {
public:
  Statement() = default;
  // `kept` decides what letGo does: reset and clear for a cached statement, finalize for any
  // other.
  explicit Statement(sqlite3_stmt *s, bool kept = false) : s_(s), kept_(kept) {}
  Statement(Statement &&o) noexcept
      : s_(std::exchange(o.s_, nullptr)), kept_(std::exchange(o.kept_, false)) {}
  // The self-check keeps a statement from letting itself go and then taking back the null it just
  // stored.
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
  // A kept statement is reset, so it holds no read of the file and can run again; its bindings are
  // cleared as well. Finalizing a null statement does nothing, so an empty or moved-from Statement
  // is harmless.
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

// A null tail counts as blank. "SELECT 1; ;\n" passes, but "SELECT 1; SELECT 2" fails at the
// second S.
bool onlyBlanksOrSemicolons(const char *p) {
  for (; p && *p; ++p)
    if (!(*p == ';' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
      return false;
  return true;
}

// Prepares `sql` and binds `params`; with a cache, the statement is kept for the next use.
Result<Statement> prepare(sqlite3 *db, const std::string &sql, const std::vector<Value> &params,
                          Phase phase, StatementCache *cache = nullptr) {
  // The lookup is by the exact SQL text. A hit is wrapped as kept, so leaving this function resets
  // it instead of finalizing it.
  sqlite3_stmt *raw = cache ? cache->find(sql) : nullptr;
  Statement stmt(raw, raw != nullptr);
  int rc;
  if (!raw) {
    const char *tail = nullptr;
    // The length counts the terminating zero of c_str().
    rc = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()) + 1, &raw, &tail);
    // The new statement is owned at once, so every early return below finalizes it, including the
    // "more than one statement" refusal.
    stmt = Statement(raw);
    if (rc != SQLITE_OK)
      return sqlError(db, rc, phase);
    if (!raw)
      return makeError(errors::SyntaxError, "The SQL text contains no statement.");
    if (!onlyBlanksOrSemicolons(tail))
      return makeError(errors::SyntaxError, "The SQL text must contain exactly one statement.");
    // A statement goes into the cache only after all checks pass, so a refused text is finalized
    // and never kept.
    if (cache) {
      cache->keep(sql, raw);
      stmt.keptFromNowOn();
    }
  }
  int expected = sqlite3_bind_parameter_count(raw);
  // Binding two values to "... WHERE rowid = ?" fails here, reporting 1 parameter and 2 values.
  if (expected != int(params.size()))
    return makeError(errors::Other, "The SQL text has " + std::to_string(expected) +
                                        " parameters but " + std::to_string(params.size()) +
                                        " values were given.");
  for (int i = 0; i < expected; ++i) {
    // SQLite numbers parameters from 1, so params[i] goes to parameter i + 1.
    const Value &v = params[std::size_t(i)];
    if (v.isNull())
      rc = sqlite3_bind_null(raw, i + 1);
    else if (v.isInteger())
      rc = sqlite3_bind_int64(raw, i + 1, v.asInteger());
    else if (v.isReal())
      rc = sqlite3_bind_double(raw, i + 1, v.asDouble());
    else {
      std::string text = v.asText();
      // Any value that is neither null, integer nor real is bound as text. SQLITE_TRANSIENT makes
      // SQLite copy it, since `text` ends with this block.
      rc = sqlite3_bind_text(raw, i + 1, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
      return sqlError(db, rc, phase);
  }
  return stmt;
}

// Blobs and text both come back as text values. A zero-length blob can give a null pointer, which
// is read as an empty string; the pointer is taken before the byte count.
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

} // namespace

sqlite3_stmt *StatementCache::find(const std::string &sql) const {
  auto it = kept_.find(sql);
  return it == kept_.end() ? nullptr : it->second;
}

// With 64 kept, all of them are finalized before the new one is added, so the cache never holds
// more than 64.
void StatementCache::keep(const std::string &sql, sqlite3_stmt *s) {
  // The generated statements are few (a handful per table); a bound keeps a connection that
  // meets many tables from growing without end.
  if (kept_.size() >= 64)
    clear();
  kept_.emplace(sql, s);
}

void StatementCache::clear() {
  for (auto &[sql, s] : kept_)
    sqlite3_finalize(s);
  kept_.clear();
}

Result<Rows> readRows(sqlite3 *db, const std::string &sql, const std::vector<Value> &params,
                      bool withRowid, bool onlyReading, StatementCache *cache) {
  // `stmt` is reset or finalized on every return below, so neither a failed read nor a finished
  // one keeps the file open for reading.
  VENTORA_TRY_ASSIGN(const Statement stmt, prepare(db, sql, params, Phase::Read, cache));
  sqlite3_stmt *s = stmt.get();
  if (onlyReading && (!sqlite3_stmt_readonly(s) || !startsAReading(sql)))
    return wouldWrite();
  Rows out;
  // With a rowid, column 0 is left out of the names and values and goes to `identities`. A
  // four-column result thus gives three names and three values per row.
  int first = withRowid ? 1 : 0;
  int n = sqlite3_column_count(s);
  for (int i = first; i < n; ++i)
    out.columns.emplace_back(sqlite3_column_name(s, i));
  for (;;) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE)
      break;
    // Any other code, such as a busy file, ends the read with Phase::Read, and the rows already
    // read are dropped.
    if (rc != SQLITE_ROW)
      return sqlError(db, rc, Phase::Read);
    if (withRowid)
      out.identities.emplace_back(std::int64_t(sqlite3_column_int64(s, 0)));
    std::vector<Value> row;
    row.reserve(std::size_t(n - first));
    for (int i = first; i < n; ++i)
      row.push_back(columnValue(s, i));
    out.rows.push_back(std::move(row));
  }
  return out;
}

Status run(sqlite3 *db, const std::string &sql, const std::vector<Value> &params, Phase phase,
           StatementCache *cache) {
  VENTORA_TRY_ASSIGN(const Statement stmt, prepare(db, sql, params, phase, cache));
  int rc;
  // The rows a statement yields are stepped past unread until SQLITE_DONE.
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE)
    return sqlError(db, rc, phase);
  return support::success();
}

Status exec(sqlite3 *db, const char *sql, Phase phase) {
  // Runs every statement of the script in turn, with no callback.
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    return sqlError(db, rc, phase);
  return support::success();
}

Result<std::vector<std::string>> declaredColumns(sqlite3 *db, const std::string &table,
                                                 StatementCache *cache) {
  // table_info gives one row per column, with the name at index 1. An unknown table gives no rows,
  // not an error, hence the check below.
  VENTORA_TRY_ASSIGN(const Rows rows, readRows(db, "PRAGMA table_info(" + quoteIdent(table) + ")",
                                               {}, false, false, cache));
  if (rows.rows.empty())
    return makeError(errors::NoSuchTable, "no such table: " + table);
  std::vector<std::string> names;
  for (const auto &row : rows.rows)
    names.push_back(row.at(1).asText());
  return names;
}

} // namespace store::backend::sqlcipher
