// How closely the years of a run keep their configured length on the real Qt backend
// (offscreen), with every row written to a real database file: a time-driven run and a
// decision-driven run of automatic years, 100 years each, in one process. The start of every
// year is taken on the monotonic clock as its timer fires; the baseline each run is measured
// against is the year length its configuration asks for.
#include "database/Configuration.h"
#include "engine/ExperimentSetup.h"
#include "database/Resume.h"
#include "database/Schema.h"
#include "engine/SimulationState.h"
#include "display/Simulator.h"
#include "database/Visit.h"
#include "platform/forms/Input.h"
#include "database/modDatabase.h"
#include "platform/qt/QtUi.h"
#include "platform/store/Store.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char *const Password = "bench-password";
constexpr int Years = 100;
// Length of one pass of the environment's counted wait, as the window system documents it.
constexpr double PassMs = 0.001;
using Clock = std::chrono::steady_clock;

struct RunKind {
  const char *name;
  const char *version;
  const char *settings; // the tblSetup columns of the run
  bool timeDriven;
};

// A 200 ms year of four 20 ms phase timers and 120 ms between the environment's move and the
// next year.
const RunKind TimeDriven{
    "time-driven", "TimeDriven",
    "IsTimeDriven = 1, TimePeriodForEnvMvt = 1, userDelay = 20, envDelay = 20, "
    "UsrMv = 20, EnvMv = 20, TimeBetweenEnvTries = 120, EnvironmentDelay = 100",
    true};
// The participant decides once; every later year re-submits the decision automatically. The
// year is Timer1's 1 ms, 100 passes of the counted wait and four phase timers: 200.1 ms.
const RunKind Automatic{
    "decision-driven, automatic years", "B",
    "IsTimeDriven = 0, TimePeriodForEnvMvt = 1000, userDelay = 50, envDelay = 50, "
    "UsrMv = 49, EnvMv = 50, TimeBetweenEnvTries = 0, EnvironmentDelay = 100",
    false};

double expectedYearMs(const ExperimentSetup &x) {
  if (x.IsTimeDriven)
    return x.userDelay + x.UsrMv + x.envDelay + x.EnvMv + x.TimeBetweenEnvTries;
  return 1 + x.EnvironmentDelay * PassMs + x.envDelay + x.EnvMv + x.userDelay + x.UsrMv;
}

struct Figures {
  double expected = 0; // ms, the configured year
  double meanYear = 0; // ms, measured
  double meanAbsError = 0;
  double p99AbsError = 0;
  double lateness = 0; // ms behind the configured schedule at the last year start
  int years = 0;
};

Figures measure(const std::vector<Clock::time_point> &starts, double expected) {
  Figures f;
  f.expected = expected;
  std::vector<double> errors;
  for (size_t i = 1; i < starts.size(); ++i) {
    double ms = std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count();
    f.meanYear += ms;
    errors.push_back(std::fabs(ms - expected));
    if (std::getenv("VENTORA_BENCH_YEARS"))
      std::printf("    year %zu: %.3f ms\n", i, ms);
  }
  if (errors.empty())
    return f;
  f.years = int(errors.size());
  f.meanYear /= double(errors.size());
  for (double e : errors)
    f.meanAbsError += e;
  f.meanAbsError /= double(errors.size());
  std::sort(errors.begin(), errors.end());
  f.p99AbsError =
      errors[std::min(errors.size() - 1, size_t(std::ceil(0.99 * double(errors.size()))) - 1)];
  double span = std::chrono::duration<double, std::milli>(starts.back() - starts.front()).count();
  f.lateness = span - expected * double(errors.size());
  return f;
}

Figures play(const RunKind &kind, const std::string &path) {
  {
    store::Key key(Password);
    auto db = store::Database::Open(path, key, store::Access::ReadWrite);
    std::string sql = std::string("UPDATE tblSetup SET MaxTrial = ") + std::to_string(Years) +
                      ", MaxNumberOfAScenarioType = " + std::to_string(Years) + ", " +
                      kind.settings + " WHERE Version = '" + kind.version + "'";
    if (!db || !db->Execute(sql)) {
      std::fprintf(stderr, "cannot configure %s\n", kind.version);
      std::exit(1);
    }
  }
  ConfigureDatabase(path, Password);
  qtui::QtUi ui;
  ResetProgramState();
  Visit() = VisitValues{};
  Version() = kind.version;
  Subject() = "bench";
  LoadVersionConfiguration();
  SizePipelines();
  PrepareRunState();

  QEventLoop loop;
  bool ended = false;
  SetSimulatorHooks(UnattendedHooks([&] {
    ended = true;
    loop.quit();
  }));
  ShowSimulatorWindow();

  // A year starts when Timer2 fires (time-driven) or when Timer1 takes the submission; the
  // tick that ends a time-driven run marks the end of its last year.
  forms::Form &window = SimulatorWindow();
  forms::Control *starter = window.find(kind.timeDriven ? "Timer2" : "Timer1");
  std::vector<Clock::time_point> starts;
  auto original = starter->onTimer;
  starter->onTimer = [&starts, original] {
    starts.push_back(Clock::now());
    original();
  };
  if (!kind.timeDriven) {
    forms::typeText(*window.find("txtUsrInflowVal"), "6.88");
    forms::typeText(*window.find("txtUsrInflowValDefor"), "1.30");
    forms::click(*window.find("cmdNextTrial"));
  }
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  guard.start(int(Years * 400));
  loop.exec();
  if (!ended || State().Trial != Years) {
    std::fprintf(stderr, "%s: the run stopped in year %d\n", kind.name, State().Trial);
    std::exit(1);
  }
  const double expected = expectedYearMs(Setup());
  window.discard();
  return measure(starts, expected);
}

void report(const RunKind &kind, const Figures &f) {
  std::printf("%s run, %d years measured, baseline: the configured year of %.1f ms\n", kind.name,
              f.years, f.expected);
  std::printf("  mean year %.2f ms (ratio to the baseline %.4f)\n", f.meanYear,
              f.meanYear / f.expected);
  std::printf("  mean absolute error of a year   %7.3f ms (target < 1 ms)%s\n", f.meanAbsError,
              f.meanAbsError < 1 ? "" : "  MISSED");
  std::printf("  p99 absolute error of a year    %7.3f ms (target < 5 ms)%s\n", f.p99AbsError,
              f.p99AbsError < 5 ? "" : "  MISSED");
  std::printf("  lateness after the last year    %7.3f ms (target < 5 ms)%s\n", f.lateness,
              std::fabs(f.lateness) < 5 ? "" : "  MISSED");
}

} // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication app(argc, argv);
  // VENTORA_BENCH_DIR puts the database files elsewhere (another disk, a RAM disk).
  const char *where = std::getenv("VENTORA_BENCH_DIR");
  std::string tmpl = std::string(where && *where ? where : "/tmp") + "/ventora-timing-XXXXXX";
  if (!mkdtemp(tmpl.data()))
    return 1;
  std::string folder = tmpl;
  std::string path = folder + "/Tarnwell.db";
  if (!CreateExperimentDatabase(path, Password, SampleKind::Main)) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    return 1;
  }
  for (const RunKind *kind : {&TimeDriven, &Automatic})
    report(*kind, play(*kind, path));
  ReleaseDatabase(); // lets go of the file before it is removed
  std::filesystem::remove_all(folder);
  return 0;
}
