// Syncing an encrypted file's write-ahead log off the writer's path. Internal to the store.
//
// A commit in WAL mode with synchronous=NORMAL has written its frames to the log when it
// returns: a crash of the program loses nothing from then on, and the file stays consistent
// whatever happens. Only a crash of the whole machine could still lose the newest commits,
// until the log reaches the disk. The syncer thread puts it there a moment after each commit,
// so a year's rows no longer wait for the disk one by one before the next phase may start. It
// also writes the log back into the file when it has grown long, which would otherwise hold up
// the commit that found it so.
#pragma once

#include <string>
#include <sys/types.h>

namespace store::backend::walsync {

// The file a log belongs to. The log is found by the database's path, so once another file has
// taken that path (a file replaced under a running program) the log beside it is not that
// file's, and is never written back into it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0; // 0: whatever file is at the path
};

// Asks for the log of the database at `databasePath` to be synced soon; returns at once. What
// is asked for is synced at the latest when the process ends normally. With the file's key text
// (the value of its key pragma), the log is also written back into the file then, if the file at
// the path is still `file`.
void Committed(const std::string &databasePath, const std::string &checkpointKey = {},
               FileId file = {});

} // namespace store::backend::walsync
