// The researchers' export of 1,000 participants x 50 years (250,000 event rows) against the
// sqlcipher shell's CSV output of the same five tables, side by side in one run: both are
// started as processes on the same file, in alternation, and timed from start to exit.
// `ventora-admin export` writes two files more than the shell (years.csv and codebook.csv).
#include "database/Schema.h"
#include "database/Settings.h"
#include "platform/store/Store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char *const Password = "bench-password";
// These only label the report; the rows come from the literal bounds 1000 and 50 in Fill, and the
// printed event count is Participants * Years * 5, for example 1000 * 50 * 5 = 250,000.
constexpr int Participants = 1000, Years = 50;

// The shell script dumps each of these to its own CSV file, named after the table, in the shell
// folder.
const char *const Tables[] = {"datSubject", "datExperimentTrials", "datTrialSummary",
                              "datUserTimesSummary", "datQuestionnaire"};

// Rows as a run of version A leaves them: five events a year, a summary and a timing row a
// year, the details and three answers per participant.
const char *const Fill = R"SQL(
BEGIN;
CREATE TEMP TABLE p(n INTEGER PRIMARY KEY);
WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000)
INSERT INTO p SELECT n FROM c;
CREATE TEMP TABLE y(t INTEGER PRIMARY KEY);
WITH RECURSIVE c(t) AS (SELECT 1 UNION ALL SELECT t + 1 FROM c WHERE t < 50)
INSERT INTO y SELECT t FROM c;
CREATE TEMP TABLE e(k INTEGER PRIMARY KEY, name TEXT);
INSERT INTO e VALUES (1, 'Submit Clicked'), (2, 'Environment Effect'), (3, 'No User Effect'),
  (4, 'User Inflow'), (5, 'After Cost Calculation');
INSERT INTO datSubject (Subject, Version, Condition, Major, Gender, Age, Date, Time, Education,
  Race, Country, PoliticalParty, SourceOfNews)
SELECT 'participant-' || n, 'A', 'continuous', 'Economics, "applied"', 'Female', 20 + n % 30,
  '2026-12-13', '09:00:00', 'Bachelor', 'Other', 'Österreich', 'Independent', 'Newspaper'
FROM p;
INSERT INTO datExperimentTrials (Subject, Version, eventType, EventID, Trial, Date, Time,
  UserInFlowDefor, UserInFlowTotal, UserInFlow, UserOutFlow, EnvInFlow, EnvOutFlow, BackOrder,
  ForwardDischarge, TotalBackOrder, TotalForwardDischarge, AmountInTank, GoalAmount,
  SimulationTime, BaseMoney, UserInflowTP, UserOutflowTP, AfterEveryNTrials, IsUserInFlow,
  IsUserOutFlow, IsEnvInFlow, IsEnvOutFlow, graphicalMode, BonusAmount, CurrentBonus, TotBonus,
  LowerBoundFromGoal, UpperBoundFromGoal, ExperimentTimeForInstructions,
  MaxNumberOfAScenarioType, IsTimeDriven, IsBonusOnTimeGap, TimeBetweenEnvTries,
  deltaTmeBetweenEnvUsr)
SELECT 'participant-' || n, 'A', name, (t - 1) * 5 + k, t, '2026-12-13',
  printf('%02d:%02d:%02d', 9 + t / 30, (t * 2) % 60, k * 7 % 60),
  1.3 + n % 7 * 0.01, 8.18 + n % 7 * 0.01, 6.88, 0, 0, (783 + t * 6.1 + k * 0.37 - 590) * 0.01,
  0, 0, 0, 0, 783 + t * 6.123456789 + k * 0.371 + n * 0.001, 938, 1, 5, 1, 1, 1,
  k >= 4, 0, k >= 2, k >= 2, 1, 0.1, (923 - 783 - t * 6.1) * 0.1, t * 13.0625 + n * 0.001,
  15, 15, 0, 60, 0, 0, 10000, 3000
