// A run killed with SIGKILL at every write point and started again ends with exactly the rows
// of the run that was never killed.
#include "database/Schema.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Table = std::vector<std::vector<std::string>>;

struct Outcome {
  bool killed = false;                // ended by SIGKILL
  int exitCode = -1;                  // when it exited
  long points = -1;                   // write points passed, as printed
  std::map<long long, double> events; // EventID -> virtual ms its row was written at
  std::vector<double> commits;        // virtual ms of each write that reached the database
  double resumedAt = 0;               // virtual ms once the window was open (and replayed)
};

// One program run of crash_run on `db`; kill > 0 kills it at that write point. What it prints
// goes to `out` (beside a file database when empty).
Outcome RunProgram(const std::string &db, const std::string &version, long kill,
                   const std::string &password = testing_support::Password, std::string out = "") {
  if (out.empty())
    out = db + ".out";
  pid_t pid = fork();
  if (pid == 0) {
    FILE *f = std::freopen(out.c_str(), "w", stdout);
    (void)f;
    execl(CRASH_RUN, CRASH_RUN, db.c_str(), password.c_str(), version.c_str(),
          std::to_string(kill).c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "points") {
      words >> o.points;
    } else if (what == "committed") {
      double t = 0;
      words >> t;
      o.commits.push_back(t);
    } else if (what == "event") {
      long long id = 0;
      double t = 0;
      words >> id >> t;
      o.events[id] = t;
    } else if (what == "resumed") {
      words >> o.resumedAt;
    }
  }
  return o;
}

// Every row of the result tables with every column but the row key, the dates and the times
// of day, which differ between any two program runs.
std::vector<Table> ResultRows(const std::string &path) {
  store::Key key(testing_support::Password);
  auto db = store::Database::Open(path, key, store::Access::ReadOnly);
  EXPECT_TRUE(db.ok());
  std::vector<Table> out;
  if (!db.ok())
    return out;
  const std::pair<const char *, const char *> tables[] = {
      {"datExperimentTrials", "EventID"}, {"datTrialSummary", "ID"}, {"datUserTimesSummary", "ID"}};
  for (auto [table, order] : tables) {
    auto rs = db->OpenRecordset(
        store::Source::query(std::string("SELECT * FROM ") + table + " ORDER BY " + order),
        store::RecordsetType::Snapshot);
    EXPECT_TRUE(rs.ok());
    Table rows;
    for (; rs.ok() && !rs->Eof(); rs->MoveNext()) {
      std::vector<std::string> row;
      for (const std::string &column : rs->Columns()) {
        if (column == "ID" || column == "Date" || column == "Time" || column == "startTime" ||
            column == "endTime" || column == "SubmitClickTime")
          continue;
        auto v = rs->Field(column);
        row.push_back(column + "=" + (v.ok() ? (v->isNull() ? "<null>" : v->asText()) : "?"));
      }
      rows.push_back(std::move(row));
    }
    out.push_back(std::move(rows));
  }
  return out;
}

std::string Describe(const std::vector<Table> &expected, const std::vector<Table> &actual) {
  const char *names[] = {"datExperimentTrials", "datTrialSummary", "datUserTimesSummary"};
  std::string out;
  for (size_t t = 0; t < expected.size() && t < actual.size(); ++t) {
    if (expected[t].size() != actual[t].size())
      out += std::string("\n") + names[t] + ": " + std::to_string(actual[t].size()) +
             " rows instead of " + std::to_string(expected[t].size());
    for (size_t r = 0; r < std::min(expected[t].size(), actual[t].size()); ++r)
      for (size_t c = 0; c < std::min(expected[t][r].size(), actual[t][r].size()); ++c)
        if (expected[t][r][c] != actual[t][r][c]) {
          out += std::string("\n") + names[t] + " row " + std::to_string(r + 1) + ": " +
                 actual[t][r][c] + " instead of " + expected[t][r][c];
          break;
        }
  }
  return out;
}

