// The server backend over libpq: one connection to a PostgreSQL database, reconnected when it
// breaks, with the server's errors turned into the store's error numbers.
#include "platform/store/Backend.h"
#include "platform/support/Number.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace store::backend::postgresql {

namespace {

// How long a statement waits for a lock that another connection holds, in milliseconds: a
// moment's lock is waited out, a lock really held is reported as a conflict at once.
constexpr const char *TransientLockMs = "10";

// The lock wait of a write whose table and rows are locked already (see runAndCommit).
constexpr const char *WaitOutMomentaryLocks = "SET LOCAL lock_timeout = '5s'";

// Seconds a connection attempt may take before the server counts as unreachable.
constexpr const char *ConnectSeconds = "5";

// How long a write whose connection broke while its COMMIT was on the way waits for the server
// to finish that transaction before it asks again later: rounds of SettleMs milliseconds.
constexpr int SettleRounds = 500, SettleMs = 10;

// Type numbers of the server's built-in types that arrive as numbers.
constexpr Oid BoolOid = 16, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, OidOid = 26, Float4Oid = 700,
              Float8Oid = 701, NumericOid = 1700;

std::string lowered(const std::string &s) {
  std::string out = s;
  for (char &c : out)
    c = lower(c);
  return out;
}

// Names written without quotes are folded to lower case by the server; the tables and columns
// of the experiment database are created that way, so a quoted reference uses the folded name.
std::string ref(const std::string &name) {
  return quoteIdent(lowered(name));
}

std::string trimmed(const char *message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
    s.pop_back();
  return s;
}

bool classOf(const char *state, const char *prefix) {
  return state && std::strncmp(state, prefix, std::strlen(prefix)) == 0;
}

// The store's number for a server error (its SQLSTATE); no state means the connection failed.
int numberFor(const char *state, Phase phase) {
  if (!state)
    return errors::ConnectionFailed;
  const std::string s = state;
  if (s == "55P03" || s == "40001" || s == "40P01")
    return phase == Phase::Read ? errors::FileLocked : errors::RecordLocked;
  if (s == "28P01" || s == "28000")
    return errors::WrongKey;
  if (s == "3D000")
    return errors::FileNotFound;
  if (s == "42P01")
    return errors::NoSuchTable;
  if (s == "42703")
    return errors::NoSuchColumn;
  if (s == "42601")
    return errors::SyntaxError;
  if (s == "25006" || s == "42501")
    return errors::ReadOnly;
  if (s == "53100")
    return errors::DiskFull;
  if (classOf(state, "23"))
    return errors::Constraint;
  if (classOf(state, "58"))
    return errors::IoError;
  if (classOf(state, "08") || classOf(state, "57P"))
    return errors::ConnectionFailed;
  return errors::Other;
}

// Turns the `?` of an SQL text into the server's $1, $2, ...; marks inside quotes and comments
// stay as they are.
std::string numberedParameters(const std::string &sql) {
  std::string out;
  out.reserve(sql.size() + 8);
  int n = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      while (j < sql.size() && sql[j] != c)
        ++j;
      out.append(sql, i, j + 1 - i);
      i = j;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t j = sql.find('\n', i);
      j = j == std::string::npos ? sql.size() : j;
      out.append(sql, i, j - i);
      i = j - 1;
    } else if (c == '?') {
      out += "$" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

Value valueOf(const PGresult *res, int row, int column) {
  if (PQgetisnull(res, row, column))
    return Value();
  const char *text = PQgetvalue(res, row, column);
  switch (PQftype(res, column)) {
  case BoolOid:
    return Value(text[0] == 't');
  case Int2Oid:
  case Int4Oid:
  case Int8Oid:
  case OidOid:
    return Value(std::int64_t(std::strtoll(text, nullptr, 10)));
  case Float4Oid:
  case Float8Oid:
  case NumericOid: {
    // The server writes these in one fixed form ("1.5", "NaN", "Infinity") on every seat.
    double d = 0;
    support::ReadNumber(text, d);
    return Value(d);
  }
  default:
    return Value(std::string(text, std::size_t(PQgetlength(res, row, column))));
  }
}

// Whether an SQL text begins with a statement that reads.
bool startsAReading(const std::string &sql) {
  return startsWithOneOf(sql, {"select", "with", "values", "table"});
}

struct ResultDeleter {
  void operator()(PGresult *r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

bool succeeded(const PGresult *res) {
  const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
}

std::function<void(int)> commitSentHook;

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

  // Opens the connection; the password of the key goes only to libpq, never into a text that
  // could be shown or logged.
  Status connect() {
    // Later entries override earlier ones, so the location's own settings win over the
    // defaults, and the settings file's password over one written into the location.
    std::vector<const char *> keywords = {"connect_timeout", "application_name", "dbname"};
    std::vector<const char *> values = {ConnectSeconds, "ventora", location_.c_str()};
    if (!password_.empty()) {
      // Without one, libpq's password file supplies it.
      keywords.push_back("password");
      values.push_back(password_.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    pg_ = PQconnectdbParams(keywords.data(), values.data(), /*expand_dbname=*/1);
    return afterConnect();
  }

  bool isOpen() const override { return pg_ != nullptr; }

  void close() override {
    if (!pg_)
      return;
    PQfinish(pg_);
    pg_ = nullptr;
    beginPending_ = false;
    unsettled_.reset();
    uncommitted_.reset();
  }

  // A broken connection holds no transaction: the server ended it when the connection went.
  bool inTransaction() const override {
    if (!pg_ || stale_)
      return false;
    const PGTransactionStatusType status = PQtransactionStatus(pg_);
    return beginPending_ || status == PQTRANS_INTRANS || status == PQTRANS_INERROR ||
           status == PQTRANS_ACTIVE;
  }

  // The transaction starts with the dynaset's table lock, in the same round trip.
  Status beginWrite() override {
    if (!inTransaction())
      beginPending_ = true;
    return support::success();
  }

  // A write of the transaction is committed after its transaction's number is known, so that a
  // COMMIT whose answer is lost can be settled once the connection is made again.
  Status commit() override {
    if (beginPending_) {
      beginPending_ = false;
      pendingLock_.clear();
      return support::success();
    }
    if (!uncommitted_)
      return command("COMMIT", Phase::Write, /*retryable=*/false);
    Unsettled write = std::move(*uncommitted_);
    uncommitted_.reset();
    auto xact = run(currentXactSql(), {}, Phase::Write, /*retryable=*/false);
    if (!xact)
      return xact.error();
    write.xact = PQgetvalue(xact->get(), 0, 1);
    write.backend = PQbackendPID(pg_);
    const bool sent = PQsendQuery(pg_, "COMMIT");
    if (sent && commitSentHook)
      commitSentHook(PQsocket(pg_));
    PgResult res(sent ? PQgetResult(pg_) : nullptr);
    while (PGresult *more = sent ? PQgetResult(pg_) : nullptr)
      PQclear(more);
    if (succeeded(res.get()))
      return support::success();
    if (PQstatus(pg_) != CONNECTION_OK)
      unsettled_ = std::move(write);
    return errorOf(res.get(), Phase::Write);
  }

  void rollback() override {
    uncommitted_.reset();
    if (beginPending_) {
      beginPending_ = false;
      pendingLock_.clear();
      return;
    }
    if (pg_ && PQstatus(pg_) == CONNECTION_OK && inTransaction())
      PQclear(PQexec(pg_, "ROLLBACK"));
  }

  std::string tableRef(const std::string &table) const override { return ref(table); }

  // A transaction still to be begun takes the lock with its first statement, in the same round
  // trip (for an append, together with the row and the commit).
  Status lockTable(const std::string &table) override {
    if (access == Access::ReadOnly)
      return support::success();
    if (beginPending_) {
      pendingLock_ = ref(table);
      return support::success();
    }
    return command(lockOf(ref(table)), Phase::Write, /*retryable=*/false);
  }

  Result<Rows> query(const std::string &sql, const std::vector<Value> &params,
                     bool onlyReading) override {
    if (onlyReading && !startsAReading(sql))
      return wouldWrite();
    auto res = run(numberedParameters(sql), params, Phase::Read, !inTransaction());
    if (!res)
      return res.error();
    return rowsOf(res->get(), false);
  }

  Result<std::vector<std::string>> tableColumns(const std::string &table) override {
    auto &cached = columns_[lowered(table)];
    if (!cached.empty())
      return cached;
    auto res = run("SELECT * FROM " + ref(table) + " LIMIT 0", {}, Phase::Read, !inTransaction());
    if (!res)
      return res.error();
    std::vector<std::string> names;
    for (int i = 0; i < PQnfields(res->get()); ++i)
      names.push_back(canonical(res->get(), i));
    cached = names;
    return names;
  }

  Result<Rows> rowsForWriting(const std::string &tableToken, const std::string &rest,
                              const std::vector<Value> &params) override {
    std::string tail = rest;
    while (!tail.empty() && std::strchr(" \t\r\n;", tail.back()))
      tail.pop_back();
    // The rows to be changed are locked now, so that a conflict shows at the opening; a whole
    // table read for appending locks no rows (the table's own lock is held already).
    const char *lock = access == Access::ReadWrite && !tail.empty() ? " FOR UPDATE" : "";
    auto res = run(numberedParameters("SELECT ctid, * FROM " + tableToken + tail) + lock, params,
                   Phase::Write, !inTransaction());
    if (!res)
      return res.error();
    return rowsOf(res->get(), true);
  }

  Result<Stored> insert(const std::string &table, const Pending &values, bool commitNow,
                        bool wantRow) override {
    std::string sql = "INSERT INTO " + ref(table);
    std::vector<Value> params;
    if (values.empty()) {
      sql += " DEFAULT VALUES";
    } else {
      std::string names, marks;
      for (auto &[name, value] : values) {
        names += (names.empty() ? "" : ", ") + ref(name);
        params.push_back(value);
        marks += (marks.empty() ? "$" : ", $") + std::to_string(params.size());
      }
      sql += " (" + names + ") VALUES (" + marks + ")";
    }
    return written(table, sql + (wantRow ? " RETURNING ctid, *" : " RETURNING ctid"), params,
                   commitNow);
  }

  Result<Stored> update(const std::string &table, const Pending &values, const Value &identity,
                        bool commitNow, bool wantRow) override {
    std::vector<Value> params;
    std::string sets;
    for (auto &[name, value] : values) {
      params.push_back(value);
      sets += (sets.empty() ? "" : ", ") + ref(name) + " = $" + std::to_string(params.size());
    }
    params.push_back(identity);
    const std::string where = " WHERE ctid = $" + std::to_string(params.size()) + "::tid";
    if (values.empty())
      return written(table, "SELECT ctid, * FROM " + ref(table) + where, params, commitNow);
    return written(table,
                   "UPDATE " + ref(table) + " SET " + sets + where +
                       (wantRow ? " RETURNING ctid, *" : " RETURNING ctid"),
                   params, commitNow);
  }

  Status execute(const std::string &sql) override {
    return command(sql, Phase::Write, /*retryable=*/false);
  }

  Status execute(const std::string &sql, const std::vector<Value> &params) override {
    auto res = run(numberedParameters(sql), params, Phase::Write, /*retryable=*/false);
    if (!res)
      return res.error();
    return support::success();
  }

  // Starts the one transaction in which every read of a snapshot sees the same data.
  Status beginSnapshot() {
    // The snapshot is taken by the first statement after BEGIN, not by BEGIN itself.
    return command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT 1", Phase::Read, true);
  }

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

  // The lock wait of WaitOutMomentaryLocks together with the transaction's number (its second
  // column), in one statement; the older function on servers before 13.
  const char *currentXactSql() const {
    return PQserverVersion(pg_) >= 130000
               ? "SELECT set_config('lock_timeout', '5s', true), pg_current_xact_id()"
               : "SELECT set_config('lock_timeout', '5s', true), txid_current()";
  }
  const char *xactStatusSql() const {
    return PQserverVersion(pg_) >= 130000 ? "SELECT pg_xact_status($1::xid8)"
                                          : "SELECT txid_status($1::bigint)";
  }

  // One statement with parameters on the connection as it is, outside the transaction logic.
  PgResult direct(const std::string &sql, const std::vector<Value> &params) {
    std::vector<std::string> texts(params.size());
    std::vector<const char *> values(params.size());
    for (std::size_t i = 0; i < params.size(); ++i)
      if (!params[i].isNull()) {
        texts[i] = params[i].asText();
        values[i] = texts[i].c_str();
      }
    return PgResult(PQexecParams(pg_, sql.c_str(), int(params.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0));
  }

  // The retry of a write whose connection broke after its COMMIT was sent: the server tells by
  // the transaction's number whether it is stored. Stored: its row as it is now, and nothing is
  // sent again. Not stored, or too old for the server to tell: nothing, and the write is sent
  // again. A transaction the server is still finishing (its old session not yet gone) is ended
  // and waited for; when it takes too long, the connection's failure is reported once more and
  // the next retry asks again. Any other write than the one that broke forgets it.
  std::optional<Result<Stored>> settle(const std::string &table, const std::string &sql,
                                       const std::vector<Value> &params) {
    if (unsettled_->table != table || unsettled_->sql != sql || unsettled_->params != params) {
      unsettled_.reset();
      return std::nullopt;
    }
    // The transaction the retry begins stays to be begun on the new connection.
    const bool pending = beginPending_;
    const std::string lock = pendingLock_;
    const Status reconnected = reconnectIfBroken();
    beginPending_ = pending;
    pendingLock_ = lock;
    if (!reconnected)
      return Result<Stored>(reconnected.error());
    const Unsettled &write = *unsettled_;
    // Rows carry the transaction's number without its epoch.
    const std::string xid =
        std::to_string(std::strtoull(write.xact.c_str(), nullptr, 10) & 0xffffffffull);
    for (int round = 0;; ++round) {
      PgResult status = direct(xactStatusSql(), {Value(write.xact)});
      if (!succeeded(status.get()) && PQstatus(pg_) != CONNECTION_OK)
        return Result<Stored>(errorOf(status.get(), Phase::Write));
      // A number the server refuses is one it never made durable ("in the future" after it
      // crashed): that transaction is not stored either.
      const std::string outcome = !succeeded(status.get()) || PQgetisnull(status.get(), 0, 0)
                                      ? ""
                                      : PQgetvalue(status.get(), 0, 0);
      if (outcome == "committed") {
        PgResult row = direct("SELECT ctid, * FROM " + ref(table) + " WHERE xmin = $1::xid", {xid});
        if (!succeeded(row.get()) && PQstatus(pg_) != CONNECTION_OK)
          return Result<Stored>(errorOf(row.get(), Phase::Write));
        unsettled_.reset();
        // The row is stored; when it cannot be read back, the recordset just does not show it.
        Rows rows = succeeded(row.get()) ? rowsOf(row.get(), true) : Rows{};
        Stored out;
        if (!rows.rows.empty()) {
          out.identity = rows.identities[0];
          out.columns = std::move(rows.columns);
          out.row = std::move(rows.rows[0]);
        }
        return Result<Stored>(std::move(out));
      }
      if (outcome != "in progress") {
        unsettled_.reset();
        return std::nullopt;
      }
      if (round == 0)
        (void)direct("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = $1 AND "
                     "backend_xid = $2::xid",
                     {Value(write.backend), Value(xid)});
      if (round == SettleRounds)
        return Result<Stored>(
            makeError(errors::ConnectionFailed,
                      "The server is still finishing a write of the connection that broke."));
      std::this_thread::sleep_for(std::chrono::milliseconds(SettleMs));
    }
  }

  Status afterConnect() {
    prepared_.clear(); // prepared statements belong to the session
    if (PQstatus(pg_) != CONNECTION_OK)
      return connectionError();
    // The server's notices (a grant that granted nothing, say) are not printed on the terminal;
    // errors are reported through the results.
    PQsetNoticeProcessor(
        pg_, [](void *, const char *) {}, nullptr);
    // Every session: conflicts shown at once, and a read-only connection refusing every write.
    std::string setup = std::string("SET lock_timeout = ") + TransientLockMs +
                        "; SET client_min_messages = warning";
    if (access == Access::ReadOnly)
      setup += "; SET default_transaction_read_only = on";
    PgResult res(PQexec(pg_, setup.c_str()));
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK)
      return errorOf(res.get(), Phase::Read);
    return support::success();
  }

  // A connection that could not be made: a wrong or missing password, a database that does not
  // exist, or a server that cannot be reached. libpq gives no error state for these.
  Error connectionError() const {
    std::string message = trimmed(PQerrorMessage(pg_));
    int number = errors::ConnectionFailed;
    if (message.find("password authentication failed") != std::string::npos ||
        message.find("no password supplied") != std::string::npos || PQconnectionNeedsPassword(pg_))
      number = errors::WrongKey;
    else if (message.find("does not exist") != std::string::npos &&
             message.find("database") != std::string::npos)
      number = errors::FileNotFound;
    return makeError(number, message);
  }

  Error errorOf(const PGresult *res, Phase phase) const {
    const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = trimmed(res ? PQresultErrorMessage(res) : PQerrorMessage(pg_));
    if (message.empty())
      message = trimmed(PQerrorMessage(pg_));
    if (startsWith(message, "ERROR:  "))
      message = message.substr(8);
    int number = numberFor(state, phase);
    if (pg_ && PQstatus(pg_) != CONNECTION_OK)
      number = errors::ConnectionFailed;
    return makeError(number, message);
  }

  // A broken connection is made again before the next statement. A transaction it held is
  // gone with it; the caller's retry writes its row again.
  Status reconnectIfBroken() {
    if (!pg_)
      return databaseClosed();
    if (stale_) {
      stale_ = false;
      beginPending_ = false;
      PQfinish(pg_);
      return connect();
    }
    if (PQstatus(pg_) == CONNECTION_OK)
      return support::success();
    beginPending_ = false;
    PQreset(pg_);
    return afterConnect();
  }

  // The name of a result column: as the schema defines it when the column is a table's column
  // under its own name, else as the server gives it.
  std::string canonical(const PGresult *res, int i) {
    const std::string folded = PQfname(res, i);
    const Oid table = PQftable(res, i);
    if (table == InvalidOid)
      return folded;
    auto known = names_.find(table);
    if (known == names_.end()) {
      known = names_.emplace(table, std::map<int, std::string>{}).first;
      const std::string oid = std::to_string(table);
      const char *values[] = {oid.c_str()};
      PgResult comments(
          PQexecParams(pg_,
                       "SELECT objsubid, description FROM pg_description WHERE objoid = $1 "
                       "AND classoid = 'pg_class'::regclass AND objsubid > 0",
                       1, nullptr, values, nullptr, nullptr, 0));
      if (PQresultStatus(comments.get()) == PGRES_TUPLES_OK)
        for (int r = 0; r < PQntuples(comments.get()); ++r)
          known->second[std::atoi(PQgetvalue(comments.get(), r, 0))] =
              PQgetvalue(comments.get(), r, 1);
    }
    auto name = known->second.find(PQftablecol(res, i));
    if (name == known->second.end() || lowered(name->second) != folded)
      return folded;
    return name->second;
  }

  static std::string lockOf(const std::string &table) {
    return "LOCK TABLE " + table + " IN ROW EXCLUSIVE MODE";
  }

  // Sends the transaction's beginning that is still to be sent, with its table lock.
  Status flushBegin(Phase phase) {
    std::string sql = "BEGIN";
    if (!pendingLock_.empty())
      sql += "; " + lockOf(pendingLock_);
    beginPending_ = false;
    pendingLock_.clear();
    return command(sql, phase, /*retryable=*/true);
  }

  // Runs one statement. A statement that is `retryable` (nothing written, no transaction open)
  // is sent once more on a new connection when the old one turns out to be broken.
  Result<PgResult> run(const std::string &sql, const std::vector<Value> &params, Phase phase,
                       bool retryable) {
    if (beginPending_) {
      if (auto st = flushBegin(phase); !st)
        return st.error();
      retryable = false;
    }
    std::vector<std::string> texts(params.size());
    std::vector<const char *> values(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i].isNull())
        continue;
      texts[i] = params[i].asText();
      values[i] = texts[i].c_str();
    }
    for (int attempt = 0;; ++attempt) {
      if (auto st = reconnectIfBroken(); !st)
        return st.error();
      PgResult res(PQexecParams(pg_, sql.c_str(), int(params.size()), nullptr, values.data(),
                                nullptr, nullptr, 0));
      ExecStatusType status = PQresultStatus(res.get());
      if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        return res;
      if (retryable && attempt == 0 && PQstatus(pg_) != CONNECTION_OK)
        continue;
      return errorOf(res.get(), phase);
    }
  }

  // Runs one statement of the open transaction and commits it, sent together so that the
  // server answers both at once. A failure of the statement leaves the transaction open (and
  // failed) for the caller's rollback, as a separate statement would.
  //
  // The table and the rows were locked when the dynaset opened, so a lock this statement still
  // waits for is one the server takes for a moment (a table growing under many writers): it is
  // waited out here rather than reported as a conflict.
  Result<PgResult> runAndCommit(const std::string &table, const std::string &sql,
                                const std::vector<Value> &params) {
    // The transaction's beginning (and its table lock) goes with the row when still to be sent.
    std::vector<std::string> opening;
    if (beginPending_) {
      opening.push_back("BEGIN");
      if (!pendingLock_.empty())
        opening.push_back(lockOf(pendingLock_));
      beginPending_ = false;
      pendingLock_.clear();
    }
    for (int attempt = 0;; ++attempt) {
      auto res = pipelined(opening, table, sql, params);
      // A session the server ended before it read any of this (it was shut down or restarted
      // since the connection was last used) is made again and the whole is sent once more.
      if (!res && !opening.empty() && attempt == 0 && res.error().number == SessionEnded)
        continue;
      if (!res && res.error().number == SessionEnded)
        return makeError(errors::ConnectionFailed, res.error().message);
      return res;
    }
  }

  // The name of the statement prepared for an SQL text on this connection; the error number
  // SessionEnded says that the connection had ended before the text was prepared.
  Result<std::string> preparedName(const std::string &sql) {
    auto name = prepared_.find(sql);
    if (name != prepared_.end())
      return name->second;
    const std::string next = "w" + std::to_string(prepared_.size());
    PgResult made(PQprepare(pg_, next.c_str(), sql.c_str(), 0, nullptr));
    if (PQresultStatus(made.get()) != PGRES_COMMAND_OK) {
      // Preparing runs nothing: a connection found broken here had ended before the write.
      Error e = errorOf(made.get(), Phase::Write);
      if (PQstatus(pg_) != CONNECTION_OK)
        e.number = SessionEnded;
      return e;
    }
    return prepared_.emplace(sql, next).first->second;
  }

  // The statements of `opening`, the transaction's number, then `sql` with its parameters, then
  // COMMIT, all sent at once. The error number SessionEnded says that the server had ended the
  // session before the first statement.
  //
  // The server sends the transaction's number as soon as it has it, before the write and the
  // COMMIT: when the connection breaks before the COMMIT's answer is read, the retry asks the
  // server what became of that transaction (see settle) instead of writing the row again.
  static constexpr int SessionEnded = -1;
  Result<PgResult> pipelined(const std::vector<std::string> &opening, const std::string &table,
                             const std::string &sql, const std::vector<Value> &params) {
    if (auto st = reconnectIfBroken(); !st)
      return st.error();
    std::vector<std::string> texts(params.size());
    std::vector<const char *> values(params.size());
    for (std::size_t i = 0; i < params.size(); ++i)
      if (!params[i].isNull()) {
        texts[i] = params[i].asText();
        values[i] = texts[i].c_str();
      }
    // A program writes rows of the same few shapes all run long: each shape, and each statement
    // around it, is parsed and planned by the server once per connection.
    auto name = preparedName(sql);
    if (!name)
      return name.error();
    auto xactName = preparedName(currentXactSql());
    if (!xactName)
      return xactName.error();
    std::vector<std::string> openingNames;
    for (const auto &statement : opening) {
      auto opened = preparedName(statement);
      if (!opened)
        return opened.error();
      openingNames.push_back(*opened);
    }
    auto commitName = preparedName("COMMIT");
    if (!commitName)
      return commitName.error();
    if (!PQenterPipelineMode(pg_)) {
      for (const auto &statement : opening)
        if (auto st = command(statement, Phase::Write, /*retryable=*/false); !st)
          return st.error();
      return run(sql, params, Phase::Write, /*retryable=*/false);
    }
    auto send = [&](const std::string &prepared) {
      return PQsendQueryPrepared(pg_, prepared.c_str(), 0, nullptr, nullptr, nullptr, 0);
    };
    bool sent = true;
    for (const auto &opened : openingNames)
      sent = sent && send(opened);
    sent = sent && send(*xactName) && PQsendFlushRequest(pg_) &&
           PQsendQueryPrepared(pg_, name->c_str(), int(params.size()), values.data(), nullptr,
                               nullptr, 0) &&
           send(*commitName) && PQpipelineSync(pg_);
    // The results of the statements, each followed by a null, then the end of the pipeline.
    const std::size_t xact = opening.size(), row = xact + 1, commit = row + 1;
    const int count = int(commit) + 1;
    std::vector<PgResult> results(static_cast<std::size_t>(count));
    int ended = 0;
    while (sent) {
      PGresult *r = PQgetResult(pg_);
      if (!r) {
        ++ended;
        if (ended == int(xact) + 1 && commitSentHook)
          commitSentHook(PQsocket(pg_));
        if (ended > count || PQstatus(pg_) != CONNECTION_OK)
          break;
        continue;
      }
      if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        break;
      }
      if (ended < count && !results[std::size_t(ended)])
        results[std::size_t(ended)].reset(r);
      else
        PQclear(r);
    }
    // A connection left inside the pipeline, or ended by the server after it answered, is of no
    // further use: the next statement opens a new one.
    const bool broken = !sent || !PQexitPipelineMode(pg_) || PQstatus(pg_) != CONNECTION_OK;
    if (broken)
      stale_ = true;
    if (std::all_of(results.begin(), results.end(),
                    [](const PgResult &r) { return succeeded(r.get()); }))
      return std::move(results[row]);
    if (broken && succeeded(results[xact].get()) && PQntuples(results[xact].get()) == 1)
      unsettled_ =
          Unsettled{PQgetvalue(results[xact].get(), 0, 1), PQbackendPID(pg_), table, sql, params};
    for (std::size_t i = 0; i < results.size(); ++i) {
      const PgResult &result = results[i];
      if (broken || !succeeded(result.get())) {
        Error e = errorOf(result.get(), Phase::Write);
        const char *state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        if (broken)
          e.number = i == 0 && classOf(state, "57P") ? SessionEnded : errors::ConnectionFailed;
        return e;
      }
    }
    return std::move(results[row]);
  }

  // Runs statements without parameters (a script may hold several).
  Status command(const std::string &sql, Phase phase, bool retryable) {
    for (int attempt = 0;; ++attempt) {
      if (auto st = reconnectIfBroken(); !st)
        return st;
      PgResult res(PQexec(pg_, sql.c_str()));
      ExecStatusType status = PQresultStatus(res.get());
      if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        return support::success();
      if (retryable && attempt == 0 && PQstatus(pg_) != CONNECTION_OK)
        continue;
      return errorOf(res.get(), phase);
    }
  }

  Rows rowsOf(const PGresult *res, bool withIdentity) {
    Rows out;
    const int first = withIdentity ? 1 : 0;
    const int n = PQnfields(res);
    for (int i = first; i < n; ++i)
      out.columns.push_back(canonical(res, i));
    const int count = PQntuples(res);
    out.rows.reserve(std::size_t(count));
    for (int r = 0; r < count; ++r) {
      if (withIdentity)
        out.identities.emplace_back(std::string(PQgetvalue(res, r, 0)));
      std::vector<Value> row(std::size_t(n - first));
      for (int i = first; i < n; ++i)
        row[std::size_t(i - first)] = valueOf(res, r, i);
      out.rows.push_back(std::move(row));
    }
    return out;
  }

  Result<Stored> written(const std::string &table, const std::string &sql,
                         const std::vector<Value> &params, bool commitNow) {
    if (unsettled_)
      if (auto settled = settle(table, sql, params))
        return std::move(*settled);
    // Inside the transaction, which is begun first when still to be begun (a SET LOCAL outside
    // one would be lost).
    if (!commitNow && inTransaction()) {
      if (beginPending_)
        if (auto st = flushBegin(Phase::Write); !st)
          return st.error();
      if (auto st = command(WaitOutMomentaryLocks, Phase::Write, /*retryable=*/false); !st)
        return st.error();
    }
    auto res = commitNow && inTransaction() ? runAndCommit(table, sql, params)
                                            : run(sql, params, Phase::Write, /*retryable=*/false);
    if (!res)
      return res.error();
    // A write left for commit() to commit (a separate COMMIT, or no pipeline on this connection).
    if (inTransaction())
      uncommitted_ = Unsettled{{}, 0, table, sql, params};
    Rows rows = rowsOf(res->get(), true);
    Stored out;
    if (rows.rows.empty())
      return makeError(errors::NoCurrentRecord, "The row to be changed is no longer there.");
    out.identity = rows.identities[0];
    out.columns = std::move(rows.columns);
    out.row = std::move(rows.rows[0]);
    return out;
  }
};

Result<std::shared_ptr<PgConnection>> connectTo(const std::string &location, const Key &key,
                                                Access access) {
  auto conn = std::make_shared<PgConnection>(access, location, key.password());
  if (auto st = conn->connect(); !st)
    return st.error();
  return conn;
}

} // namespace

bool IsLocation(const std::string &where) {
  return startsWith(where, "postgresql://") || startsWith(where, "postgres://");
}

Result<std::shared_ptr<Connection>> Open(const std::string &location, const Key &key,
                                         Access access) {
  auto conn = connectTo(location, key, access);
  if (!conn)
    return conn.error();
  return std::shared_ptr<Connection>(std::move(*conn));
}

Result<std::shared_ptr<Connection>> OpenSnapshot(const std::string &location, const Key &key) {
  auto conn = connectTo(location, key, Access::ReadOnly);
  if (!conn)
    return conn.error();
  if (auto st = (*conn)->beginSnapshot(); !st)
    return st.error();
  return std::shared_ptr<Connection>(std::move(*conn));
}

Result<std::shared_ptr<Connection>> Create(const std::string &location, const Key &key) {
  auto conn = connectTo(location, key, Access::ReadWrite);
  if (!conn)
    return conn.error();
  auto existing = (*conn)->query("SELECT count(*) FROM pg_tables WHERE schemaname = "
                                 "current_schema() AND tablename = 'tblsetup'",
                                 {}, false);
  if (!existing)
    return existing.error();
  if (!existing->rows.empty() && existing->rows[0][0].asInteger() > 0)
    return makeError(errors::Other,
                     "The server's database holds an experiment database already; it is left as "
                     "it is.");
  return std::shared_ptr<Connection>(std::move(*conn));
}

} // namespace store::backend::postgresql

namespace store {
void SetCommitSentHook(std::function<void(int socket)> hook) {
  backend::postgresql::commitSentHook = std::move(hook);
}
} // namespace store