FROM p, y, e ORDER BY n, t, k;
INSERT INTO datTrialSummary (Subject, Version, Trial, Date, startTime, endTime, UserInFlowDefor,
  UserInFlowTotal, UserInFlow, UserOutFlow, EnvInFlow, EnvOutFlow, AmountInTank, GoalAmount,
  SimulationTime, BaseMoney, UserInflowTP, UserOutflowTP, graphicalMode, TotBonus,
  LowerBoundFromGoal, UpperBoundFromGoal, AbsorptionRate, RetentionFactor, TimePeriodForEnvMvt,
  StartYear, PreIndustryLevel, UserInflowFrom, UserInflowTo, UserInflowDeforFrom,
  UserInflowDeforTo, UserInflowTotalFrom, UserInflowTotalTo, CurrentBonus, BackOrder,
  ForwardDischarge, TotalBackOrder, TotalForwardDischarge)
SELECT 'participant-' || n, 'A', t, '2026-12-13', printf('09:%02d:00', t % 60),
  printf('09:%02d:05', t % 60), 1.3, 8.18, 6.88, 0, 0, 1.93 + t * 0.01,
  783 + t * 6.123456789 + n * 0.001, 938, 1, 5, 1, 1, 1, t * 13.0625 + n * 0.001, 15, 15, 0.01,
  1, 1, 2000, 590, 5.917, 8.394, 0.637, 2.015, 6.554, 10.409, 13.0625, 0, 0, 0, 0
FROM p, y ORDER BY n, t;
INSERT INTO datUserTimesSummary (Subject, Version, Trial, Date, SubmitClickTime)
SELECT 'participant-' || n, 'A', t - 1, '2026-12-13', printf('09:%02d:05', t % 60)
FROM p, y ORDER BY n, t;
INSERT INTO datQuestionnaire (Subject, Version, QuestionNumber, QuestionAnswer)
SELECT 'participant-' || n, 'A', q, 'about ' || (n % 9) || ' GtC, "I think"' || char(10) || 'so'
FROM p, (SELECT 1 AS q UNION ALL SELECT 2 UNION ALL SELECT 3) ORDER BY n, q;
COMMIT;
)SQL";

// Runs a command line through the shell; returns its wall time in seconds, or -1 on failure.
double timed(const std::string &command) {
  // std::system blocks until the shell and the command it runs have exited, so the span covers
  // process start, the work and exit.
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A status of -1 means the shell could not be started; otherwise only a normal exit with code 0
  // counts, and a signal or a nonzero code is a failure. The -1 returned here is the sentinel that
  // main searches for.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return -1;
  }
  return seconds;
}

// Sorts a copy and takes element size/2, which for an even count is the upper of the two middle
// values; for example, 4 rounds give the third smallest. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Sums only the folder's direct entries, without descending into subfolders; the result is the
// size shown in the report.
std::uintmax_t bytesIn(const fs::path &folder) {
  std::uintmax_t total = 0;
  for (const auto &f : fs::directory_iterator(folder))
    total += f.file_size();
  return total;
}

} // namespace