// Where the rows written after a resume came at other times than in the uninterrupted run,
// empty when none. On virtual time the handlers take no time, so each row is due exactly where
// the timers put it: each new row as long after the row before it as in the uninterrupted run,
// and the first one as long after the resume as it followed the last row the killed program
// appended (a time-driven year's summary row or a click's timing row may come after its newest
// event; a summary row completed again is no such row, so any write after the newest event may
// be it). Half a millisecond of slack: the replay's counted waits before the environment moves.
std::string Pace(const Outcome &whole, const Outcome &killed, const Outcome &resumed) {
  const long long last = killed.events.empty() ? 0 : killed.events.rbegin()->first;
  std::vector<double> anchors;
  if (last > 0)
    anchors.push_back(killed.events.rbegin()->second);
  for (double t : killed.commits)
    if (last == 0 || t >= killed.events.rbegin()->second)
      anchors.push_back(t);
  if (anchors.empty())
    anchors.push_back(whole.resumedAt); // nothing was recorded: the run starts afresh
  for (auto it = whole.events.upper_bound(last); it != whole.events.end(); ++it) {
    const long long id = it->first;
    auto now = resumed.events.find(id);
    if (now == resumed.events.end())
      return "event " + std::to_string(id) + " was not written by the resumed program";
    if (id == last + 1) {
      const double actual = now->second - resumed.resumedAt;
      bool fits = false;
      for (double a : anchors)
        fits = fits || std::fabs(actual - (it->second - a)) <= 0.5;
      if (!fits)
        return "event " + std::to_string(id) + " came " + std::to_string(actual) +
               " ms after the resume instead of " + std::to_string(it->second - anchors.back()) +
               " ms";
      continue;
    }
    auto before = resumed.events.find(id - 1);
    if (before == resumed.events.end())
      return "event " + std::to_string(id - 1) + " was not written by the resumed program";
    const double expected = it->second - std::prev(it)->second;
    const double actual = now->second - before->second;
    if (std::fabs(actual - expected) > 0.5)
      return "event " + std::to_string(id) + " came " + std::to_string(actual) +
             " ms after the event before instead of " + std::to_string(expected) + " ms";
  }
  return {};
}

struct CrashCase {
  const char *name;
  const char *version;
  const char *configuration; // SQL applied to the fixture
  size_t summaries;          // summary rows of the whole run
  size_t timings;            // timing rows of the whole run
  long stride;               // every write point killed (1), or every stride-th from the first
};

void PrintTo(const CrashCase &k, std::ostream *out) {
  *out << k.name;
}

class CrashPoints : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashPoints, EveryWritePointKilledAndResumedGivesTheUninterruptedRows) {
  const CrashCase &k = GetParam();
  testing_support::TestDatabase setup;
  setup.exec(k.configuration);
  setup.exec(std::string("INSERT INTO datSubject (Subject, Version) VALUES ('p1', '") + k.version +
             "')");
  const fs::path folder = fs::path(setup.folder());
  const fs::path uninterrupted = folder / "uninterrupted.db";
  fs::copy_file(setup.path(), uninterrupted);
  Outcome whole = RunProgram(uninterrupted.string(), k.version, 0);
  ASSERT_EQ(whole.exitCode, 0);
  ASSERT_GT(whole.points, 20);
  RecordProperty("write_points", int(whole.points));
  const std::vector<Table> expected = ResultRows(uninterrupted.string());
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(expected[1].size(), k.summaries); // one summary row per year
  ASSERT_EQ(expected[2].size(), k.timings);   // one timing row per submission

  // A stride prime to the three write points of a row kills before the statement, before the
  // commit and after it in turn.
  for (long point = 1; point <= whole.points; point += k.stride) {
    SCOPED_TRACE("killed at write point " + std::to_string(point));
    const fs::path copy = folder / ("killed" + std::to_string(point) + ".db");
    fs::copy_file(setup.path(), copy);
    Outcome killed = RunProgram(copy.string(), k.version, point);
    ASSERT_TRUE(killed.killed) << "exit " << killed.exitCode;
    Outcome resumed = RunProgram(copy.string(), k.version, 0);
    EXPECT_NE(resumed.exitCode, 4)
        << "the window waited for a decision with the fossil-fuel box disabled or unfocused";
    EXPECT_EQ(resumed.exitCode, 0);
    const std::vector<Table> actual = ResultRows(copy.string());
    EXPECT_TRUE(actual == expected) << Describe(expected, actual);
    EXPECT_EQ(Pace(whole, killed, resumed), "");
    for (const char *suffix : {"", "-wal", "-shm", ".out"})
      fs::remove(copy.string() + suffix);
  }
}

