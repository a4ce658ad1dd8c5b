/*
 * Puts written data and folder entries on disk with fsync. FolderOf gives the parent folder, whose
 * entry must also be synced when a file is created or renamed.
 */
#include "platform/support/Durable.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace support {

int SyncToDisk(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  // Closes the descriptor whether or not fsync succeeded, and reports only fsync's own errno.
  const int failed = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return failed;
}

std::string FolderOf(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace support
