// One connection to a PostgreSQL database, made again when it breaks. Internal to the server
// backend: its statements and session live in PgConnection.cpp, its writes (sent with their
// commit in one round trip, and settled when the answer is lost) in PgPipeline.cpp.
#pragma once

#include "platform/store/Backend.h"

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace store::backend::postgresql {

// Names written without quotes are folded to lower case by the server; the tables and columns
// of the experiment database are created that way, so a quoted reference uses the folded name.
std::string lowered(const std::string &s);
std::string ref(const std::string &name);

// Whether an SQL text begins with a statement that reads.
bool startsAReading(const std::string &sql);

struct ResultDeleter {
  void operator()(PGresult *r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

// A write whose transaction may have committed without the answer reaching us.
struct Unsettled {
  std::string xact;  // the transaction's number, as the server wrote it
  int backend = 0;   // the server process of the connection it was sent on
  std::string table; // what the write was: its table, statement and values
  std::string sql;
  std::vector<Value> params;
};

class PgConnection final : public Connection {
public:
  PgConnection(Access a, std::string location, std::string password)
      : Connection(a), location_(std::move(location)), password_(std::move(password)) {}
  ~PgConnection() override { close(); }

  // Opens the connection under the TLS rule (PgTransport.h): refused, without a word sent, when
  // it could leave this machine in plain text. The password of the key goes only to libpq,
  // never into a text that could be shown or logged.
  Status connect();

  bool isOpen() const override { return pg_ != nullptr; }
  void close() override;
  // A broken connection holds no transaction: the server ended it when the connection went.
  bool inTransaction() const override;
  // The transaction starts with the dynaset's table lock, in the same round trip.
  Status beginWrite() override;
  // A write of the transaction is committed after its transaction's number is known, so that a
  // COMMIT whose answer is lost can be settled once the connection is made again.
  Status commit() override;
  void rollback() override;
  std::string tableRef(const std::string &table) const override { return ref(table); }
  // A transaction still to be begun takes the lock with its first statement, in the same round
  // trip (for an append, together with the row and the commit).
  Status lockTable(const std::string &table) override;

  Result<Rows> query(const std::string &sql, const std::vector<Value> &params,
                     bool onlyReading) override;
  Result<Rows> personsQuery(const std::string &sql) override;
  Result<std::vector<std::string>> tableColumns(const std::string &table) override;
  Result<Rows> rowsForWriting(const std::string &tableToken, const std::string &rest,
                              const std::vector<Value> &params) override;
  Result<Stored> insert(const std::string &table, const Pending &values, bool commitNow,
                        bool wantRow) override;
  Result<Stored> update(const std::string &table, const Pending &values, const Value &identity,
                        bool commitNow, bool wantRow) override;
  Status execute(const std::string &sql) override;
  Status execute(const std::string &sql, const std::vector<Value> &params) override;

  // Starts the one transaction in which every read of a snapshot sees the same data.
  Status beginSnapshot();

private:
  PGconn *pg_ = nullptr;
  std::string location_;
  std::string password_;
  bool beginPending_ = false;
  bool stale_ = false;      // the connection is to be replaced before the next statement
  std::string pendingLock_; // the table the transaction still to be begun locks first
  std::map<std::string, std::string> prepared_; // SQL text -> its prepared statement's name
  std::map<std::string, std::vector<std::string>> columns_; // table -> its columns
  // The names of each table's columns as the schema defines them (kept in the columns'
  // comments, since the server folds names to lower case): table -> column number -> name.
  std::map<Oid, std::map<int, std::string>> names_;
  // The write whose connection broke after its COMMIT was sent, until its retry settles it.
  std::optional<Unsettled> unsettled_;
  // The write of the open transaction that commit() commits (its number is fetched then).
  std::optional<Unsettled> uncommitted_;

  // The session's settings, once libpq has made (or made again) the connection.
  Status afterConnect();
  // A broken connection is made again before the next statement. A transaction it held is
  // gone with it; the caller's retry writes its row again.
  Status reconnectIfBroken();

  // Runs one statement. A statement that is `retryable` (nothing written, no transaction open)
  // is sent once more on a new connection when the old one turns out to be broken.
  Result<PgResult> run(const std::string &sql, const std::vector<Value> &params, Phase phase,
                       bool retryable);
  // Runs statements without parameters (a script may hold several).
  Status command(const std::string &sql, Phase phase, bool retryable);
  // One statement with parameters on the connection as it is, outside the transaction logic.
  PgResult direct(const std::string &sql, const std::vector<Value> &params);
  // Sends the transaction's beginning that is still to be sent, with its table lock.
  Status flushBegin(Phase phase);
  static std::string lockOf(const std::string &table);

  // The first of `names` that a person's query may not call (PgReadGuard.cpp); empty: none.
  Result<std::string> refusedFunction(const std::set<std::string> &names);

  Rows rowsOf(const PGresult *res, bool withIdentity);
  // The name of a result column: as the schema defines it when the column is a table's column
  // under its own name, else as the server gives it.
  std::string canonical(const PGresult *res, int i);

  // The writes (PgPipeline.cpp).

  // The lock wait of WaitOutMomentaryLocks together with the transaction's number (its second
  // column), in one statement; the older function on servers before 13.
  const char *currentXactSql() const;
  const char *xactStatusSql() const;

  Result<Stored> written(const std::string &table, const std::string &sql,
                         const std::vector<Value> &params, bool commitNow);
  // The retry of a write whose connection broke after its COMMIT was sent: the server tells by
  // the transaction's number whether it is stored. Stored: its row as it is now, and nothing is
  // sent again. Not stored, or too old for the server to tell: nothing, and the write is sent
  // again. A transaction the server is still finishing (its old session not yet gone) is ended
  // and waited for; when it takes too long, the connection's failure is reported once more and
  // the next retry asks again. Any other write than the one that broke forgets it.
  std::optional<Result<Stored>> settle(const std::string &table, const std::string &sql,
                                       const std::vector<Value> &params);
  // Runs one statement of the open transaction and commits it, sent together so that the
  // server answers both at once. A failure of the statement leaves the transaction open (and
  // failed) for the caller's rollback, as a separate statement would.
  //
  // The table and the rows were locked when the dynaset opened, so a lock this statement still
  // waits for is one the server takes for a moment (a table growing under many writers): it is
  // waited out here rather than reported as a conflict.
  Result<PgResult> runAndCommit(const std::string &table, const std::string &sql,
                                const std::vector<Value> &params);
  // The name of the statement prepared for an SQL text on this connection; the error number
  // SessionEnded says that the connection had ended before the text was prepared.
  Result<std::string> preparedName(const std::string &sql);
  // The statements of `opening`, the transaction's number, then `sql` with its parameters, then
  // COMMIT, all sent at once. The error number SessionEnded says that the server had ended the
  // session before the first statement.
  //
  // The server sends the transaction's number as soon as it has it, before the write and the
  // COMMIT: when the connection breaks before the COMMIT's answer is read, the retry asks the
  // server what became of that transaction (see settle) instead of writing the row again.
  static constexpr int SessionEnded = -1;
  Result<PgResult> pipelined(const std::vector<std::string> &opening, const std::string &table,
                             const std::string &sql, const std::vector<Value> &params);
};

} // namespace store::backend::postgresql
