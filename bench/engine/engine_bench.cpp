// A headless run of 1000 years with every pause set to 0, timed against writing the same rows
// with the bare store, each row in its own open and close as the program does.
#include "database/Configuration.h"
#include "engine/ExperimentSetup.h"
#include "database/Resume.h"
#include "database/Schema.h"
#include "engine/SimulationState.h"
#include "display/Simulator.h"
#include "database/Visit.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"
#include "platform/store/Store.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// One password creates, opens and counts every database here, so the same value has to reach
// CreateExperimentDatabase, count and writeRow.
const char *const Password = "bench-password";
using Clock = std::chrono::steady_clock;

// Elapsed seconds since `from`, on the steady clock so that changes to the wall clock don't move
// the figure.
double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Each process gets its own temporary folder, named with its pid, and any old file of the same
// name is deleted first, so every run starts from an empty sample database. If the database can't
// be created, the bench exits with status 1.
std::string freshDatabase(const std::string &name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("ventora-engine-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / name).string();
  std::filesystem::remove(path);
  if (!CreateExperimentDatabase(path, Password, SampleKind::Main)) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

// Opens the file read-only and reads one snapshot row whose column "n" holds COUNT(*). The table
// name is pasted into the SQL, so only the fixed table names used in runProgram are passed here.
long long count(const std::string &path, const char *table) {
  store::Key key(Password);
  auto db = store::Database::Open(path, key, store::Access::ReadOnly);
  auto rs = db.value().OpenRecordset(
      store::Source::query(std::string("SELECT COUNT(*) AS n FROM ") + table),
      store::RecordsetType::Snapshot);
  return rs.value().Field("n").value().asInteger();
}

// The number of rows the program left in each of its three output tables; writeBare writes exactly
// these counts again.
struct Rows {
  long long events = 0, summaries = 0, timings = 0;
};

Rows runProgram(const std::string &path) {
  ConfigureDatabase(path, Password);
  {
    store::Key key(Password);
    // Version A gets 1000 years and every delay and move time set to 0, so the timed run measures
    // work and not waiting.
    auto db = store::Database::Open(path, key, store::Access::ReadWrite);
    (void)db.value().Execute(
        "UPDATE tblSetup SET MaxTrial = 1000, MaxNumberOfAScenarioType = 1000, "
        "TimePeriodForEnvMvt = 1000, userDelay = 0, envDelay = 0, UsrMv = 0, EnvMv = 0, "
        "TimeBetweenEnvTries = 0, EnvironmentDelay = 0 WHERE Version = 'A'");
  }
  headless::HeadlessUi ui;
  // The program's globals are set as they would be for a visit of subject "bench" to version A,
  // and only then is the configuration loaded and the run prepared.
  ResetProgramState();
  Visit() = VisitValues{};
  Version() = "A";
  Subject() = "bench";
  LoadVersionConfiguration();
  SizePipelines();
  PrepareRunState();
  // The unattended hooks get a callback that ends the program with code 0, and main treats any
  // other code as a failure.
  SetSimulatorHooks(UnattendedHooks([] { forms::EndProgram(0); }));
  // Runs inside the UI loop: it types a fossil inflow of 7 and a deforestation inflow of 1.3 and
  // then submits the first year.
  ui.then([] {
    forms::Form &w = SimulatorWindow();
    forms::typeText(*w.find("txtUsrInflowVal"), "7");
    forms::typeText(*w.find("txtUsrInflowValDefor"), "1.3");
    forms::click(*w.find("cmdNextTrial"));
  });
  int code = ui.run([] { ShowSimulatorWindow(); });
  // A nonzero code or a trial counter other than 1000 means the run stopped early. Its time would
  // say nothing, so the bench exits with status 1.
  if (code != 0 || State().Trial != 1000) {
    std::fprintf(stderr, "the run did not end after year 1000 (year %d)\n", State().Trial);
    std::exit(1);
  }
  // The rows are counted after the run, so the bare writer can reproduce the same number of rows
  // for each table.
  return Rows{count(path, "datExperimentTrials"), count(path, "datTrialSummary"),
              count(path, "datUserTimesSummary")};
}

// Sets `columns` columns of the table: the three keys, then numbers into the next ones (the
// first column, ID, is left to the table).
void writeRow(const std::string &path, const store::Key &key, const store::Source &source,
              int columns, bool edit, long long trial) {
  // The database and a dynaset are opened again for every row, so the bare side also pays the cost
  // of opening each time.
  auto db = store::Database::Open(path, key, store::Access::ReadWrite);
  auto rs = db.value().OpenRecordset(source, store::RecordsetType::Dynaset);
  Recordset &r = rs.value();
  (void)(edit ? r.Edit() : r.AddNew());
  (void)r.SetField("Subject", store::Value("bench"));
  (void)r.SetField("Version", store::Value("A"));
  (void)r.SetField("Trial", store::Value(std::int64_t(trial)));
  // Column indices start at 0. The loop fills index 4 up to `columns`, and stops early if the
  // table has fewer columns. For example, columns = 11 fills indices 4 to 11, which is eight
  // values: index 4 gets 787 and index 11 gets 794.
  const auto names = r.Columns();
  for (int i = 4; i < columns + 1 && i < int(names.size()); ++i)
    (void)r.SetField(names[size_t(i)], store::Value(783.0 + i));
  (void)r.Update();
  // The recordset is closed before the database that owns it.
  r.Close();
  db.value().Close();
}

// Event i gets trial i/5, so events 0 to 4 share trial 0 and events 5 to 9 share trial 1. Each
// summary is inserted and then edited once, and each timing row gets trial i.
void writeBare(const std::string &path, const Rows &rows) {
  store::Key key(Password);
  for (long long i = 0; i < rows.events; ++i)
    writeRow(path, key, store::Source::table("datExperimentTrials"), 40, false, i / 5);
  for (long long i = 0; i < rows.summaries; ++i) {
    // Summary trials start at 1. The edit that follows looks up the same Version, Subject and
    // Trial, so it finds the row that was just added.
    writeRow(path, key, store::Source::table("datTrialSummary"), 35, false, i + 1);
    writeRow(path, key,
             store::Source::query(
                 "select * from datTrialSummary where Version=? and Subject=? and Trial=?",
                 {store::Value("A"), store::Value("bench"), store::Value(std::int64_t(i + 1))}),
             11, true, i + 1);
  }
  for (long long i = 0; i < rows.timings; ++i)
    writeRow(path, key, store::Source::table("datUserTimesSummary"), 5, false, i);
}

} // namespace

int main() {
  std::string programPath = freshDatabase("program.db");
  auto start = Clock::now();
  Rows rows = runProgram(programPath);
  // This time includes configuring the database and counting the rows, not only the years.
  double program = seconds(start);

  std::string barePath = freshDatabase("bare.db");
  start = Clock::now();
  writeBare(barePath, rows);
  double bare = seconds(start);

  std::printf("rows: %lld events, %lld summaries (each edited once), %lld timings\n", rows.events,
              rows.summaries, rows.timings);
  std::printf("program run of 1000 years: %.3f s\n", program);
  std::printf("bare store, same rows:      %.3f s\n", bare);
  // The ratio is program time over bare time; a target of 1.2 allows the program to be at most 20%
  // slower.
  std::printf("ratio: %.3f (target <= 1.2)\n", program / bare);
  // Both databases sit in the same pid folder, so removing the parent of programPath removes
  // bare.db too.
  std::filesystem::remove_all(std::filesystem::path(programPath).parent_path());
  return 0;
}
