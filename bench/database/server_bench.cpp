// The experiment database on a PostgreSQL server, on a throwaway cluster with the durability of
// a lab's server (fsync and synchronous commit on), reached through its unix socket:
//  1. one event row written as the program writes it (OpenTable, append, UpdateRecord,
//     CloseDatabase) against a bare libpq INSERT in its own transaction on a connection that
//     stays open, alternating in one process;
//  2. a lab session: 40 seats, each its own process writing a year's rows (six events, the
//     year's summary and timing rows, the summary completed) every 200 ms, with the latency of
//     every write and a count of the rows at the end. The seats log in as a lab's seats do, under
//     the seat role with its row security, each holding its participant's claim.
// Usage: server_bench [--rows N] [--seats N] [--seconds S]; VENTORA_BENCH_DIR puts the cluster
// on another disk.
#include "bench/database/EventRow.h"
#include "tests/support/PgCluster.h"
#include "database/LoginClaim.h"
#include "database/Schema.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::time_point since) {
  return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

// The columns of a typical event row.
std::vector<std::pair<std::string, store::Value>> eventRow(const std::string &subject, int eventId,
                                                           int trial, const char *type) {
  return {
      {"Subject", store::Value(subject)},      {"Version", store::Value("A")},
      {"eventType", store::Value(type)},       {"EventID", store::Value(eventId)},
      {"Trial", store::Value(trial)},          {"Date", store::Value("2026-12-13")},
      {"Time", store::Value("10:00:00")},      {"UserInFlowDefor", store::Value(1.3)},
      {"UserInFlowTotal", store::Value(8.18)}, {"UserInFlow", store::Value(6.88)},
      {"UserOutFlow", store::Value(0.0)},      {"EnvInFlow", store::Value(0.0)},
      {"EnvOutFlow", store::Value(1.93)},      {"AmountInTank", store::Value(783.0)},
      {"GoalAmount", store::Value(938.0)},     {"TotBonus", store::Value(0.0)},
  };
}

// One append through OpenTable, as the record writers do it; returns its time.
double appendRow(const char *table, const std::vector<std::pair<std::string, store::Value>> &row) {
  auto start = Clock::now();
  Recordset rs = OpenTable(Source::table(table), /*readOnly=*/false, "Recording data");
  RequireStep(
      rs, [&] { return rs.AddNew(); }, "Recording data");
  for (const auto &[name, value] : row)
    RequireStep(
        rs, [&] { return rs.SetField(name, value); }, "Recording data");
  UpdateRecord(rs, "Recording data");
  rs.Close();
  CloseDatabase();
  return micros(start);
}

// The summary row completed as RecordAmount does it.
double completeSummary(const std::string &subject, int trial) {
  auto start = Clock::now();
  Recordset rs = OpenTable(
      Source::query("select * from datTrialSummary where Version=? and Subject=? and Trial=?",
                    {Value("A"), Value(subject), Value(trial)}),
      /*readOnly=*/false, "Recording Amount");
  RequireStep(
      rs, [&] { return rs.Edit(); }, "Recording Amount");
  RequireStep(
      rs, [&] { return rs.SetField("AmountInTank", Value(trial)); }, "Recording Amount");
  UpdateRecord(rs, "Recording Amount");
  rs.Close();
  CloseDatabase();
  return micros(start);
}

// The baseline: one connection opened once, one prepared INSERT, each in its own transaction
// (autocommit) with the server's synchronous commit.
class Bare {
public:
  explicit Bare(const std::string &uri, const std::string &password) {
    const char *keywords[] = {"dbname", "password", nullptr};
    const char *values[] = {uri.c_str(), password.c_str(), nullptr};
    conn_ = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(conn_) != CONNECTION_OK)
      std::abort();
    std::string cols, marks;
    int i = 0;
    for (const auto &[name, value] : eventRow("bare", 1, 1, "Submit Clicked")) {
      cols += (cols.empty() ? "" : ",") + name;
      marks += (marks.empty() ? "$" : ",$") + std::to_string(++i);
    }
    PGresult *r =
        PQprepare(conn_, "insert",
                  ("INSERT INTO datExperimentTrials (" + cols + ") VALUES (" + marks + ")").c_str(),
                  i, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
      std::abort();
    PQclear(r);
  }
  ~Bare() { PQfinish(conn_); }

