// The simulated years of a run: the emission decision and its ranges, the delayed user flows,
// the environment's absorption, the cost, and the timer handlers of frmTarnwell that chain them.
//
// The procedures work on the window's controls through TarnwellControls and reach the drawing,
// the graphs, the records and the end of the program through CycleServices, which the window
// fills when it loads; so the engine needs neither the display nor the database.
#pragma once

#include "platform/forms/Control.h"

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The controls of frmTarnwell that the year cycle reads and writes.
struct TarnwellControls {
  forms::Control *txtUsrInflowVal = nullptr;      // fossil-fuel emissions entered
  forms::Control *txtUsrInflowValDefor = nullptr; // deforestation emissions entered
  forms::Control *txtUsrOutflowVal = nullptr;     // the participant's outflow (hidden, "0")
  forms::Control *txtTotEmmVal = nullptr;         // running total of the two entries
  forms::Control *txtEmmFossFromVal = nullptr;    // allowed fossil range, lower limit
  forms::Control *txtEmmFossToVal = nullptr;      // allowed fossil range, upper limit
  forms::Control *txtEmmDeforFromVal = nullptr;   // allowed deforestation range, lower limit
  forms::Control *txtEmmDeforToVal = nullptr;     // allowed deforestation range, upper limit
  forms::Control *txtEmmTotalFromVal = nullptr;   // sum of the lower limits (information only)
  forms::Control *txtEmmTotalToVal = nullptr;     // sum of the upper limits
  forms::Control *cmdNextTrial = nullptr;         // "Make Emission Decision"
  forms::Control *cmdCalc = nullptr;              // "Require Calculator?"
  forms::Control *lblCurrTimePeriod = nullptr;    // the calendar year shown
  forms::Control *lblUsrInCon = nullptr;          // emissions indicator beside the inflow pipe
  forms::Control *lblUsrOutCon = nullptr;         // outflow indicator (always hidden)
  forms::Control *lblEnvInCon = nullptr;          // environment inflow indicator (always hidden)
  forms::Control *lblEnvOutCon = nullptr;         // absorption indicator beside its pipe
  std::array<forms::Control *, 2> lblUserInput{}; // block labels of the unit-block view
  std::array<forms::Control *, 2> lblUserOutput{};
  std::array<forms::Control *, 2> lblEnvInput{};
  std::array<forms::Control *, 2> lblEnvOutput{};
  forms::Control *lblInFlowStatusEnvVal = nullptr;  // environment inflow of the year
  forms::Control *lblOutFlowStatusEnvVal = nullptr; // absorption of the year
  forms::Control *lblInFlowStatusVal = nullptr;     // total emissions arriving
  forms::Control *lblFossEmmVal = nullptr;          // fossil emissions arriving
  forms::Control *lblLandUseEmmVal = nullptr;       // deforestation emissions arriving
  forms::Control *lblOutFlowStatusVal = nullptr;    // user outflow arriving
  forms::Control *lblGoalStatusVal = nullptr;       // the goal
  forms::Control *lblLowerBoundGoalVal = nullptr;   // lower edge of the goal band
  forms::Control *lblUpperBoundGoalVal = nullptr;   // upper edge of the goal band
  forms::Control *lblAmountStatusVal = nullptr;     // the stock
  forms::Control *lblPreIndustrialVal = nullptr;    // the pre-industrial level
  forms::Control *lblBackOrderVal = nullptr;        // TotalBackOrder
  forms::Control *lblForwardOrderVal = nullptr;     // TotalForwardDischarge
  forms::Control *lblCurrBonusVal = nullptr;        // this year's cost
  forms::Control *lblAccuBonusVal = nullptr;        // the total cost
  forms::Control *lblAbsorptionDisplay = nullptr;   // the absorption formula line
  forms::Control *Timer1 = nullptr;                 // processes a submission
  forms::Control *Timer2 = nullptr;                 // starts a time-driven year
  forms::Control *tmrUserDelay = nullptr;           // applies the user flows
  forms::Control *tmrEnvDelay = nullptr;            // clears the environment's display
  forms::Control *tmrUserMv = nullptr;              // ends the user phase and the year
  forms::Control *tmrEnvMv = nullptr;               // ends the environment phase
};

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

// Flow indicators.
void ShowUserInput(int index, const std::string &text);
void ShowEnvInput(int index, const std::string &text);
void ShowUserOutput(int index, const std::string &text);
void ShowEnvOutput(int index, const std::string &text);
void ResetFlowColour(int kind, int index);
void MarkInflow(int kind, int index);
void MarkOutflow(int kind, int index);

// The allowed ranges. ShowRanges writes the four limits from the reference emissions in
// `limitsFormat` ("00.000" when true, "00" otherwise) and the two totals in `totalsFormat`.
enum class NumberFormat { Whole, ThreeDecimals };
void ShowRanges(double fossil, double defor, NumberFormat limitsFormat, NumberFormat totalsFormat);
// The range 0 to 0: limits in the mode's format, totals in "00.000".
void ShowZeroRanges();

// The absorption formula line.
void SetAbsorptionDisplay();

// The engine's public operations.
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

// One submission of a time-driven run as its rows record it: the number of event rows written
// before its first row, and the decision typed.
struct TimedSubmission {
  long long before = 0;
  double fossil = 0;
  double defor = 0;
  bool phaseKnown = false; // rows of earlier program versions do not keep the phase
  std::string phase;       // the steps of the year under way at the click
};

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
