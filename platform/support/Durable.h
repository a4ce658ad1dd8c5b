// Putting what was written on disk, for the places that must survive a machine crash.
#pragma once

#include <string>

namespace support {

// Puts what was written to a file, or the names in a folder (a new file, a rename, a removal),
// on disk. 0 when done; otherwise the errno of what failed.
int SyncToDisk(const std::string &path);

// The folder that holds `path`: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string &path);

} // namespace support
