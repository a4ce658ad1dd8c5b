// A program run of the participant p1 on a real database file, as Main runs it after a
// returning participant's login, with a scripted participant and virtual time: the process the
// crash-point test kills and starts again.
//
// usage: crash_run DATABASE PASSWORD VERSION KILL_AT
// KILL_AT > 0: the process kills itself with SIGKILL at that write point (see store::WritePoint).
// Prints, on virtual time in milliseconds since the process started: "committed T" for every
// write that reached the database (written at once, so a killed process leaves them),
// "event ID T" when the event row ID was written, and "resumed T" once the window is open (and
// a resumed run replayed). Then "points N" (the write points passed) and exits 0 once the run
// has ended; 4 when the window waited for a decision with the fossil-fuel box disabled or
// without the focus.
#include "database/Configuration.h"
#include "engine/ExperimentSetup.h"
#include "database/Participants.h"
#include "database/Resume.h"
#include "engine/SimulationState.h"
#include "display/Simulator.h"
#include "tests/support/UnattendedSimulator.h"
#include "database/Visit.h"
#include "platform/forms/Input.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"
#include "platform/store/Store.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: crash_run DATABASE PASSWORD VERSION KILL_AT\n");
    return 2;
  }
  const long killAt = std::atol(argv[4]);
  long points = 0;
  headless::HeadlessUi ui;
  long long lastEvent = 0;
  store::SetWriteHook([&](store::WritePoint point) {
    if (point == store::WritePoint::AfterCommit) {
      std::printf("committed %.6f\n", ui.now());
      // The first write after the event number moves on is that event's row.
      if (State().EventID > lastEvent) {
        lastEvent = State().EventID;
        std::printf("event %lld %.6f\n", lastEvent, ui.now());
      }
      std::fflush(stdout);
    }
    if (++points == killAt)
      std::raise(SIGKILL);
  });
  ConfigureDatabase(argv[1], argv[2]);
  int endings = 0;
  testing_support::PlayUnattended(endings);
  SetEndExperimentHandler([] { forms::EndProgram(1); });
  Subject() = "p1";
  Version() = argv[3];

  forms::Form &window = SimulatorWindow();
  auto c = [&](const char *name) -> forms::Control & { return *window.find(name); };
  if (Version() == "TimeDriven") {
    // The years go on by the clock. The participant submits once in each of the years below,
    // at the moment given, unless the year's submission is recorded already (a resumed
    // program goes on after it). A click whose program died before it wrote anything was
    // never made: the participant clicks again.
    struct Moment {
      int year;
      const char *phase; // the timer that runs while the participant clicks
      const char *fossil, *defor;
    };
    static const Moment moments[] = {
        {2, "tmrUserMv", "7", "1.3"},      // after a user delay that delivered nothing
        {3, "tmrEnvDelay", "6", "1"},      // in the environment's phase
        {4, "tmrEnvMv", nullptr, nullptr}, // in the last year, the lowest allowed
    };
    auto recorded = [](int year) {
      Recordset rs = OpenTable(
          Source::query("SELECT COUNT(*) AS n FROM datUserTimesSummary WHERE Subject='p1' and "
                        "Trial=?",
                        {store::Value(year)}),
          true, "test");
      const long long n = rs.Field("n").value().asInteger();
      rs.Close();
      CloseDatabase();
      return n > 0;
    };
    for (const Moment &m : moments) {
      if (recorded(m.year))
        continue;
      ui.when(
          [&, m] {
            return window.loaded() && State().Trial == m.year && c(m.phase).timerEnabled() &&
                   c("cmdNextTrial").enabled && !c("Timer1").timerEnabled();
          },
          [&, m] {
            forms::editText(c("txtUsrInflowVal"),
                            m.fossil ? m.fossil : c("txtEmmFossFromVal").text());
            forms::editText(c("txtUsrInflowValDefor"),
                            m.defor ? m.defor : c("txtEmmDeforFromVal").text());
            forms::click(c("cmdNextTrial"));
          },
          "submission");
    }
  }

  int code = ui.run([&] {
    LoadVersionConfiguration();
    SizePipelines();
    if (!CheckNewUser() && State().Trial >= Setup().MaxTrial && LastYearFinished())
      forms::EndProgram(0); // the run had ended before
    PrepareRunState();
    // A run resumed without a replay goes on after its newest event.
    lastEvent = State().EventID;
    ShowSimulatorWindow();
    std::printf("resumed %.6f\n", ui.now());
  });
  if (code < 0 && Version() != "TimeDriven") {
    auto waiting = [&] {
      if (!window.loaded() || !c("cmdNextTrial").enabled)
        return false;
      for (const char *t : {"Timer1", "tmrUserDelay", "tmrUserMv", "tmrEnvDelay", "tmrEnvMv"})
        if (c(t).timerEnabled())
          return false;
      return State().Trial < Setup().MaxTrial;
    };
    // The participant decides 7 and 1.3 whenever the window waits, typing where the cursor is.
    std::function<void()> arm = [&] {
      ui.when(
          waiting,
          [&] {
            forms::Control &fossil = c("txtUsrInflowVal");
            if (!fossil.enabled || window.activeControl() != &fossil)
              forms::EndProgram(4);
            forms::editText(c("txtUsrInflowVal"), "7");
            forms::editText(c("txtUsrInflowValDefor"), "1.3");
            forms::click(c("cmdNextTrial"));
            arm();
          },
          "decision");
    };
    arm();
    code = ui.runFor(1e9);
  }
  std::printf("points %ld\n", points);
  return code == 0 ? 0 : code == 4 ? 4 : 3;
}
