// How a connection to an encrypted file makes its commits durable. Internal to the
// encrypted-file backend.
#pragma once

#include "platform/store/Backend.h"

namespace store::backend::sqlcipher {

class SqliteConnection;

// In WAL mode a commit returns once its frames are written to the log, which a crash of the
// program can no longer lose, and the log is synced right after by the syncer thread (see
// WalSync.h); waiting for the disk at each commit would hold up the year's next phase by a disk
// sync per row. Any other journal, and a read-only connection, is synced at every commit. The
// connection must stay where it is while it is open: its commits find it by its address.
Status chooseDurability(SqliteConnection &conn, Access access);

} // namespace store::backend::sqlcipher
