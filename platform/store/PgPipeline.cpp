// The server backend's writes: a row and its commit sent in one round trip, and a write whose
// connection broke while its COMMIT was on the way settled by asking the server what became of
// its transaction, so that a retry never stores the row twice.
#include "platform/store/PgConnection.h"

#include "platform/store/PgErrors.h"
#include "platform/store/PgValues.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace store::backend::postgresql {

namespace {

// The lock wait of a write whose table and rows are locked already (see runAndCommit).
constexpr const char *WaitOutMomentaryLocks = "SET LOCAL lock_timeout = '5s'";

// How long a write whose connection broke while its COMMIT was on the way waits for the server
// to finish that transaction before it asks again later: rounds of SettleMs milliseconds.
constexpr int SettleRounds = 500, SettleMs = 10;

bool succeeded(const PGresult *res) {
  const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
}

std::function<void(int)> commitSentHook;

} // namespace

Status PgConnection::commit() {
  if (beginPending_) {
    beginPending_ = false;
    pendingLock_.clear();
    return support::success();
  }
  if (!uncommitted_)
    return command("COMMIT", Phase::Write, /*retryable=*/false);
  Unsettled write = std::move(*uncommitted_);
  uncommitted_.reset();
  VENTORA_TRY_ASSIGN(const PgResult xact,
                     run(currentXactSql(), {}, Phase::Write, /*retryable=*/false));
  write.xact = PQgetvalue(xact.get(), 0, 1);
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
  return errorOf(pg_, res.get(), Phase::Write);
}

Result<Stored> PgConnection::insert(const std::string &table, const Pending &values, bool commitNow,
                                    bool wantRow) {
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

Result<Stored> PgConnection::update(const std::string &table, const Pending &values,
                                    const Value &identity, bool commitNow, bool wantRow) {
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

const char *PgConnection::currentXactSql() const {
  return PQserverVersion(pg_) >= 130000
             ? "SELECT set_config('lock_timeout', '5s', true), pg_current_xact_id()"
             : "SELECT set_config('lock_timeout', '5s', true), txid_current()";
}

const char *PgConnection::xactStatusSql() const {
  return PQserverVersion(pg_) >= 130000 ? "SELECT pg_xact_status($1::xid8)"
                                        : "SELECT txid_status($1::bigint)";
}

Result<Stored> PgConnection::written(const std::string &table, const std::string &sql,
                                     const std::vector<Value> &params, bool commitNow) {
  if (unsettled_)
    if (auto settled = settle(table, sql, params))
      return std::move(*settled);
  // Inside the transaction, which is begun first when still to be begun (a SET LOCAL outside
  // one would be lost).
  if (!commitNow && inTransaction()) {
    if (beginPending_)
      VENTORA_TRY(flushBegin(Phase::Write));
    VENTORA_TRY(command(WaitOutMomentaryLocks, Phase::Write, /*retryable=*/false));
  }
  const bool withCommit = commitNow && inTransaction();
  VENTORA_TRY_ASSIGN(const PgResult res, withCommit
                                             ? runAndCommit(table, sql, params)
                                             : run(sql, params, Phase::Write, /*retryable=*/false));
  // A write left for commit() to commit (a separate COMMIT, or no pipeline on this connection).
  if (inTransaction())
    uncommitted_ = Unsettled{{}, 0, table, sql, params};
  Rows rows = rowsOf(res.get(), true);
  Stored out;
  if (rows.rows.empty())
    return makeError(errors::NoCurrentRecord, "The row to be changed is no longer there.");
  out.identity = rows.identities[0];
  out.columns = std::move(rows.columns);
  out.row = std::move(rows.rows[0]);
  return out;
}

std::optional<Result<Stored>> PgConnection::settle(const std::string &table, const std::string &sql,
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
      return Result<Stored>(errorOf(pg_, status.get(), Phase::Write));
    // A number the server refuses is one it never made durable ("in the future" after it
    // crashed): that transaction is not stored either.
    const std::string outcome = !succeeded(status.get()) || PQgetisnull(status.get(), 0, 0)
                                    ? ""
                                    : PQgetvalue(status.get(), 0, 0);
    if (outcome == "committed") {
      PgResult row = direct("SELECT ctid, * FROM " + ref(table) + " WHERE xmin = $1::xid", {xid});
      if (!succeeded(row.get()) && PQstatus(pg_) != CONNECTION_OK)
        return Result<Stored>(errorOf(pg_, row.get(), Phase::Write));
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

Result<PgResult> PgConnection::runAndCommit(const std::string &table, const std::string &sql,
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

Result<std::string> PgConnection::preparedName(const std::string &sql) {
  auto name = prepared_.find(sql);
  if (name != prepared_.end())
    return name->second;
  const std::string next = "w" + std::to_string(prepared_.size());
  PgResult made(PQprepare(pg_, next.c_str(), sql.c_str(), 0, nullptr));
  if (PQresultStatus(made.get()) != PGRES_COMMAND_OK) {
    // Preparing runs nothing: a connection found broken here had ended before the write.
    Error e = errorOf(pg_, made.get(), Phase::Write);
    if (PQstatus(pg_) != CONNECTION_OK)
      e.number = SessionEnded;
    return e;
  }
  return prepared_.emplace(sql, next).first->second;
}

Result<PgResult> PgConnection::pipelined(const std::vector<std::string> &opening,
                                         const std::string &table, const std::string &sql,
                                         const std::vector<Value> &params) {
  VENTORA_TRY(reconnectIfBroken());
  const ParameterTexts texts(params);
  // A program writes rows of the same few shapes all run long: each shape, and each statement
  // around it, is parsed and planned by the server once per connection.
  VENTORA_TRY_ASSIGN(const std::string name, preparedName(sql));
  VENTORA_TRY_ASSIGN(const std::string xactName, preparedName(currentXactSql()));
  std::vector<std::string> openingNames;
  for (const auto &statement : opening) {
    VENTORA_TRY_ASSIGN(std::string opened, preparedName(statement));
    openingNames.push_back(std::move(opened));
  }
  VENTORA_TRY_ASSIGN(const std::string commitName, preparedName("COMMIT"));
  if (!PQenterPipelineMode(pg_)) {
    for (const auto &statement : opening)
      VENTORA_TRY(command(statement, Phase::Write, /*retryable=*/false));
    return run(sql, params, Phase::Write, /*retryable=*/false);
  }
  auto send = [&](const std::string &prepared) {
    return PQsendQueryPrepared(pg_, prepared.c_str(), 0, nullptr, nullptr, nullptr, 0);
  };
  bool sent = true;
  for (const auto &opened : openingNames)
    sent = sent && send(opened);
  sent =
      sent && send(xactName) && PQsendFlushRequest(pg_) &&
      PQsendQueryPrepared(pg_, name.c_str(), texts.count(), texts.values(), nullptr, nullptr, 0) &&
      send(commitName) && PQpipelineSync(pg_);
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
      Error e = errorOf(pg_, result.get(), Phase::Write);
      const char *state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
      if (broken)
        e.number = i == 0 && classOf(state, "57P") ? SessionEnded : errors::ConnectionFailed;
      return e;
    }
  }
  return std::move(results[row]);
}

} // namespace store::backend::postgresql

namespace store {
void SetCommitSentHook(std::function<void(int socket)> hook) {
  backend::postgresql::commitSentHook = std::move(hook);
}
} // namespace store
