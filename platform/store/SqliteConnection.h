// A connection to one encrypted file. Internal to the encrypted-file backend.
#pragma once

#include "platform/store/Backend.h"
#include "platform/store/SqliteKeys.h"
#include "platform/store/SqliteStatements.h"

#include <sqlcipher/sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace store::backend::sqlcipher {

// How long an operation waits inside SQLite for a lock that another connection takes only for a
// moment, in milliseconds. A lock that is really held still shows at once: the program's own
// back-off and its questions handle that.
inline constexpr int TransientLockMs = 10;

class SqliteConnection final : public Connection {
public:
  explicit SqliteConnection(Access a) : Connection(a) {}
  ~SqliteConnection() override;

  sqlite3 *db = nullptr;
  StatementCache statements;
  std::string keyText;    // the value of the key pragma, for the syncer's checkpoints
  std::string path;       // the file as the program names it
  std::optional<Key> key; // opens the file again after a failure (see reopen)
  // The file the connection opened, and its length in bytes when last looked at: the length
  // only grows while the program writes, since nothing of ours ever shrinks the file.
  dev_t device = 0;
  ino_t inode = 0;
  off_t length = 0;
  // How long its statements, and its opening, wait for a lock another connection holds.
  int lockWaitMs = TransientLockMs;

  bool isOpen() const override { return db != nullptr; }
  // One stat of the path: cheap enough to run before every operation of a kept connection.
  Status checkHeld() override;
  Status reopen() override;
  Status checkWhole() override;
  void close() override;

  bool inTransaction() const override { return db && !sqlite3_get_autocommit(db); }
  Status beginWrite() override;
  Status commit() override;
  void rollback() override;
  // The write transaction already holds the lock of the whole file.
  Status lockTable(const std::string &) override { return support::success(); }

  std::string tableRef(const std::string &table) const override { return quoteIdent(table); }
  Result<Rows> query(const std::string &sql, const std::vector<Value> &params,
                     bool onlyReading) override;
  // Read once per table while the schema stays as it is: every row written opens its table.
  Result<std::vector<std::string>> tableColumns(const std::string &table) override;
  Result<Rows> rowsForWriting(const std::string &tableToken, const std::string &rest,
                              const std::vector<Value> &params) override;
  // The commit stays the caller's: a local file gains nothing from doing it here.
  Result<Stored> insert(const std::string &table, const Pending &values, bool,
                        bool wantRow) override;
  Result<Stored> update(const std::string &table, const Pending &values, const Value &identity,
                        bool, bool) override;
  Status execute(const std::string &sql) override;
  Status execute(const std::string &sql, const std::vector<Value> &params) override;

private:
  // The row as the table stored it; an empty row when it cannot be read back.
  Stored readBack(const std::string &table, std::int64_t rowid);

  std::int64_t schemaVersion_ = -1;
  std::vector<std::pair<std::string, std::vector<std::string>>> columns_;
};

// A connection open on the file at `path`, keyed by what `keyFor` makes of the file's first
// bytes, with the settings of every connection (durability, the read-only checks). With
// `verifyKey` a key that does not open the file is WrongKey now rather than at the first read.
// The opening's reads, and every later statement, wait up to `lockWaitMs` for a lock.
Result<std::shared_ptr<SqliteConnection>> connect(const std::string &path, const KeyForHead &keyFor,
                                                  Access access, bool verifyKey,
                                                  int lockWaitMs = TransientLockMs);

} // namespace store::backend::sqlcipher
