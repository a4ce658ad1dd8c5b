// The database file as the file system sees it: whether it is there and may be written, its
// name as an SQLite URI, its first bytes. Internal to the encrypted-file backend.
#pragma once

#include "platform/store/Backend.h"

#include <sqlcipher/sqlite3.h>

#include <string>

namespace store::backend::sqlcipher {

bool fileExists(const std::string &path);
// Whether the file is there and holds at least one byte.
bool nonEmptyFile(const std::string &path);
// The file with its log, shared-memory index and rollback journal; what is not there is skipped.
void removeDatabaseFiles(const std::string &path);
Error fileNotFound(const std::string &path);

// Whether this process may write the file and its folder (SQLite makes its log and index
// there), on a file system mounted for writing.
bool writableHere(const std::string &path);

// The path as an SQLite URI ("file:..."), with the characters a URI gives a meaning (%, ?, #)
// escaped, so that query parameters can follow it.
std::string fileUri(const std::string &path);

// Reads up to `size` first bytes of the file through the connection's own handle; how many
// there were. Another handle of ours on the file would, once closed, drop every lock this
// process holds on it (POSIX locks belong to the process, not to the handle): a reader in
// another process could then take the exclusive lock, write the WAL back and delete it from
// under a connection this program keeps open, and every later write of the program would go to
// a deleted file.
Result<int> readHead(sqlite3 *db, unsigned char *buffer, int size);

} // namespace store::backend::sqlcipher