  double writeRow(int n) {
    auto start = Clock::now();
    const auto row = eventRow("bare", n, 1, "Submit Clicked");
    std::vector<std::string> texts;
    for (const auto &[name, value] : row)
      texts.push_back(value.asText());
    std::vector<const char *> values;
    for (const auto &t : texts)
      values.push_back(t.c_str());
    PGresult *r =
        PQexecPrepared(conn_, "insert", int(values.size()), values.data(), nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
      std::abort();
    PQclear(r);
    return micros(start);
  }

private:
  PGconn *conn_ = nullptr;
};

// One seat of the lab session, in a process of its own: a year's rows every period until the
// time is up. Writes the number of years and every write's latency to `out`.
int seat(const std::string &uri, const std::string &password, int number, double seconds,
         const std::string &out) {
  headless::HeadlessUi ui;
  ConfigureDatabase(uri, password);
  const std::string subject = "seat" + std::to_string(number);
  std::vector<double> latencies;
  int years = 0;
  bool claimed = false;
  ui.run([&] {
    // The seat's login may write only the participant it plays, as the program's claim hands over.
    claimed = ClaimLogin(subject, "A").outcome == LoginClaim::Outcome::Claimed;
    if (!claimed)
      return;
    const auto start = Clock::now();
    const auto period = std::chrono::milliseconds(200);
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    int eventId = 0;
    for (int trial = 1;; ++trial) {
      const auto due = start + (trial - 1) * period;
      if (due >= end)
        break;
      std::this_thread::sleep_until(due);
      latencies.push_back(appendRow("datTrialSummary", {{"Subject", Value(subject)},
                                                        {"Version", Value("A")},
                                                        {"Trial", Value(trial)},
                                                        {"startTime", Value("10:00:00")}}));
      for (const char *type : {"Submit Clicked", "Environment Effect", "No User Effect",
                               "User Inflow", "User Outflow", "After Cost Calculation"})
        latencies.push_back(
            appendRow("datExperimentTrials", eventRow(subject, ++eventId, trial, type)));
      latencies.push_back(
          appendRow("datUserTimesSummary", {{"Subject", Value(subject)},
                                            {"Version", Value("A")},
                                            {"Trial", Value(trial)},
                                            {"SubmitClickTime", Value("10:00:01")}}));
      latencies.push_back(completeSummary(subject, trial));
      years = trial;
    }
  });
  ReleaseLoginClaim();
  ReleaseDatabase();
  if (!claimed)
    return 1;
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char *>(&years), sizeof years);
  file.write(reinterpret_cast<const char *>(latencies.data()),
             std::streamsize(latencies.size() * sizeof(double)));
  return file ? 0 : 1;
}

long long scalar(const testing_support::PgCluster &cluster, const std::string &database,
                 const std::string &sql) {
  store::Key key(cluster.password());
  auto db = store::Database::Open(cluster.uri(database), key, store::Access::ReadOnly);
  if (!db)
    return -1;
  auto rs = db->OpenRecordset(Source::query(sql), store::RecordsetType::Snapshot);
  if (!rs || rs->Eof())
    return -1;
  return rs->Field(rs->Columns().at(0))->asInteger();
}

} // namespace

