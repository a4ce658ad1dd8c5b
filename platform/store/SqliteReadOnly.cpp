// What a read-only connection lets through: statements that read, and nothing else.
#include "platform/store/SqliteReadOnly.h"

#include "platform/store/Backend.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <iterator>

namespace store::backend::sqlcipher {

namespace {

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

// The built-in functions that do more than compute a value: loading a library, copying the
// database elsewhere, registering a tokenizer (or giving its address away). Each is refused
// already by other means (extension loading is off, the copy's statements are writes, the
// tokenizer's registration is off), but a snapshot should not rest on those staying so.
bool actingFunction(const char *name) {
  static const char *const names[] = {"load_extension", "sqlcipher_export", "fts3_tokenizer"};
  return name && std::any_of(std::begin(names), std::end(names),
                             [&](const char *n) { return sameName(name, n); });
}

} // namespace

bool startsAReading(const std::string &sql) {
  return startsWithOneOf(sql, {"select", "with", "values", "pragma"});
}

int onlyReads(void *, int action, const char *a, const char *b, const char *, const char *) {
  switch (action) {
  case SQLITE_SELECT:
  case SQLITE_READ:
  case SQLITE_RECURSIVE:
    return SQLITE_OK;
  case SQLITE_FUNCTION:
    return actingFunction(b) ? SQLITE_DENY : SQLITE_OK;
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

} // namespace store::backend::sqlcipher