// On a server whose seats write only the participants their login plays: a run killed at one
// seat and resumed at another under a login of its own writes the rows of the run that was
// never killed (the resumed run completes summary rows the first login appended). The claim's
// session of each seat hands the participant over as the program's claim does.
TEST(SeatLogins, ARunResumedUnderAnotherLoginWritesTheUninterruptedRows) {
  if (!testing_support::OnServer())
    GTEST_SKIP() << "needs a server (crash_tests.OnServer)";
  const std::string configuration =
      "UPDATE tblSetup SET EnvironmentDelay = 1, userDelay = 5, envDelay = 5, UsrMv = 5, EnvMv = "
      "5, MaxTrial = 3, TimePeriodForEnvMvt = 2 WHERE Version = 'A'; INSERT INTO datSubject "
      "(Subject, Version) VALUES ('p1', 'A')";
  testing_support::TestDatabase reference;
  reference.exec(configuration);
  const std::string out = reference.folder() + "/run.out";
  const Outcome whole = RunProgram(reference.path(), "A", 0, testing_support::Password, out);
  ASSERT_EQ(whole.exitCode, 0);
  const std::vector<Table> expected = ResultRows(reference.path());
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(expected[1].size(), 3u);
  auto &cluster = testing_support::ServerCluster();
  for (long point : {whole.points / 4, whole.points / 2, whole.points * 3 / 4}) {
    SCOPED_TRACE("killed at write point " + std::to_string(point));
    testing_support::TestDatabase seats;
    seats.exec(configuration);
    auto roles = GrantServerRoles(seats.path(), testing_support::Password);
    ASSERT_TRUE(roles.ok()) << roles.error().message;
    const std::string name = seats.scalar("SELECT current_database()").asText();
    std::vector<std::string> logins;
    for (const char *seat : {"first_", "second_"}) {
      logins.push_back(seat + name);
      ASSERT_EQ(cluster.exec("postgres", "CREATE ROLE " + logins.back() +
                                             " LOGIN PASSWORD 'seat-pw' IN ROLE \"" + roles->seat +
                                             "\""),
                "");
    }
    {
      testing_support::PgSession claim(cluster.uri(name, logins[0]), "seat-pw");
      ASSERT_EQ(claim.run("SELECT ventora_take_participant('p1', 'A')").value, "t");
      const Outcome killed = RunProgram(cluster.uri(name, logins[0]), "A", point, "seat-pw", out);
      ASSERT_TRUE(killed.killed) << "exit " << killed.exitCode;
    } // the first seat's sessions end with it
    testing_support::PgSession claim(cluster.uri(name, logins[1]), "seat-pw");
    ASSERT_EQ(claim.run("SELECT ventora_take_participant('p1', 'A')").value, "t");
    const Outcome resumed = RunProgram(cluster.uri(name, logins[1]), "A", 0, "seat-pw", out);
    EXPECT_EQ(resumed.exitCode, 0);
    const std::vector<Table> actual = ResultRows(seats.path());
    EXPECT_TRUE(actual == expected) << Describe(expected, actual);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CrashPoints,
    testing::Values(
        // Three years with a decision in years 0 and 2 and the one of year 1 re-submitted by
        // itself.
        CrashCase{"DecisionDriven", "A",
                  "UPDATE tblSetup SET EnvironmentDelay = 1, userDelay = 5, envDelay = 5, "
                  "UsrMv = 5, EnvMv = 5, MaxTrial = 3, TimePeriodForEnvMvt = 2 WHERE Version = "
                  "'A'",
                  3, 3, 1},
        // Four years on the clock: no submission in year 1, then one after a user delay that
        // delivered nothing, one in the environment's phase and one in the last year.
        CrashCase{"TimeDriven", "TimeDriven",
                  "UPDATE tblSetup SET userDelay = 5, envDelay = 5, UsrMv = 5, EnvMv = 5, "
                  "MaxTrial = 4, TimeBetweenEnvTries = 100 WHERE Version = 'TimeDriven'",
                  4, 3, 1},
        // The shipped timers (half-second phases, the environment after 100 passes): a decision
        // every year, every fifth year (the years between re-submitted by themselves), on the
        // clock, and fifty years on one decision. Every fourth write point, or a sample of the
        // long run's, from its first year to its last.
        CrashCase{"SampleTimersEveryYear", "A", "UPDATE tblSetup SET MaxTrial = 5", 5, 5, 4},
        CrashCase{"SampleTimersEveryFifthYear", "B", "UPDATE tblSetup SET MaxTrial = 8", 8, 8, 5},
        CrashCase{"SampleTimersOnTheClock", "TimeDriven", "UPDATE tblSetup SET MaxTrial = 4", 4, 3,
                  4},
        CrashCase{"SampleTimersFiftyYears", "50Years", "SELECT 1", 50, 50, 97}),
    [](const testing::TestParamInfo<CrashCase> &info) { return std::string(info.param.name); });

} // namespace
