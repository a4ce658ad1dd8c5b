// A run killed with SIGKILL at every write point and started again ends with exactly the rows
// of the run that was never killed.
#include "TestDatabase.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Table = std::vector<std::vector<std::string>>;

struct Outcome {
  bool killed = false; // ended by SIGKILL
  int exitCode = -1;   // when it exited
  long points = -1;    // write points passed, as printed
};

// One program run of crash_run on `db`; kill > 0 kills it at that write point.
Outcome RunProgram(const std::string &db, const std::string &version, long kill) {
  std::string out = db + ".out";
  pid_t pid = fork();
  if (pid == 0) {
    FILE *f = std::freopen(out.c_str(), "w", stdout);
    (void)f;
    execl(CRASH_RUN, CRASH_RUN, db.c_str(), testing_support::Password, version.c_str(),
          std::to_string(kill).c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (FILE *f = std::fopen(out.c_str(), "r")) {
    if (std::fscanf(f, "points %ld", &o.points) != 1)
      o.points = -1;
    std::fclose(f);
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

struct CrashCase {
  const char *name;
  const char *version;
  const char *configuration; // SQL applied to the fixture
  size_t summaries;          // summary rows of the whole run
  size_t timings;            // timing rows of the whole run
};

void PrintTo(const CrashCase &k, std::ostream *out) { *out << k.name; }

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

  for (long point = 1; point <= whole.points; ++point) {
    SCOPED_TRACE("killed at write point " + std::to_string(point));
    const fs::path copy = folder / ("killed" + std::to_string(point) + ".db");
    fs::copy_file(setup.path(), copy);
    Outcome killed = RunProgram(copy.string(), k.version, point);
    ASSERT_TRUE(killed.killed) << "exit " << killed.exitCode;
    Outcome resumed = RunProgram(copy.string(), k.version, 0);
    EXPECT_EQ(resumed.exitCode, 0);
    const std::vector<Table> actual = ResultRows(copy.string());
    EXPECT_TRUE(actual == expected) << Describe(expected, actual);
    for (const char *suffix : {"", "-wal", "-shm", ".out"})
      fs::remove(copy.string() + suffix);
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
                  3, 3},
        // Four years on the clock: no submission in year 1, then one after a user delay that
        // delivered nothing, one in the environment's phase and one in the last year.
        CrashCase{"TimeDriven", "TimeDriven",
                  "UPDATE tblSetup SET userDelay = 5, envDelay = 5, UsrMv = 5, EnvMv = 5, "
                  "MaxTrial = 4, TimeBetweenEnvTries = 100 WHERE Version = 'TimeDriven'",
                  4, 3}),
    [](const testing::TestParamInfo<CrashCase> &info) { return std::string(info.param.name); });

} // namespace
