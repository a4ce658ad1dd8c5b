// The database store: an encrypted file (SQLCipher) or a PostgreSQL server, with recordsets
// that read rows by column name and append or edit rows, whichever of the two holds them.
#pragma once

#include "platform/support/Result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace store {

namespace backend {
class Connection;
struct KeyAccess;
} // namespace backend

// Error numbers (the store kind of support::Error), chosen by meaning so that the retry
// reactions of the database access apply. People see them in "Error 3050: ...": they never
// change.
namespace errors {
inline constexpr int FileLocked = 3050;       // the file is locked by another connection (busy)
inline constexpr int LockTableFull = 3052;    // too many locks on the file: wait as for a lock
inline constexpr int LockOverflow = 6;        // the lock handling ran out of room: wait as well
inline constexpr int ConnectionLost = 91;     // the handle to the database went away: open again
inline constexpr int RecordLocked = 3260;     // a write lock is held by another connection
inline constexpr int ChangedMeanwhile = 3197; // the schema changed under the statement: retry
inline constexpr int FileNotFound = 3024;     // no database file at the path
inline constexpr int NotADatabase = 3049;     // not a database, damaged, or not decryptable
inline constexpr int WrongKey = 3031;         // the key does not open the file
inline constexpr int NoSuchTable = 3078;      // the source names no table or query of the file
inline constexpr int NoSuchColumn = 3265;     // a column name not in the recordset or table
inline constexpr int SyntaxError = 3075;      // the SQL text is not valid
inline constexpr int ReadOnly = 3027;         // a write on a read-only database or recordset
inline constexpr int DiskFull = 3035;         // no room left on the device
inline constexpr int IoError = 3043;          // the device reported an error
inline constexpr int NoCurrentRecord = 3021;  // reading or editing at EOF
inline constexpr int Constraint = 3022;       // a constraint of the table refused the row
inline constexpr int ConnectionFailed =
    3151;                          // the server cannot be reached, or the connection broke
inline constexpr int Other = 3000; // anything else the store reports
} // namespace errors

using support::Error;
using support::Result;
using support::Status;

// A column value. Null is distinct from every other value.
class Value {
public:
  Value() = default; // Null
  Value(std::nullptr_t) {}
  Value(int v) : v_(std::int64_t(v)) {}
  Value(std::int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(bool v) : v_(std::int64_t(v ? 1 : 0)) {}
  Value(const char *v) : v_(std::string(v)) {}
  Value(std::string v) : v_(std::move(v)) {}

  bool isNull() const { return v_.index() == 0; }
  bool isInteger() const { return v_.index() == 1; }
  bool isReal() const { return v_.index() == 2; }
  bool isText() const { return v_.index() == 3; }

  // Conversions used by the readers; a Null gives the empty text, 0 or false.
  std::string asText() const;     // numbers in their shortest form
  double asDouble() const;        // text: its leading decimal number, else 0
  std::int64_t asInteger() const; // reals are truncated; see the callers for their rounding
  // True exactly when the value is the flag true: a number other than 0 (another database's
  // true is -1), or the text "true" (any case). Any other value, Null included, is false.
  bool asFlag() const;

  friend bool operator==(const Value &, const Value &) = default;

private:
  std::variant<std::monostate, std::int64_t, double, std::string> v_;
};

class Database;

// The rows of one source. A snapshot holds a read-only copy of its rows; a dynaset can append
// rows and edit the current row.
class Recordset {
public:
  Recordset(Recordset &&) noexcept;
  Recordset &operator=(Recordset &&) noexcept;
  ~Recordset();

  bool Eof() const; // past the last row (also when there are no rows)
  void MoveFirst();
  void MoveNext();
  void MoveLast();
  // The number of rows (all rows of the result are known once it is open).
  int RecordCount() const;

  // The column of the current row. A missing column or no current row is an error.
  Result<Value> Field(const std::string &column) const;
  // The column names of the result, in order.
  std::vector<std::string> Columns() const;

