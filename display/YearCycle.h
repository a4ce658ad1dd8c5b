// The handlers of frmTarnwell that chain the simulated years of a run: the submission, the
// delayed user flows, the environment's move and the cost, on the window's timers.
//
// The formulas are the engine's (engine/YearStep.h); what the participant sees is drawn by the
// presenter (display/TarnwellPresenter.h). The handlers reach the drawing, the graphs, the
// records and the end of the program through CycleServices, which the window fills when it
// loads, so they need neither the database nor the visit.
#pragma once

#include "display/TarnwellControls.h"
#include "engine/TimedSubmission.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// What the year cycle asks of the rest of the program. Every member must be set.
struct CycleServices {
  std::function<void(std::int16_t tank, double amount)> FillTank; // redraws the stock
  std::function<void(std::int16_t pipe, bool visible)> PipeWater; // shows or hides a pipe
  std::function<void()> PlotGraphs; // adds the current year to the three graphs
  std::function<void(const std::string &eventType)> RecordEvent; // one event row
  std::function<void()> RecordTrialSummary; // appends the summary row of year Trial + 1
  std::function<void()> RecordAmount;       // completes the summary row of the current year
  std::function<void()> RecordUserTimes;    // one timing row
  std::function<void()> EndExperiment;      // the run is over
  std::function<void()> LaunchCalculator;   // starts the desktop calculator
  std::function<bool()> ConfirmExit;        // true unless the person answers No
  std::function<bool()> Authenticate;       // experimenter authentication, modal
  // A formula of the engine failed; the run is stopped already and the message names the year
  // and the quantity. Shows it and ends the program.
  std::function<void(const std::string &message)> StopRun;
};

// A formula of the engine failed (division by zero, a value that is not finite, an index
// outside the per-year arrays). Caught by the handler that started the step, which stops the
// run.
struct EngineFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Stops the run after a failed formula: every timer and the decision area are disabled, then
// the message goes to CycleServices::StopRun.
void StopRun(const EngineFailure &failure);

// Connects the year cycle to a freshly loaded window. Clears the state of an earlier window.
void InstallYearCycle(const TarnwellControls &controls, CycleServices services);
// True once a failure has stopped the run; every handler then does nothing.
bool RunStopped();

// The absorption formula line from the stock as it is now.
void SetAbsorptionDisplay();

// The steps of a year, under the names the window and the tests know them by.
void processDecision();
void CalculateEnvOutflow();
void EnvironmentDecision();
void CalCost(double &amount);

// Event handlers of the window; each is an entry point that stops the run on an EngineFailure.
void txtDecision_KeyPress(forms::Control &box, int &keyAscii);
void txtDecision_Change();
void cmdNextTrial_Click();
void cmdNextTrial_KeyPress(int &keyAscii);
void cmdCalc_Click();
void Timer1_Timer();
void Timer2_Timer();
void tmrUserDelay_Timer();
void tmrUserMv_Timer();
void tmrEnvDelay_Timer();
void tmrEnvMv_Timer();

// Plays a decision-driven run again from the state the window loaded, on the decisions of
// `recorded` (false when none is recorded for the year): every timer step runs at once, and
// where the window waits for a decision the recorded one is typed and submitted. Returns as soon
// as `caughtUp` says every recorded row has been passed (or a decision is not recorded, or the
// run has ended or stopped): the window then goes on live from there, the timer of the next
// step counting its whole interval, so no year the program never showed is played at once.
void ReplayRecordedRun(const std::function<bool(int year, double &fossil, double &defor)> &recorded,
                       const std::function<bool()> &caughtUp);

// What the database layer tells a time-driven replay about the rows recorded.
struct ReplayProgress {
  std::function<bool()> caughtUp;        // every recorded row has been passed
  std::function<bool()> diverged;        // a row came out differently from the recorded one
  std::function<long long()> divergedAt; // the EventID where it did
  std::function<bool()> appended;        // a row past the recorded ones has been written
};

struct TimedReplayResult {
  bool caughtUp = false;
  long long divergedAt = 0;      // 0 when caught up
  bool appended = false;         // it wrote rows past the recorded ones: no second attempt
  std::vector<long long> placed; // the events written before each submission was repeated
};

// Plays a time-driven run again from the state the window loaded: its timers on a virtual
// clock, each recorded submission repeated once the rows before it have been written and the
// steps of the year under way are the ones recorded with it (without a recorded phase: once
// `defer[j]` more timer steps have passed, which places a submission that fell between two
// timer steps writing no row). Stops once every recorded row is passed, or at the first row
// that comes out differently; the timers still running then go on live with what was left of
// their intervals.
TimedReplayResult ReplayTimedRun(const std::vector<TimedSubmission> &submissions,
                                 const std::vector<int> &defer, const ReplayProgress &progress);

// The stock in the unit of the configuration (AmountInTank / TankScale); fails when the scale
// is 0 or the result is not finite.
double StockInUnits();
