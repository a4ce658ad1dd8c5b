// One connection to a PostgreSQL database: its session, its statements and reads, and the
// transaction it holds, made again when it breaks.
#include "platform/store/PgConnection.h"

#include "platform/store/PgErrors.h"
#include "platform/store/PgPlaceholders.h"
#include "platform/store/PgTransport.h"
#include "platform/store/PgValues.h"

#include <cstdlib>
#include <cstring>

namespace store::backend::postgresql {

namespace {

// How long a statement waits for a lock that another connection holds, in milliseconds: a
// moment's lock is waited out, a lock really held is reported as a conflict at once.
constexpr const char *TransientLockMs = "10";

// Seconds a connection attempt may take before the server counts as unreachable.
constexpr const char *ConnectSeconds = "5";

} // namespace

bool startsAReading(const std::string &sql) {
  return startsWithOneOf(sql, {"select", "with", "values", "table"});
}

std::string lowered(const std::string &s) {
  std::string out = s;
  for (char &c : out)
    c = lower(c);
  return out;
}

std::string ref(const std::string &name) {
  return quoteIdent(lowered(name));
}

Status PgConnection::connect() {
  // Later entries override earlier ones, so the location's own settings win over the
  // defaults, the settings file's password over one written into the location, and the TLS
  // rule's sslmode over the location's and the environment's.
  VENTORA_TRY_ASSIGN(const std::string sslmode, sslmodeFor(location_, PlaintextAllowed()));
  std::vector<const char *> keywords = {"connect_timeout", "application_name", "dbname"};
  std::vector<const char *> values = {ConnectSeconds, "ventora", location_.c_str()};
  if (!sslmode.empty()) {
    keywords.push_back("sslmode");
    values.push_back(sslmode.c_str());
  }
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

void PgConnection::close() {
  if (!pg_)
    return;
  PQfinish(pg_);
  pg_ = nullptr;
  beginPending_ = false;
  unsettled_.reset();
  uncommitted_.reset();
}

bool PgConnection::inTransaction() const {
  if (!pg_ || stale_)
    return false;
  const PGTransactionStatusType status = PQtransactionStatus(pg_);
  return beginPending_ || status == PQTRANS_INTRANS || status == PQTRANS_INERROR ||
         status == PQTRANS_ACTIVE;
}

Status PgConnection::beginWrite() {
  if (!inTransaction())
    beginPending_ = true;
  return support::success();
}

void PgConnection::rollback() {
  uncommitted_.reset();
  if (beginPending_) {
    beginPending_ = false;
    pendingLock_.clear();
    return;
  }
  if (pg_ && PQstatus(pg_) == CONNECTION_OK && inTransaction())
    PQclear(PQexec(pg_, "ROLLBACK"));
}

Status PgConnection::lockTable(const std::string &table) {
  if (access == Access::ReadOnly)
    return support::success();
  if (beginPending_) {
    pendingLock_ = ref(table);
    return support::success();
  }
  return command(lockOf(ref(table)), Phase::Write, /*retryable=*/false);
}

Result<Rows> PgConnection::query(const std::string &sql, const std::vector<Value> &params,
                                 bool onlyReading) {
  if (onlyReading && !startsAReading(sql))
    return wouldWrite();
  VENTORA_TRY_ASSIGN(const PgResult res,
                     run(numberedParameters(sql), params, Phase::Read, !inTransaction()));
  return rowsOf(res.get(), false);
}

Result<std::vector<std::string>> PgConnection::tableColumns(const std::string &table) {
  auto &cached = columns_[lowered(table)];
  if (!cached.empty())
    return cached;
  VENTORA_TRY_ASSIGN(const PgResult res, run("SELECT * FROM " + ref(table) + " LIMIT 0", {},
                                             Phase::Read, !inTransaction()));
  std::vector<std::string> names;
  for (int i = 0; i < PQnfields(res.get()); ++i)
    names.push_back(canonical(res.get(), i));
  cached = names;
  return names;
}

Result<Rows> PgConnection::rowsForWriting(const std::string &tableToken, const std::string &rest,
                                          const std::vector<Value> &params) {
  std::string tail = rest;
  while (!tail.empty() && std::strchr(" \t\r\n;", tail.back()))
    tail.pop_back();
  // The rows to be changed are locked now, so that a conflict shows at the opening; a whole
  // table read for appending locks no rows (the table's own lock is held already).
  const char *lock = access == Access::ReadWrite && !tail.empty() ? " FOR UPDATE" : "";
  VENTORA_TRY_ASSIGN(const PgResult res,
                     run(numberedParameters("SELECT ctid, * FROM " + tableToken + tail) + lock,
                         params, Phase::Write, !inTransaction()));
  return rowsOf(res.get(), true);
}

Status PgConnection::execute(const std::string &sql) {
  return command(sql, Phase::Write, /*retryable=*/false);
}

Status PgConnection::execute(const std::string &sql, const std::vector<Value> &params) {
  VENTORA_TRY(run(numberedParameters(sql), params, Phase::Write, /*retryable=*/false));
  return support::success();
}

Status PgConnection::beginSnapshot() {
  // The snapshot is taken by the first statement after BEGIN, not by BEGIN itself.
  return command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT 1", Phase::Read, true);
}

Status PgConnection::afterConnect() {
  prepared_.clear(); // prepared statements belong to the session
  if (PQstatus(pg_) != CONNECTION_OK)
    return connectionError(pg_);
  // The server's notices (a grant that granted nothing, say) are not printed on the terminal;
  // errors are reported through the results.
  PQsetNoticeProcessor(
      pg_, [](void *, const char *) {}, nullptr);
  // Every session: the limits the database sets for a seat's login (settings of a group role do
  // not reach its members; databases without them go on as before, and a login the database
  // does not know as a seat keeps its own), then conflicts shown at once, and a read-only
  // connection refusing every write.
  std::string setup =
      std::string("DO $$BEGIN IF to_regprocedure('public.ventora_session_limits()') IS NOT NULL "
                  "THEN PERFORM public.ventora_session_limits(); END IF; EXCEPTION WHEN OTHERS "
                  "THEN NULL; END$$; SET lock_timeout = ") +
      TransientLockMs + "; SET client_min_messages = warning";
  if (access == Access::ReadOnly)
    setup += "; SET default_transaction_read_only = on";
  PgResult res(PQexec(pg_, setup.c_str()));
  if (PQresultStatus(res.get()) != PGRES_COMMAND_OK)
    return errorOf(pg_, res.get(), Phase::Read);
  return support::success();
}

Status PgConnection::reconnectIfBroken() {
  if (!pg_)
    return databaseClosed();
  if (stale_) {
    stale_ = false;
    beginPending_ = false;
    PQfinish(pg_);
    pg_ = nullptr; // a connection the TLS rule refuses is not made at all
    return connect();
  }
  if (PQstatus(pg_) == CONNECTION_OK)
    return support::success();
  beginPending_ = false;
  PQreset(pg_);
  return afterConnect();
}

Result<PgResult> PgConnection::run(const std::string &sql, const std::vector<Value> &params,
                                   Phase phase, bool retryable) {
  if (beginPending_) {
    VENTORA_TRY(flushBegin(phase));
    retryable = false;
  }
  const ParameterTexts texts(params);
  for (int attempt = 0;; ++attempt) {
    VENTORA_TRY(reconnectIfBroken());
    PgResult res(PQexecParams(pg_, sql.c_str(), texts.count(), nullptr, texts.values(), nullptr,
                              nullptr, 0));
    ExecStatusType status = PQresultStatus(res.get());
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
      return res;
    if (retryable && attempt == 0 && PQstatus(pg_) != CONNECTION_OK)
      continue;
    return errorOf(pg_, res.get(), phase);
  }
}

Status PgConnection::command(const std::string &sql, Phase phase, bool retryable) {
  for (int attempt = 0;; ++attempt) {
    VENTORA_TRY(reconnectIfBroken());
    PgResult res(PQexec(pg_, sql.c_str()));
    ExecStatusType status = PQresultStatus(res.get());
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
      return support::success();
    if (retryable && attempt == 0 && PQstatus(pg_) != CONNECTION_OK)
      continue;
    return errorOf(pg_, res.get(), phase);
  }
}

PgResult PgConnection::direct(const std::string &sql, const std::vector<Value> &params) {
  const ParameterTexts texts(params);
  return PgResult(
      PQexecParams(pg_, sql.c_str(), texts.count(), nullptr, texts.values(), nullptr, nullptr, 0));
}

Status PgConnection::flushBegin(Phase phase) {
  std::string sql = "BEGIN";
  if (!pendingLock_.empty())
    sql += "; " + lockOf(pendingLock_);
  beginPending_ = false;
  pendingLock_.clear();
  return command(sql, phase, /*retryable=*/true);
}

std::string PgConnection::lockOf(const std::string &table) {
  return "LOCK TABLE " + table + " IN ROW EXCLUSIVE MODE";
}

Rows PgConnection::rowsOf(const PGresult *res, bool withIdentity) {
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

std::string PgConnection::canonical(const PGresult *res, int i) {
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

} // namespace store::backend::postgresql
