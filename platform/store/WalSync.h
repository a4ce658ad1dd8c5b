// Syncing an encrypted file's write-ahead log off the writer's path. Internal to the store.
//
// A commit in WAL mode with synchronous=NORMAL has written its frames to the log when it
// returns: a crash of the program loses nothing from then on, and the file stays consistent
// whatever happens. Only a crash of the whole machine could still lose the newest commits,
// until the log reaches the disk. The syncer thread puts it there a moment after each commit,
// so a year's rows no longer wait for the disk one by one before the next phase may start.
#pragma once

#include <string>

namespace store::backend::walsync {

// Asks for the log of the database at `databasePath` to be synced soon; returns at once. What
// is asked for is synced at the latest when the process ends normally.
void Committed(const std::string &databasePath);

} // namespace store::backend::walsync
