// The database file as the file system sees it.
#include "platform/store/SqliteFiles.h"

#include <algorithm>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace store::backend::sqlcipher {

// Any failed stat, including a folder that may not be searched, counts as a missing file.
bool fileExists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A missing log and a zero-length log both count as empty.
bool nonEmptyFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Failures of unlink are ignored, so companion files that were never made are simply skipped.
void removeDatabaseFiles(const std::string &path) {
  for (const char *suffix : {"", "-wal", "-shm", "-journal"})
    ::unlink((path + suffix).c_str());
}

Error fileNotFound(const std::string &path) {
  return makeError(errors::FileNotFound, "The database file \"" + path + "\" does not exist.");
}

// The folder must be writable as well, since the log and shared-memory files are made beside the
// file: "data/x.db" checks "data/", and "x.db" checks ".".
bool writableHere(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct statvfs fs {};
  // When statvfs fails, the mount is not checked and access alone decides.
  if (::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
    return false;
  return ::access(path.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0;
}

std::string fileUri(const std::string &path) {
  std::string out = "file:";
  for (unsigned char c : path) {
    // Only these three characters would change how the URI is split: '?' (0x3f) becomes "%3f".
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

// The bytes come straight from the file through its VFS handle, so they are read before any key is
// set; the count is min(size, file length), and an empty file reads nothing and gives 0.
Result<int> readHead(sqlite3 *db, unsigned char *buffer, int size) {
  sqlite3_file *file = nullptr;
  // A handle without methods is a file that is not open.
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

} // namespace store::backend::sqlcipher