int main(int argc, char **argv) {
  int rows = 500, seats = 40;
  double seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rows"))
      rows = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seats"))
      seats = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seconds"))
      seconds = std::atof(argv[i + 1]);
  }
  testing_support::PgCluster::Options options;
  options.durable = true;
  options.maxConnections = seats * 2 + 20;
  if (const char *where = std::getenv("VENTORA_BENCH_DIR"); where && *where)
    options.parent = where;
  auto cluster = testing_support::PgCluster::Start(options);
  if (!cluster)
    return 1;

  // 1. One row.
  const std::string rowDb = cluster->createDatabase();
  const std::string rowUri = cluster->uri(rowDb);
  if (!CreateExperimentDatabase(rowUri, cluster->password(), SampleKind::Main)) {
    std::fprintf(stderr, "cannot create the experiment database\n");
    return 1;
  }
  std::vector<double> program, bare;
  {
    headless::HeadlessUi ui;
    ConfigureDatabase(rowUri, cluster->password());
    Bare baseline(rowUri, cluster->password());
    ui.run([&] {
      for (int i = 0; i < 20; ++i) { // warm up both
        appendRow("datExperimentTrials", eventRow("program", i, 1, "Submit Clicked"));
        baseline.writeRow(i);
      }
      for (int i = 0; i < rows; ++i) {
        program.push_back(
            appendRow("datExperimentTrials", eventRow("program", i, 1, "Submit Clicked")));
        bare.push_back(baseline.writeRow(i));
      }
    });
    ReleaseDatabase();
  }
  bench::Stats p = bench::stats(program), b = bench::stats(bare);
  std::printf("1. %d event rows each, microseconds per row        median    mean     p99\n", rows);
  std::printf("   program (OpenTable .. CloseDatabase, server)    %7.0f %7.0f %7.0f\n", p.median,
              p.mean, p.p99);
  std::printf("   baseline (bare libpq INSERT, own transaction)   %7.0f %7.0f %7.0f\n", b.median,
              b.mean, b.p99);
  std::printf("   ratio to the baseline: median %.2f, mean %.2f (target <= 1.3)%s\n",
              p.median / b.median, p.mean / b.mean, p.median / b.median <= 1.3 ? "" : "  MISSED");
  std::fflush(stdout);

  // 2. The lab session.
  const std::string labDb = cluster->createDatabase();
  const std::string labUri = cluster->uri(labDb);
  if (!CreateExperimentDatabase(labUri, cluster->password(), SampleKind::Main))
    return 1;
  auto roles = GrantServerRoles(labUri, cluster->password());
  if (!roles) {
    std::fprintf(stderr, "cannot grant the roles: %s\n", roles.error().message.c_str());
    return 1;
  }
  const std::string seatPassword = "bench-seat-password";
  if (const std::string error =
          cluster->exec("postgres", "CREATE ROLE bench_seat LOGIN PASSWORD '" + seatPassword +
                                        "' IN ROLE \"" + roles->seat + "\"");
      !error.empty()) {
    std::fprintf(stderr, "cannot make the seats' login: %s\n", error.c_str());
    return 1;
  }
  const std::string seatUri = cluster->uri(labDb, "bench_seat");
  std::vector<pid_t> children;
  std::vector<std::string> outs;
  for (int s = 0; s < seats; ++s) {
    outs.push_back(cluster->folder() + "/seat" + std::to_string(s) + ".latencies");
    pid_t pid = fork();
    if (pid == 0)
      _exit(seat(seatUri, seatPassword, s, seconds, outs.back()));
    children.push_back(pid);
  }
  bool allEnded = true;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    allEnded = allEnded && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  std::vector<double> latencies;
  long long years = 0;
  for (const auto &out : outs) {
    std::ifstream in(out, std::ios::binary);
    int y = 0;
    in.read(reinterpret_cast<char *>(&y), sizeof y);
    years += y;
    double v;
    while (in.read(reinterpret_cast<char *>(&v), sizeof v))
      latencies.push_back(v);
  }
  if (latencies.empty()) {
    std::fprintf(stderr, "no seat wrote anything\n");
    return 1;
  }
  const long long events = scalar(*cluster, labDb, "SELECT count(*) FROM datExperimentTrials");
  const long long distinct = scalar(*cluster, labDb,
                                    "SELECT count(*) FROM (SELECT DISTINCT Subject, EventID FROM "
                                    "datExperimentTrials) AS d");
  const long long summaries = scalar(*cluster, labDb,
                                     "SELECT count(*) FROM datTrialSummary WHERE AmountInTank = "
                                     "Trial");
  const long long timings = scalar(*cluster, labDb, "SELECT count(*) FROM datUserTimesSummary");
  const long long lost = (6 * years - distinct) + (years - summaries) + (years - timings);
  bench::Stats l = bench::stats(latencies);
  std::printf("2. %d seats, a year's rows every 200 ms for %.0f s: %lld years, %zu writes%s\n",
              seats, seconds, years, latencies.size(), allEnded ? "" : " (A SEAT FAILED)");
  std::printf("   write latency, ms: median %.2f, mean %.2f, p99 %.2f, max %.2f "
              "(target p99 < 20)%s\n",
              l.median / 1000, l.mean / 1000, l.p99 / 1000, l.max / 1000,
              l.p99 / 1000 < 20 ? "" : "  MISSED");
  std::printf("   rows: %lld events (%lld doubled), %lld completed summaries, %lld timing rows; "
              "%lld lost%s\n",
              events, events - distinct, summaries, timings, lost,
              lost == 0 && events == distinct ? "" : "  MISSED");
  return 0;
}