  // Starts a new row; SetField then sets its columns; Update stores it. Columns not set keep the
  // table's defaults.
  Status AddNew();
  // Starts changing the current row.
  Status Edit();
  Status SetField(const std::string &column, const Value &value);
  // Stores the new or changed row. When it returns successfully, the row is on disk.
  Status Update();
  // Ends the write transaction without storing anything, so that no lock is held while someone
  // decides what to do; the new or changed row stays pending and Update may try again.
  void Rollback();
  // Opens the recordset's database again on what its path names now, for a retry after a
  // failure that a fresh open may mend (a file made writable, put back, or replaced): a new or
  // changed row stays pending for Update, and the rows read stay as they were. Every recordset
  // of the database then uses the new connection. Fails, like Database::CheckWhole, on a file
  // that opens but is damaged. A server's connection is already made again when it breaks, so
  // this changes nothing there.
  Status Reopen();
  void Close();
  // The table a dynaset writes to (empty for a snapshot), for messages.
  std::string TableName() const;

private:
  friend class Database;
  struct Impl;
  explicit Recordset(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What a recordset is opened on: a table name, or an SQL text whose `?` are bound, in order, to
// `params`. A dynaset on an SQL text must select `*` from one table.
struct Source {
  std::string text;          // table name or SQL text
  std::vector<Value> params; // bound to the `?` of an SQL text
  bool isSql = false;

  static Source table(std::string name) { return Source{std::move(name), {}, false}; }
  static Source query(std::string sql, std::vector<Value> params = {}) {
    return Source{std::move(sql), std::move(params), true};
  }
  // The source as the error dialogs show it (the SQL text, or the table name).
  const std::string &describe() const { return text; }
};

enum class Access { ReadOnly, ReadWrite };

// How long a person's query (Database::OpenPersonsQuery) may run on a server.
inline constexpr int QueryTimeLimitSeconds = 300;

// Whether a database location names a server (a libpq connection URI, "postgresql://...")
// rather than an encrypted file. Every operation below takes either; on a server the key's
// password is the login's password (empty: libpq's password file supplies it).
bool IsServer(const std::string &where);
// The parts of a server's location that say who logs in where, as libpq reads them (a URI with
// its percent-escapes decoded, or "key=value" text). `password`: the location holds one.
struct ServerAddress {
  std::string host, hostaddr, port, user;
  bool password = false;
};
// A location that libpq cannot read is an error giving libpq's reason.
Result<ServerAddress> ReadServerAddress(const std::string &where);
// Whether a server on another computer may be reached in plain text (an sslmode of disable,
// allow or prefer), as the settings' AllowPlaintext says. Off until set: such a connection is
// refused, and one that asks for nothing is made with sslmode=verify-full.
void AllowPlaintextToServers(bool allowed);

// For tests: called at each point of a recordset's Update where a process may die: before the
// row's statement, after it but before the commit, and after the commit.
enum class WritePoint { BeforeStatement, BeforeCommit, AfterCommit };
void SetWriteHook(std::function<void(WritePoint)> hook);
// For tests: called by the server backend once a write's COMMIT is on its way to the server and
// the transaction's number has come back, before the COMMIT's answer is read. `socket` is the
// connection's, so that a test can lose what the server answers there.
void SetCommitSentHook(std::function<void(int socket)> hook);
enum class RecordsetType { Snapshot, Dynaset };

// The key that opens the files of one program run. The password is turned into the file's key
// once per file and then reused, so that every open costs no key derivation.
class Key {
public:
  explicit Key(std::string password) : password_(std::move(password)) {}
  // `previous` opens a file the password does not: the file's old key while a change of key
  // is under way (the file is replaced after the settings name the new key).
  Key(std::string password, std::string previous)
      : password_(std::move(password)), previous_(std::move(previous)) {}
  const std::string &password() const { return password_; }
  const std::string &previous() const { return previous_; }

private:
  friend struct backend::KeyAccess;
  std::string password_;
  std::string previous_;
  mutable std::map<std::string, std::string> rawKeys_;         // salt (hex) -> raw key pragma text
  mutable std::map<std::string, std::string> previousRawKeys_; // the same for `previous`
};

// One open database file. Closing it (or destroying it) releases the file.
class Database {
public:
  // Opens an existing file, or connects to a server's database (see IsServer). ReadOnly refuses
  // every write. A server's connection that breaks is made again before the next statement.
  static Result<Database> Open(const std::string &path, const Key &key, Access access);
  // Opens an existing file for reading in one snapshot: every read sees the file as it was when
  // the open returned, however a running program writes meanwhile. The snapshot takes no lock a
  // writer waits for, and closing it leaves the file as it is (no checkpoint), so a running
  // program never meets a lock conflict because of it. Opening waits a few seconds for the lock
  // of a connection elsewhere that is writing the log back into the file as it closes. Refuses
  // every write.
  static Result<Database> OpenSnapshot(const std::string &path, const Key &key);
  // Creates a new encrypted file; fails when the file exists. On a server: connects to its
  // (existing) database, and fails when that holds an experiment database already.
  static Result<Database> Create(const std::string &path, const Key &key);

  Database(Database &&) noexcept;
  Database &operator=(Database &&) noexcept;
  ~Database();

  // A dynaset takes the write lock at once, so that a lock held by another connection is
  // reported here and not by a later Update.
  Result<Recordset> OpenRecordset(const Source &source, RecordsetType type);
  // A snapshot of an SQL text that a person wrote (ventora-admin query): one statement that only
  // reads. On a server it may call no function with side effects (pg_sleep, set_config,
  // pg_terminate_backend, nextval, ...) and is cut off after QueryTimeLimitSeconds.
  Result<Recordset> OpenPersonsQuery(const std::string &sql);
  // Runs SQL statements without results (the schema, the sample data).
  Status Execute(const std::string &sql);
  Status Execute(const std::string &sql, const std::vector<Value> &params);
  // True while a transaction is open on the connection (a dynaset holds the write lock).
  bool InTransaction() const;
  // Whether every page of the file reads back whole: NotADatabase when a file cut short or
  // overwritten would fail some later read. Reads the whole file, so it is for a retry after such
  // a failure, not for every operation. A server's database always passes.
  Status CheckWhole();
  // Whether the file of an open database is still the one at its path, whole: NotADatabase when
  // another file has taken the path or the file was cut short (the rows written would go to a
  // file the program no longer names), FileNotFound when nothing is at the path. Costs one stat
  // of the path. A server's database always passes.
  Status CheckFile() const;
  void Close();

private:
  struct Impl;
  explicit Database(std::shared_ptr<Impl> impl);
  static Database From(std::shared_ptr<backend::Connection> conn);
  std::shared_ptr<Impl> impl_;
};

// The points of RekeyFile, where the caller records what it needs to and may stop it.
enum class RekeyStep {
  Locked,   // the file is this process's alone; nothing is written yet
  Copied,   // the copy under the new password is on disk beside the file; the file is unchanged
  Renaming, // the file is out of WAL mode (whole, under the old password); the rename comes next
  Replaced, // the copy has taken the file's place, on disk
};
// The copy RekeyFile writes beside the file before it takes the file's place.
std::string RekeyCopyPath(const std::string &path);
// Puts an encrypted file under a new password, all or nothing: the file is written into a copy
// under `password`, the copy is put on disk and then renamed over the file, so that at every
// moment the path holds a whole file under one password or the other. Takes the file for this
// process alone first, waiting up to `waitMs` for every other connection to close (FileLocked
// otherwise); nothing else can open it until the copy has taken its place. `step` is called at
// each point; a failure it returns stops the change there (the copy is removed as long as it has
// not taken the file's place). A copy left by an earlier change that was cut short is replaced.
Status RekeyFile(const std::string &path, const Key &key, const std::string &password, int waitMs,
                 const std::function<Status(RekeyStep)> &step);

} // namespace store