int main(int argc, char **argv) {
  // A missing, zero or non-numeric argument gives at least 1 round, which keeps the index in
  // median valid.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // command -v exits with 0 only when it finds sqlcipher on the PATH; without the shell the
  // benchmark reports a skip and exits 0 rather than failing.
  if (std::system("command -v sqlcipher >/dev/null 2>&1") != 0) {
    std::printf("export_bench: skipped, the sqlcipher shell is not installed (Debian package "
                "sqlcipher; scripts/install-deps.sh installs it)\n");
    return 0;
  }
  // VENTORA_BENCH_DIR puts the files elsewhere (another disk, a RAM disk).
  const char *where = std::getenv("VENTORA_BENCH_DIR");
  // An empty VENTORA_BENCH_DIR counts as unset. mkdtemp replaces the XXXXXX in the string's own
  // buffer, so afterwards tmpl names the folder it created.
  std::string tmpl = std::string(where && *where ? where : "/tmp") + "/ventora-export-XXXXXX";
  if (!mkdtemp(tmpl.data()))
    return 1;
  const fs::path folder = tmpl;
  const fs::path db = folder / "results.db";
  const fs::path settings = folder / SettingsFileName;
  // The admin tool is pointed at this file with --settings and reads the database password from
  // it.
  std::ofstream(settings) << "DatabasePassword = " << Password << "\n";
  if (auto made = CreateExperimentDatabase(db.string(), Password, SampleKind::Main); !made) {
    std::fprintf(stderr, "%s\n", made.error().message.c_str());
    return 1;
  }
  {
    // This scope ends the filling connection's object before either timed process opens the file.
    store::Key key(Password);
    auto open = store::Database::Open(db.string(), key, store::Access::ReadWrite);
    // Fill wraps all its inserts in one BEGIN/COMMIT, so the whole data set is written as a single
    // transaction.
    if (!open || !open->Execute(Fill)) {
      std::fprintf(stderr, "cannot fill the database\n");
      return 1;
    }
  }

  const fs::path ours = folder / "export", theirs = folder / "shell";
  fs::create_directories(ours);
  fs::create_directories(theirs);
  // The shell reads this script on stdin: first the key, then headers and CSV mode, then for each
  // table an .output redirect to its own file followed by SELECT *.
  const fs::path script = folder / "shell.sql";
  {
    std::ofstream s(script);
    s << "PRAGMA key = '" << Password << "';\n.headers on\n.mode csv\n";
    for (const char *t : Tables)
      s << ".output " << (theirs / (std::string(t) + ".csv")).string() << "\nSELECT * FROM " << t
        << ";\n";
  }
  // Paths are single-quoted for the shell, and stdout goes to /dev/null, so terminal output is not
  // part of the timing.
  const std::string exportCommand = std::string("'") + ADMIN_PATH + "' --settings '" +
                                    settings.string() + "' export --db '" + db.string() + "' '" +
                                    ours.string() + "' >/dev/null";
  const std::string shellCommand =
      "sqlcipher '" + db.string() + "' < '" + script.string() + "' >/dev/null";

  std::vector<double> export_, shell;
  // The first shell run is not recorded. The rounds then alternate export and shell, so drift in
  // cache or load affects both sides alike.
  timed(shellCommand); // warms the file cache for both
  for (int i = 0; i < rounds; ++i) {
    export_.push_back(timed(exportCommand));
    shell.push_back(timed(shellCommand));
  }
  // If any run fails, the benchmark exits with 1 before the cleanup, so the folder stays on disk.
  if (std::find(export_.begin(), export_.end(), -1) != export_.end() ||
      std::find(shell.begin(), shell.end(), -1) != shell.end())
    return 1;
  const double e = median(export_), s = median(shell);
  std::printf("%d participants x %d years (%d event rows), median of %d rounds\n", Participants,
              Years, Participants * Years * 5, rounds);
  // Sizes are in decimal megabytes (bytes / 1e6), counted over each output folder.
  std::printf("ventora-admin export (7 files, %6.1f MB)  %6.2f s\n", bytesIn(ours) / 1e6, e);
  std::printf("sqlcipher shell CSV   (5 files, %6.1f MB)  %6.2f s\n", bytesIn(theirs) / 1e6, s);
  // The ratio is export time over shell time; for example, 3.0 s against 2.4 s gives 1.25, which
  // is within the target, so MISSED is not printed.
  std::printf("ratio %.2f (target <= 1.5)%s\n", e / s, e / s <= 1.5 ? "" : "  MISSED");
  // VENTORA_BENCH_KEEP leaves the database and both exports for a closer look.
  if (std::getenv("VENTORA_BENCH_KEEP"))
    std::printf("kept %s\n", folder.c_str());
  else
    fs::remove_all(folder);
  // The exit code does not reflect a missed target; only failures to set up or run give 1.
  return 0;
}
