// What a read-only connection lets through: statements that read, and nothing else, whatever
// the SQL text says. Internal to the encrypted-file backend.
#pragma once

#include <string>

namespace store::backend::sqlcipher {

// Whether an SQL text begins with a statement that reads: SELECT, WITH, VALUES or PRAGMA (the
// authorizer picks the pragmas). REINDEX, for one, passes both other checks when it finds
// nothing to do.
bool startsAReading(const std::string &sql);

// The authorizer of a read-only connection (sqlite3_set_authorizer): reading, and nothing else
// (no writes, schema changes, attached files, nor pragmas that rekey the file, switch its
// journal or change its header), nor the few functions that act (load_extension,
// sqlcipher_export, fts3_tokenizer).
int onlyReads(void *, int action, const char *a, const char *b, const char *, const char *);

} // namespace store::backend::sqlcipher
