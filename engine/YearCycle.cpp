// The simulated years of a run and the timer handlers of frmTarnwell that chain them.
#include "engine/YearCycle.h"

#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "engine/SimulationState.h"
#include "platform/forms/Form.h"
#include "platform/forms/Ui.h"
#include "platform/os/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace {

// These are the controls every handler works on, copied in by InstallYearCycle. InstallYearCycle
// must therefore run before any timer or event handler of the cycle fires.
TarnwellControls c;
// These are the callbacks for recording rows, drawing the tank and pipes, dialogs, plotting and
// ending the run. InstallYearCycle replaces them as a whole.
CycleServices services;
// StopRun sets this flag, and Guarded tests it first, so no guarded handler does anything after a
// failure. Only InstallYearCycle clears it again.
bool stopped = false;

// The virtual clock of a time-driven replay: when each running timer is due, as deadlines
// counted from the due time of the handler that started it (as the window system counts them),
// with the order of starting breaking ties.
struct ReplayClock {
  // The flag is on only while ReplayTimedRun runs. Only then do StartTimer and StopTimer keep
  // `due` in step with the timers.
  bool on = false;
  // This is the virtual time in milliseconds at which the handler now running was due.
  double now = 0;
  // For each timer, `due` holds its due time and its starting sequence number. Comparing the pairs
  // orders timers by time first, then by which started earlier.
  std::map<forms::Control *, std::pair<double, long long>> due;
  long long sequence = 0;
} replayClock;
// Environment inflow and absorption of the last move; tmrEnvDelay and tmrEnvMv test them again.
double moveInflow = 0;
double moveAbsorption = 0;

// This message is shown after a decision outside its range has been refused and both emission
// boxes have been emptied.
const char *const RefusalText = "Enter emissions within the range of values specified";
const char *const RefusalTitle = "Calderon";

std::string yearText() {
  return std::to_string(State().Trial);
}

// fail throws EngineFailure, which Guarded catches and hands to StopRun. Any failing step
// therefore abandons the rest of its handler and stops the run.
[[noreturn]] void fail(const std::string &what) {
  throw EngineFailure("The simulation has stopped in year " + yearText() + ": " + what +
                      ". The rows recorded so far are kept.");
}

// Bounds-checked access to a per-year array.
double &At(std::vector<double> &v, long long i, const char *name) {
  // The index is compared as long long, so a negative year from arrivingInflowYear or
  // arrivingOutflowYear stops the run rather than wrapping to a huge size_t.
  if (i < 0 || i >= (long long)v.size())
    fail(std::string("the year index ") + std::to_string(i) + " of " + name +
         " lies outside the years of the run");
  return v[size_t(i)];
}

double Finite(double x, const char *quantity) {
  // Both infinities and NaN are refused, and the message quotes the value in its shortest text.
  if (!std::isfinite(x))
    fail(std::string("the value of ") + quantity + " cannot be computed (" + ShortestText(x) + ")");
  return x;
}

double Divide(double a, double b, const char *quantity) {
  // A zero divisor is refused before the division. The quotient is still checked, because a finite
  // division can overflow to infinity.
  if (b == 0)
    fail(std::string("the value of ") + quantity + " needs a division by zero");
  return Finite(a / b, quantity);
}

// A configured interval of 0 or less would leave a timer silent and the run stalled for good;
// such a configuration means "no pause", so the shortest interval that fires is used.
void StartTimer(forms::Control *timer, long long ms) {
  // An interval of 0 or less runs as 1 ms.
  timer->setInterval(int(ms < 1 ? 1 : ms));
  timer->setTimerEnabled(true);
  if (replayClock.on)
    replayClock.due[timer] = {replayClock.now + (ms < 1 ? 1 : ms), replayClock.sequence++};
}

void StopTimer(forms::Control *timer) {
  timer->setTimerEnabled(false);
  if (replayClock.on)
    replayClock.due.erase(timer);
}

bool graphical() {
  return Setup().graphicalMode;
}
std::string modeFormat(double x) {
  return FormatMode(x, graphical());
}
std::string format(double x, NumberFormat f) {
  return f == NumberFormat::ThreeDecimals ? Format000(x) : Format00(x);
}

// Year of the decision that reaches the stock in the current year.
long long arrivingInflowYear() {
  // For example, with Trial 5 and UserInflowTP 3 the result is 5 - 2 = 3, so year 3's decision
  // reaches the stock in year 5. With a delay of 1 it is the current year. A result of 0 or less
  // means no decision has arrived yet.
  return (long long)State().Trial - (State().UserInflowTP - 1);
}
long long arrivingOutflowYear() {
  return (long long)State().Trial - (State().UserOutflowTP - 1);
}

bool userFlowsActThisYear() {
  // Zero is refused before the modulo, which would otherwise divide by zero.
  if (Setup().AfterEveryNTrials == 0)
    fail("AfterEveryNTrials is 0");
  // With AfterEveryNTrials 1 the user flows act every year; with 2 they act only in even years.
  return State().Trial % Setup().AfterEveryNTrials == 0;
}

// The stock receives (sign +1) or loses (sign -1) q in the unit of the configuration.
void ChangeStock(double q, int sign) {
  SimulationState &s = State();
  // In tank mode AmountInTank is held in twips, so it is converted to units, changed, and scaled
  // back. For example, with TankScale 10 and AmountInTank 500 (50 units), an inflow of 5 gives 55
  // * 10 = 550.
  if (graphical())
    s.AmountInTank = (StockInUnits() + sign * q) * s.TankScale;
  else
    s.AmountInTank = s.AmountInTank + sign * q;
  // The check comes after the store, so a stock that cannot be computed stops the run with a
  // message naming the stock.
  Finite(s.AmountInTank, "the stock (AmountInTank)");
}

void HideAllPipes() {
  SimulationState &s = State();
  services.PipeWater(s.PipeUserIn, false);
  services.PipeWater(s.PipeUserOut, false);
  services.PipeWater(s.PipeEnvIn, false);
  services.PipeWater(s.PipeEnvOut, false);
}

// Every value a record row derives from the state must be a number; checked before each write
// so that a failing formula stops the run instead of leaving garbage rows.
void CheckRecordable() {
  // Each check throws through fail, so a row is written only when every one passes. The retention
  // division is checked only while Trial indexes UserInFlowTotal.
  SimulationState &s = State();
  double stock = StockInUnits();
  Divide(Setup().GoalLinePoisition, graphical() ? s.TankScale : 1.0, "the goal (GoalAmount)");
  Finite((stock - Setup().PreIndustryLevel) * Setup().AbsorptionRate,
         "the absorption (EnvOutFlow)");
  Finite(s.CurrentBonus, "the cost of the year (CurrentBonus)");
  Finite(s.TotBonus, "the total cost (TotBonus)");
  Finite(s.TotalBackOrder, "the back order (TotalBackOrder)");
  Finite(s.TotalForwardDischarge, "the discharge order (TotalForwardDischarge)");
  if (size_t(s.Trial) < s.UserInFlowTotal.size())
    Divide(s.UserInFlowTotal[size_t(s.Trial)], Setup().RetentionFactor,
           "the emissions before retention (UserInFlowTotal / RetentionFactor)");
}

void Record(const std::string &eventType) {
  // The check runs before EventID is incremented, so a failed check leaves EventID at the last row
  // actually written. ReplayTimedRun compares EventID with recorded row counts.
  CheckRecordable();
  ++State().EventID;
  services.RecordEvent(eventType);
}

void RecordAmountChecked() {
  CheckRecordable();
  services.RecordAmount();
}

void RecordTrialSummaryChecked() {
  CheckRecordable();
  services.RecordTrialSummary();
}

void SetDecisionBoxesEnabled(bool on) {
  c.txtUsrInflowVal->enabled = on;
  c.txtUsrInflowValDefor->enabled = on;
  c.txtUsrOutflowVal->enabled = on;
}

void FocusFossilBox() {
  c.txtUsrInflowVal->form().setFocus(c.txtUsrInflowVal);
}

// The steps of the year under way, as the timers running tell them.
struct PhaseName {
  forms::Control *TarnwellControls::*timer;
  const char *name;
};
// The order of this table fixes the order of names in YearPhase's text. ReplayTimedRun compares
// that text with the phase recorded at a submission, so reordering the table would stop recorded
// phases from matching.
const PhaseName phaseNames[] = {
    {&TarnwellControls::tmrUserDelay, "user delay"},
    {&TarnwellControls::tmrUserMv, "user flow"},
    {&TarnwellControls::tmrEnvDelay, "environment delay"},
    {&TarnwellControls::tmrEnvMv, "environment flow"},
    {&TarnwellControls::Timer1, "submission"},
    {&TarnwellControls::Timer2, "until the next year"},
};

std::string YearPhase() {
  // For example, with tmrUserMv and Timer2 running the result is "user flow, until the next year";
  // with no timer running it is empty.
  std::string out;
  for (const PhaseName &p : phaseNames)
    if ((c.*p.timer)->timerEnabled())
      out += (out.empty() ? "" : ", ") + std::string(p.name);
  return out;
}

void FillEmptyBoxesWithZero() {
  // Empty boxes become "0", so the NumericValue reads that follow give 0 and OutflowBoxValue's
  // strict read does not fail on an empty outflow box.
  for (forms::Control *box : {c.txtUsrInflowValDefor, c.txtUsrInflowVal, c.txtUsrOutflowVal})
    if (box->text().empty())
      box->setText("0");
}

double OutflowBoxValue() {
  double v = 0;
  // Unlike the emission boxes, which are read leniently, an outflow text that is not wholly a
  // number stops the run.
  if (!StrictNumber(c.txtUsrOutflowVal->text(), v))
    fail("the outflow entry \"" + c.txtUsrOutflowVal->text() + "\" is not a number");
  return v;
}

} // namespace

// Stops everything that could go on after a failed formula, then lets the program end.
void StopRun(const EngineFailure &failure) {
  // The flag is set first, so any guarded handler reached while the run is being shut down returns
  // at once.
  stopped = true;
  // All six timers are stopped, which also removes them from the replay clock when it is on.
  for (forms::Control *t :
       {c.Timer1, c.Timer2, c.tmrUserDelay, c.tmrEnvDelay, c.tmrUserMv, c.tmrEnvMv})
    StopTimer(t);
  SetDecisionBoxesEnabled(false);
  c.cmdNextTrial->enabled = false;
  c.cmdCalc->enabled = false;
  services.StopRun(failure.what());
}

namespace {

template <class F> void Guarded(F &&step) {
  if (stopped)
    return;
  try {
    // Only EngineFailure is caught here; other exceptions pass on to the caller.
    step();
  } catch (const EngineFailure &failure) {
    StopRun(failure);
  }
}

// Status captions after the user flows; `all` false refreshes only those the environment's
// phase of a time-driven year refreshes.
void RefreshStatusCaptions(bool all) {
  SimulationState &s = State();
  const ExperimentSetup &x = Setup();
  // The environment captions of the current year are refreshed whether `all` is set or not.
  c.lblInFlowStatusEnvVal->caption = modeFormat(At(s.EnvInFlow, s.Trial, "EnvInFlow"));
  c.lblOutFlowStatusEnvVal->caption = modeFormat(At(s.EnvOutFlow, s.Trial, "EnvOutFlow"));
  if (all) {
    long long i = arrivingInflowYear();
    long long j = arrivingOutflowYear();
    // Before the first decision has reached the stock, the three inflow captions show 0 and the
    // range boxes are reset to zero.
    if (i <= 0) {
      c.lblInFlowStatusVal->caption = modeFormat(0);
      c.lblFossEmmVal->caption = modeFormat(0);
      c.lblLandUseEmmVal->caption = modeFormat(0);
      ShowZeroRanges();
    } else {
      // The user inflow captions always use three decimals, while the environment captions follow
      // the mode's format.
      c.lblInFlowStatusVal->caption = Format000(At(s.UserInFlowTotal, i, "UserInFlowTotal"));
      c.lblFossEmmVal->caption = Format000(At(s.UserInFlow, i, "UserInFlow"));
      c.lblLandUseEmmVal->caption = Format000(At(s.UserInFlowDefor, i, "UserInFlowDefor"));
    }
    c.lblOutFlowStatusVal->caption =
        j <= 0 ? modeFormat(0) : modeFormat(At(s.UserOutFlow, j, "UserOutFlow"));
  }
  // The goal is divided by TankScale in both modes. The goal caption shows the raw configured goal
  // in the unit-block mode, but the two band edges are always computed from the divided goal.
  double goal = Divide(x.GoalLinePoisition, s.TankScale, "the goal");
  c.lblGoalStatusVal->caption = modeFormat(graphical() ? goal : x.GoalLinePoisition);
  c.lblLowerBoundGoalVal->caption = modeFormat(goal - x.LowerBoundFromGoal);
  c.lblUpperBoundGoalVal->caption = modeFormat(goal + x.UpperBoundFromGoal);
  c.lblAmountStatusVal->caption = modeFormat(graphical() ? StockInUnits() : s.AmountInTank);
  c.lblPreIndustrialVal->caption = Format000(x.PreIndustryLevel);
  c.lblBackOrderVal->caption = modeFormat(s.TotalBackOrder);
  c.lblForwardOrderVal->caption = modeFormat(s.TotalForwardDischarge);
}

// The submission (Click of cmdNextTrial), also run for an automatic re-submission.
void SubmitDecision() {
  SimulationState &s = State();
  // The range limits are read back from the range boxes' texts, as the participant sees them. The
  // read is lenient, so an empty box reads as 0.
  double deforFrom = NumericValue(c.txtEmmDeforFromVal->text());
  double deforTo = NumericValue(c.txtEmmDeforToVal->text());
  double defor = NumericValue(c.txtUsrInflowValDefor->text());
  double fossFrom = NumericValue(c.txtEmmFossFromVal->text());
  double fossTo = NumericValue(c.txtEmmFossToVal->text());
  double foss = NumericValue(c.txtUsrInflowVal->text());
  bool refused = false;
  // The land-use range is checked before the fossil range. For example, with a range of 9.5 to
  // 10.5, a typed 11 is refused. Either refusal empties both boxes, shows the message and records
  // nothing.
  if (defor < deforFrom || defor > deforTo) {
    c.txtUsrInflowValDefor->setText("");
    c.txtUsrInflowVal->setText("");
    refused = true;
  } else if (foss < fossFrom || foss > fossTo) {
    c.txtUsrInflowVal->setText("");
    c.txtUsrInflowValDefor->setText("");
    refused = true;
  }
  if (refused) {
    forms::MsgBox(RefusalText, forms::Buttons::OK, RefusalTitle);
    FocusFossilBox();
    return;
  }
  // A time-driven run has no year to decide for before its first year starts; the window keeps
  // the button disabled until then, and a submission that still arrives is not taken.
  if (Setup().IsTimeDriven && s.Trial == 0)
    return;
  // The buttons are disabled before the decision is taken. tmrUserMv enables them again once the
  // year's user phase has ended.
  c.cmdNextTrial->enabled = false;
  c.cmdCalc->enabled = false;
  // submitTime and the decision are kept for CalCost's time-gap bonus. submitPhase keeps the
  // timers running at the click, for recording.
  s.submitTime = os::TimeOfDay();
  s.submittedFossil = foss;
  s.submittedDefor = defor;
  s.submitPhase = YearPhase();
  // In decision-driven runs the decision is written into next year's slots as the plain sum of
  // fossil and land-use emissions. Timer1, after incrementing Trial, writes those same slots again
  // with RetentionFactor applied.
  if (!Setup().IsTimeDriven) {
    s.endTime = os::TimeOfDay();
    services.RecordUserTimes();
    FillEmptyBoxesWithZero();
    long long next = (long long)s.Trial + 1;
    double &fossil = At(s.UserInFlow, next, "UserInFlow");
    double &deforestation = At(s.UserInFlowDefor, next, "UserInFlowDefor");
    fossil = NumericValue(c.txtUsrInflowVal->text());
    deforestation = NumericValue(c.txtUsrInflowValDefor->text());
    At(s.UserInFlowTotal, next, "UserInFlowTotal") = fossil + deforestation;
    At(s.UserOutFlow, next, "UserOutFlow") = OutflowBoxValue();
    // The summary row is written after next year's slots are filled, so it carries this decision.
    RecordTrialSummaryChecked();
  } else {
    // In time-driven runs only the times are recorded here; Timer1 writes the decision into the
    // current year's slots.
    services.RecordUserTimes();
  }
  // Timer1 fires after 1 ms, so the submission continues outside the click handler.
  StartTimer(c.Timer1, 1);
}

// The exit key in a decision box or on the decision button: the confirmation, then the
// experimenter's authentication (which ends the program when it succeeds).
enum class ExitOutcome { NotConfirmed, Cancelled, Authenticated };
ExitOutcome AskExit() {
  // When the confirmation is declined, authentication is never asked.
  if (!services.ConfirmExit())
    return ExitOutcome::NotConfirmed;
  return services.Authenticate() ? ExitOutcome::Authenticated : ExitOutcome::Cancelled;
}

} // namespace

void InstallYearCycle(const TarnwellControls &controls, CycleServices s) {
  // stopped and the last move are reset, so a newly connected window starts with a live run. The
  // replay clock is not touched here.
  c = controls;
  services = std::move(s);
  stopped = false;
  moveInflow = 0;
  moveAbsorption = 0;
}

bool RunStopped() {
  return stopped;
}

double StockInUnits() {
  // The stock in the configuration's unit is AmountInTank / TankScale. A TankScale of 0 (for
  // example, before the scale is set) stops the run.
  return Divide(State().AmountInTank, State().TankScale, "the stock (AmountInTank / TankScale)");
}

// ---- Flow indicators ---------------------------------------------------------------------

void ShowUserInput(int index, const std::string &text) {
  // at() throws std::out_of_range for a bad index. That is not an EngineFailure, so Guarded lets
  // it pass.
  c.lblUserInput.at(index)->caption = text;
}
void ShowEnvInput(int index, const std::string &text) {
  c.lblEnvInput.at(index)->caption = text;
}
void ShowUserOutput(int index, const std::string &text) {
  c.lblUserOutput.at(index)->caption = text;
}
void ShowEnvOutput(int index, const std::string &text) {
  c.lblEnvOutput.at(index)->caption = text;
}

void ResetFlowColour(int kind, int index) {
  // Kinds 0 to 3 select user input, environment input, user output and environment output; other
  // kinds do nothing.
  switch (kind) {
  case 0:
    c.lblUserInput.at(index)->backColor = forms::colours::black;
    break;
  case 1:
    c.lblEnvInput.at(index)->backColor = forms::colours::black;
    break;
  case 2:
    c.lblUserOutput.at(index)->backColor = forms::colours::black;
    break;
  case 3:
    c.lblEnvOutput.at(index)->backColor = forms::colours::black;
    break;
  default:
    break;
  }
}

void MarkInflow(int kind, int index) {
  // Here kind 0 means the user and kind 1 the environment, unlike ResetFlowColour's numbering;
  // other kinds do nothing.
  if (kind == 0)
    c.lblUserInput.at(index)->backColor = forms::colours::red;
  else if (kind == 1)
    c.lblEnvInput.at(index)->backColor = forms::colours::red;
}

void MarkOutflow(int kind, int index) {
  if (kind == 0)
    c.lblUserOutput.at(index)->backColor = forms::colours::green;
  else if (kind == 1)
    c.lblEnvOutput.at(index)->backColor = forms::colours::green;
}

// ---- Ranges ------------------------------------------------------------------------------

void ShowRanges(double fossil, double defor, NumberFormat limitsFormat, NumberFormat totalsFormat) {
  const ExperimentSetup &x = Setup();
  // For example, with fossil 10 and both percentages 5, the fossil range is 9.5 to 10.5, written
  // in limitsFormat.
  c.txtEmmFossFromVal->setText(
      format((1 - x.PercentDownFossilEmissions / 100) * fossil, limitsFormat));
  c.txtEmmFossToVal->setText(format(fossil * (x.PercentUpFossilEmissions / 100 + 1), limitsFormat));
  c.txtEmmDeforFromVal->setText(
      format((1 - x.PercentDownLandUseEmissions / 100) * defor, limitsFormat));
  c.txtEmmDeforToVal->setText(
      format(defor * (x.PercentUpLandUseEmissions / 100 + 1), limitsFormat));
  // The totals add the limits as shown, so they agree with what the participant reads.
  double from =
      NumericValue(c.txtEmmFossFromVal->text()) + NumericValue(c.txtEmmDeforFromVal->text());
  double to = NumericValue(c.txtEmmFossToVal->text()) + NumericValue(c.txtEmmDeforToVal->text());
  c.txtEmmTotalFromVal->setText(format(from, totalsFormat));
  c.txtEmmTotalToVal->setText(format(to, totalsFormat));
}

void ShowZeroRanges() {
  // The four limit boxes follow the mode's format, but the two totals always show three decimals.
  for (forms::Control *box :
       {c.txtEmmFossFromVal, c.txtEmmFossToVal, c.txtEmmDeforFromVal, c.txtEmmDeforToVal})
    box->setText(modeFormat(0));
  c.txtEmmTotalFromVal->setText(Format000(0));
  c.txtEmmTotalToVal->setText(Format000(0));
}

void SetAbsorptionDisplay() {
  const ExperimentSetup &x = Setup();
  // For example, with AbsorptionRate 0.02, stock 400, PreIndustryLevel 280 and YUnits "ppm", the
  // caption reads "Absorptions (ppm/Year): = 2% x (400.000 - 280.000)".
  c.lblAbsorptionDisplay->caption =
      "Absorptions (" + x.YUnits + "/Year): = " + GeneralText(x.AbsorptionRate * 100) + "% x (" +
      Format000(StockInUnits()) + " - " + Format000(x.PreIndustryLevel) + ")";
}

// ---- Decision delays and pipelines -------------------------------------------------------

void processDecision() {
  SimulationState &s = State();
  const ExperimentSetup &x = Setup();
  HideAllPipes();
  // When a delay segment ends at the current trial, the delay switches to the next segment's
  // value, at index seg + 1; nothing switches at MaxTrial. For example, with InflowSchedule[0] =
  // 10 and inflowDelayValue[1] = 3, UserInflowTP becomes 3 at trial 10.
  for (int seg = 0; seg < x.InflowSegmentCount; ++seg) {
    if (seg >= (int)x.InflowSchedule.size() || seg + 1 >= (int)x.inflowDelayValue.size())
      fail("the inflow delay schedule has fewer entries than its segments");
    if (s.Trial == x.InflowSchedule[size_t(seg)] && s.Trial != x.MaxTrial)
      s.UserInflowTP = RoundToInt16(x.inflowDelayValue[size_t(seg) + 1]);
  }
  for (int seg = 0; seg < x.OutflowSegmentCount; ++seg) {
    if (seg >= (int)x.OutflowSchedule.size() || seg + 1 >= (int)x.outflowDelayValue.size())
      fail("the outflow delay schedule has fewer entries than its segments");
    if (s.Trial == x.OutflowSchedule[size_t(seg)] && s.Trial != x.MaxTrial)
      s.UserOutflowTP = RoundToInt16(x.outflowDelayValue[size_t(seg) + 1]);
  }
  // This row is written after the delays are updated and before any flow is announced.
  Record("No User Effect");

  // Before any decision has arrived (i <= 0), this year's initial back order is announced even
  // when it is 0. Afterwards only a positive arriving total is announced, and it marks a flow as
  // pending.
  if (userFlowsActThisYear()) {
    long long i = arrivingInflowYear();
    double current = At(s.UserInFlowTotal, s.Trial, "UserInFlowTotal");
    double arriving = 0;
    bool announce = false;
    if (i <= 0) {
      arriving = At(s.BackOrder, s.Trial, "BackOrder");
      announce = true;
    } else if (At(s.UserInFlowTotal, i, "UserInFlowTotal") > 0) {
      arriving = s.UserInFlowTotal[size_t(i)];
      s.UserFlowPending = true;
      announce = true;
    }
    if (announce) {
      services.PipeWater(s.PipeUserIn, true);
      s.IsUserInFlow = true;
      ShowUserInput(1, "USER: " + GeneralText(arriving));
      MarkInflow(0, 1);
      c.lblUsrInCon->backColor = forms::colours::red;
      c.lblUsrInCon->caption = Format000(arriving);
      // The pipeline loses what arrives and gains this year's decision. For example, back order
      // 20, arriving 5 and current 4 give 19.
      s.TotalBackOrder = s.TotalBackOrder - arriving + current;
    }
  }
  // The outflow works the same way, with ForwardDischarge and UserOutFlow in place of the back
  // order and the inflow totals.
  if (userFlowsActThisYear()) {
    long long j = arrivingOutflowYear();
    double current = At(s.UserOutFlow, s.Trial, "UserOutFlow");
    double arriving = 0;
    bool announce = false;
    if (j <= 0) {
      arriving = At(s.ForwardDischarge, s.Trial, "ForwardDischarge");
      announce = true;
    } else if (At(s.UserOutFlow, j, "UserOutFlow") > 0) {
      arriving = s.UserOutFlow[size_t(j)];
      s.UserFlowPending = true;
      announce = true;
    }
    if (announce) {
      services.PipeWater(s.PipeUserOut, true);
      s.IsUserOutFlow = true;
      ShowUserOutput(0, "USER: " + GeneralText(arriving));
      MarkOutflow(0, 0);
      c.lblUsrOutCon->backColor = forms::colours::green;
      c.lblUsrOutCon->caption = Format000(arriving);
      s.TotalForwardDischarge = s.TotalForwardDischarge - arriving + current;
    }
  }
  // In time-driven runs, once both arriving flows are zero, no flow is pending. Timer2 then starts
  // next year with the user phase instead of the environment's move.
  long long i = arrivingInflowYear();
  long long j = arrivingOutflowYear();
  if (i >= 1 && j >= 1 && At(s.UserOutFlow, j, "UserOutFlow") == 0 &&
      At(s.UserInFlowTotal, i, "UserInFlowTotal") == 0 && x.IsTimeDriven)
    s.UserFlowPending = false;

  if (!x.IsTimeDriven) {
    c.cmdNextTrial->enabled = false;
    c.cmdCalc->enabled = false;
  }
  // After userDelay ms, tmrUserDelay applies to the stock the flows announced above.
  StartTimer(c.tmrUserDelay, x.userDelay);
}

void tmrUserDelay_Timer() {
  Guarded([] {
    SimulationState &s = State();
    const ExperimentSetup &x = Setup();
    // The timer is stopped first, so the handler runs once per start.
    StopTimer(c.tmrUserDelay);
    HideAllPipes();
    if (userFlowsActThisYear()) {
      long long i = arrivingInflowYear();
      // The choice mirrors processDecision's announcement, so the flow applied here is the one
      // that was announced.
      bool arrives = i <= 0;
      double q = 0;
      if (i <= 0) {
        q = At(s.BackOrder, s.Trial, "BackOrder");
      } else if (At(s.UserInFlowTotal, i, "UserInFlowTotal") > 0) {
        s.UserFlowPending = true;
        q = s.UserInFlowTotal[size_t(i)];
        arrives = true;
      }
      if (arrives) {
        ChangeStock(q, +1);
        c.lblUsrInCon->backColor = forms::colours::black;
        c.lblUsrInCon->caption.clear();
        services.FillTank(s.TankId, s.AmountInTank);
        Record("User Inflow");
      }
    }
    if (userFlowsActThisYear()) {
      long long j = arrivingOutflowYear();
      if (j <= 0) {
        ChangeStock(At(s.ForwardDischarge, s.Trial, "ForwardDischarge"), -1);
        c.lblUsrOutCon->backColor = forms::colours::black;
        c.lblUsrOutCon->caption.clear();
        Record("User Outflow");
      } else if (At(s.UserOutFlow, j, "UserOutFlow") > 0) {
        s.UserFlowPending = true;
        ChangeStock(s.UserOutFlow[size_t(j)], -1);
        services.FillTank(s.TankId, s.AmountInTank);
        c.lblUsrOutCon->backColor = forms::colours::black;
        c.lblUsrOutCon->caption.clear();
        Record("User Outflow");
      }
    }
    long long i = arrivingInflowYear();
    long long j = arrivingOutflowYear();
    if (i >= 1 && j >= 1 && At(s.UserOutFlow, j, "UserOutFlow") == 0 &&
        At(s.UserInFlowTotal, i, "UserInFlowTotal") == 0 && x.IsTimeDriven)
      s.UserFlowPending = false;
    // The absorption is computed from the stock after the user flows. EnvironmentDecision computes
    // it again when the environment moves.
    CalculateEnvOutflow();
    RefreshStatusCaptions(/*all=*/true);
    // After UsrMv ms, tmrUserMv computes the year's cost.
    StartTimer(c.tmrUserMv, x.UsrMv);
  });
}

// ---- Environment absorption --------------------------------------------------------------

void CalculateEnvOutflow() {
  SimulationState &s = State();
  double &out = At(s.EnvOutFlow, s.Trial, "EnvOutFlow");
  // For example, a stock of 400 with PreIndustryLevel 280 and rate 0.02 gives 2.4. A stock below
  // the pre-industrial level gives a negative absorption.
  out = Finite((StockInUnits() - Setup().PreIndustryLevel) * Setup().AbsorptionRate,
               "the absorption (EnvOutFlow)");
}

void EnvironmentDecision() {
  SimulationState &s = State();
  const ExperimentSetup &x = Setup();
  // The move time is kept for CalCost's gap between submission and move.
  s.envMoveTime = os::TimeOfDay();
  HideAllPipes();
  s.IsEnvInFlow = true;
  s.IsEnvOutFlow = true;
  CalculateEnvOutflow();
  // The flows are kept, so that tmrEnvDelay and tmrEnvMv clear the display under the same
  // condition this move used to draw it.
  moveInflow = At(s.EnvInFlow, s.Trial, "EnvInFlow");
  moveAbsorption = At(s.EnvOutFlow, s.Trial, "EnvOutFlow");
  double e = moveInflow, a = moveAbsorption;
  // The move is skipped only when both flows are negative. With an inflow of 0 it runs even for a
  // negative absorption.
  if (e >= 0 || a >= 0) {
    services.PipeWater(s.PipeUserIn, false);
    services.PipeWater(s.PipeUserOut, false);
    services.PipeWater(s.PipeEnvIn, true);
    services.PipeWater(s.PipeEnvOut, true);
    c.lblEnvInCon->backColor = forms::colours::red;
    c.lblEnvOutCon->backColor = forms::colours::green;
    c.lblEnvInCon->caption = Format000(x.simTimeForTP * e);
    c.lblEnvOutCon->caption = Format000(x.simTimeForTP * a);
    // The stock changes by (e - a) * simTimeForTP. For example, e 0, a 2.4, simTimeForTP 1 and a
    // stock of 400 give 397.6 units, held times TankScale in tank mode.
    if (graphical())
      s.AmountInTank = ((e - a) * x.simTimeForTP + StockInUnits()) * s.TankScale;
    else
      s.AmountInTank = (e - a) * x.simTimeForTP + s.AmountInTank;
    Finite(s.AmountInTank, "the stock (AmountInTank)");
    services.FillTank(s.TankId, s.AmountInTank);
    Record("Environment Effect");
  }
  if (e >= 0 || a >= 0) {
    ShowEnvOutput(0, "ENV: " + GeneralText(x.simTimeForTP * a));
    MarkOutflow(1, 0);
    ShowEnvInput(1, "ENV: " + GeneralText(x.simTimeForTP * e));
    MarkInflow(1, 1);
  }
  if (!x.IsTimeDriven) {
    c.cmdNextTrial->enabled = false;
    c.cmdCalc->enabled = false;
  }
  StartTimer(c.tmrEnvDelay, x.envDelay);
  // EnvMoved tells tmrUserMv that the environment has already moved in this time-driven year.
  s.EnvMoved = true;
}

void tmrEnvDelay_Timer() {
  Guarded([] {
    StopTimer(c.tmrEnvDelay);
    // The display is cleared only under the condition that drew it at the move.
    if (moveInflow >= 0 || moveAbsorption >= 0) {
      for (forms::Control *l : {c.lblEnvInCon, c.lblEnvOutCon}) {
        l->backColor = forms::colours::black;
        l->caption.clear();
      }
    }
    StartTimer(c.tmrEnvMv, Setup().EnvMv);
  });
}

void tmrEnvMv_Timer() {
  Guarded([] {
    SimulationState &s = State();
    StopTimer(c.tmrEnvMv);
    if (moveInflow >= 0 || moveAbsorption >= 0) {
      ShowEnvInput(0, "");
      ShowEnvInput(1, "");
      ShowEnvOutput(0, "");
      ShowEnvOutput(1, "");
      ResetFlowColour(1, 0);
      ResetFlowColour(1, 1);
      ResetFlowColour(3, 0);
      ResetFlowColour(3, 1);
    }
    // In decision-driven runs the environment moves first and the same year's user phase follows.
    // In time-driven runs the cost is computed and Timer2 waits TimeBetweenEnvTries ms before the
    // next year.
    if (!Setup().IsTimeDriven) {
      processDecision();
      return;
    }
    CalCost(s.AmountInTank);
    RecordAmountChecked();
    Record("After Cost Calculation");
    RefreshStatusCaptions(/*all=*/false);
    // The interval is rounded with saturation, so a huge configured value cannot overflow the int
    // conversion.
    StartTimer(c.Timer2, RoundToInt32(Setup().TimeBetweenEnvTries));
  });
}

// ---- Cost and bonus ----------------------------------------------------------------------

void CalCost(double &amount) {
  SimulationState &s = State();
  const ExperimentSetup &x = Setup();
  // There are three cost rules: a bonus for a short gap between submission and move; a cost
  // outside the band in tank mode; and a bonus inside the band in the unit-block mode.
  if (x.IsBonusOnTimeGap) {
    double e = At(s.EnvInFlow, s.Trial, "EnvInFlow");
    double a = At(s.EnvOutFlow, s.Trial, "EnvOutFlow");
    bool earned = false;
    // A submission at exactly midnight reads as "no submission yet"; only times of day are
    // held, so a gap across midnight counts as almost a whole day.
    if ((e > 0 || a > 0) && s.submitTime != 0) {
      // For example, a submission at 10:00:05 and a move at 10:00:02 give a gap of 3 s. With
      // deltaTmeBetweenEnvUsr 5000 ms, 5 >= 3, so the bonus is earned.
      s.GapSeconds = std::abs(os::secondsOfDay(s.submitTime) - os::secondsOfDay(s.envMoveTime));
      if (x.deltaTmeBetweenEnvUsr / 1000 >= s.GapSeconds) {
        s.CurrentBonus = x.BonusAmount;
        s.TotBonus = s.TotBonus + s.CurrentBonus;
        earned = true;
      }
    }
    if (!earned)
      s.CurrentBonus = 0;
  } else if (graphical()) {
    double goal = Divide(x.GoalLinePoisition, s.TankScale, "the goal");
    // The band edges and the stock are rounded to three decimals before comparing. For example,
    // goal 100 with bounds 5 gives a band of 95 to 105, and a stock of 93.2 costs 1.8 *
    // BonusAmount.
    double lo = RoundTo(goal - x.LowerBoundFromGoal, 1000);
    double hi = RoundTo(goal + x.UpperBoundFromGoal, 1000);
    double a = RoundTo(Divide(amount, s.TankScale, "the stock"), 1000);
    if (lo <= a && a <= hi) {
      s.CurrentBonus = 0;
    } else if (a < lo) {
      s.CurrentBonus = std::fabs(a - lo) * x.BonusAmount;
      s.TotBonus = s.TotBonus + s.CurrentBonus;
    } else {
      s.CurrentBonus = std::fabs(a - hi) * x.BonusAmount;
      s.TotBonus = s.TotBonus + s.CurrentBonus;
    }
  } else {
    // In the unit-block mode, a year inside the band earns BonusAmount and a year outside earns 0.
    // TotBonus grows only in years that earn.
    double lo = RoundTo(x.GoalLinePoisition - x.LowerBoundFromGoal, 1000);
    double hi = RoundTo(x.UpperBoundFromGoal + x.GoalLinePoisition, 1000);
    double a = RoundTo(amount, 1000);
    if (lo <= a && a <= hi) {
      s.CurrentBonus = x.BonusAmount;
      s.TotBonus = s.TotBonus + s.CurrentBonus;
    } else {
      s.CurrentBonus = 0;
    }
  }
  Finite(s.CurrentBonus, "the cost of the year (CurrentBonus)");
  Finite(s.TotBonus, "the total cost (TotBonus)");
  // The captions are written only after both values have passed the checks.
  c.lblCurrBonusVal->caption = Format000(s.CurrentBonus);
  c.lblAccuBonusVal->caption = Format000(s.TotBonus);
}

// ---- The decision area -------------------------------------------------------------------

void txtDecision_KeyPress(forms::Control &box, int &keyAscii) {
  Guarded([&] {
    // Key 46 is the full stop. The unit-block mode takes whole numbers only, so the key is
    // dropped.
    if (!graphical() && keyAscii == 46) {
      keyAscii = 0;
      return;
    }
    // Key 24 (Ctrl+X) asks to exit. When the exit is not confirmed, the key falls to the range
    // check below and is dropped.
    if (keyAscii == 24) {
      // A cancelled authentication leaves the key to the box as it came.
      if (AskExit() == ExitOutcome::Cancelled)
        return;
    }
    // Only '.' through '9' pass, a range that includes '/', and backspace (8) is kept as well;
    // every other key is dropped.
    if (keyAscii < 46 || keyAscii > 57) {
      if (keyAscii != 8)
        keyAscii = 0;
      return;
    }
    // A leading zero is refused in an empty box. A box holding just "0" is emptied before the key
    // lands, so a typed '5' leaves "5".
    if (box.text().empty() && keyAscii == '0') {
      keyAscii = 0;
      return;
    }
    if (box.text() == "0")
      box.setText("");
  });
}

void txtDecision_Change() {
  // The Change event may fire before InstallYearCycle has supplied the controls, so a missing
  // total box means nothing is done.
  if (!c.txtTotEmmVal)
    return;
  // The participant reads this sum: 7.1 + 1.2 must show 8.3, not the binary 8.299999999999999.
  c.txtTotEmmVal->setText(GeneralText(NumericValue(c.txtUsrInflowVal->text()) +
                                      NumericValue(c.txtUsrInflowValDefor->text())));
}

void cmdNextTrial_Click() {
  Guarded([] { SubmitDecision(); });
}

void cmdNextTrial_KeyPress(int &keyAscii) {
  Guarded([&] {
    // Only the exit key is handled, and it is swallowed whatever AskExit returns.
    if (keyAscii != 24)
      return;
    keyAscii = 0;
    AskExit();
  });
}

void cmdCalc_Click() {
  // This handler is not guarded, so the calculator opens even after the run has stopped.
  services.LaunchCalculator();
  // The participant comes back from the calculator to type the result: the cursor waits in the
  // fossil-fuel box whenever a decision can be typed.
  if (c.txtUsrInflowVal->enabled && c.txtUsrInflowVal->visible)
    FocusFossilBox();
}

void ReplayRecordedRun(const std::function<bool(int year, double &fossil, double &defor)> &recorded,
                       const std::function<bool()> &caughtUp) {
  const ExperimentSetup &x = Setup();
  // Each year takes a handful of steps; the bound only guards against a chain that never waits.
  const long long bound = 64LL * (x.MaxTrial + 2);
  for (long long step = 0; step < bound && !stopped; ++step) {
    // Past the last recorded row the program had not got any further: what follows (the rest
    // of a year, the automatic years after it) runs on the window's timers as it would have.
    if (caughtUp())
      return;
    forms::Control *due = nullptr;
    // Timers are tried in this fixed order, not by due time. The first one enabled runs at once,
    // without waiting for its interval.
    for (forms::Control *t :
         {c.Timer1, c.tmrEnvDelay, c.tmrEnvMv, c.tmrUserDelay, c.tmrUserMv, c.Timer2})
      if (t->timerEnabled()) {
        due = t;
        break;
      }
    if (due) {
      // A timer with no handler is stopped, so the loop cannot keep choosing it.
      if (due->onTimer)
        due->onTimer();
      else
        StopTimer(due);
      continue;
    }
    SimulationState &s = State();
    // A decision is fed in only when no timer runs, the button is enabled and the last trial has
    // not been reached.
    if (!c.cmdNextTrial->enabled || s.Trial >= x.MaxTrial)
      return;
    double fossil = 0, defor = 0;
    if (!recorded(s.Trial + 1, fossil, defor))
      return;
    // ShortestText writes the number so that NumericValue reads back exactly the recorded value.
    c.txtUsrInflowVal->setText(ShortestText(fossil));
    c.txtUsrInflowValDefor->setText(ShortestText(defor));
    cmdNextTrial_Click();
  }
}

TimedReplayResult ReplayTimedRun(const std::vector<TimedSubmission> &submissions,
                                 const std::vector<int> &defer, const ReplayProgress &progress) {
  const ExperimentSetup &x = Setup();
  TimedReplayResult result;
  // The clock starts afresh, and `on` makes StartTimer and StopTimer record and erase due times
  // for the rest of the replay.
  replayClock = ReplayClock{};
  replayClock.on = true;
  forms::Control *const timers[] = {c.Timer1,       c.tmrEnvDelay, c.tmrEnvMv,
                                    c.tmrUserDelay, c.tmrUserMv,   c.Timer2};
  // Timers the window started while loading count from the start of the replay.
  for (forms::Control *t : timers)
    if (t->timerEnabled())
      replayClock.due[t] = {double(std::max(1, t->interval())), replayClock.sequence++};
  size_t next = 0;     // the next submission to repeat
  int passedSince = 0; // timer steps since that submission became due
  const long long bound = 64LL * (x.MaxTrial + 2) + 8LL * (long long)submissions.size();
  for (long long step = 0; step < bound && !stopped; ++step) {
    if (progress.diverged()) {
      result.divergedAt = progress.divergedAt();
      break;
    }
    // A submission is due once the number of rows written equals the number recorded before its
    // first row.
    const bool due = next < submissions.size() && State().EventID == submissions[next].before;
    // The replay ends when no submission is due and the progress reports that it has caught up or
    // has appended rows.
    if (!due && (progress.caughtUp() || progress.appended())) {
      result.caughtUp = progress.caughtUp();
      break;
    }
    // A submission is placed when the running timers give the recorded phase. Rows without a phase
    // wait instead for defer[next] timer steps after it became due; with no entry, no steps are
    // waited.
    const bool inPlace = due && (submissions[next].phaseKnown
                                     ? YearPhase() == submissions[next].phase
                                     : passedSince >= (next < defer.size() ? defer[next] : 0));
    if (inPlace) {
      const TimedSubmission &d = submissions[next];
      if (d.fossil < 0) { // a decision no row keeps, and none uses: the lowest allowed
        c.txtUsrInflowVal->setText(c.txtEmmFossFromVal->text());
        c.txtUsrInflowValDefor->setText(c.txtEmmDeforFromVal->text());
      } else {
        c.txtUsrInflowVal->setText(ShortestText(d.fossil));
        c.txtUsrInflowValDefor->setText(ShortestText(d.defor));
      }
      // The row count at each placed submission is returned in `placed`.
      result.placed.push_back(State().EventID);
      cmdNextTrial_Click();
      ++next;
      passedSince = 0;
      continue;
    }
    // The earliest due running timer is chosen, ties going to the earlier start, and virtual time
    // jumps to its due time.
    forms::Control *first = nullptr;
    for (forms::Control *t : timers) {
      auto it = replayClock.due.find(t);
      if (!t->timerEnabled() || it == replayClock.due.end())
        continue;
      if (!first || it->second < replayClock.due[first])
        first = t;
    }
    if (!first)
      break; // nothing runs: the recorded rows cannot be reached
    replayClock.now = replayClock.due[first].first;
    replayClock.due.erase(first);
    // passedSince counts only the steps taken while a submission is waiting to be placed.
    if (due)
      ++passedSince;
    if (first->onTimer)
      first->onTimer();
    else
      StopTimer(first);
  }
  // The window goes on live: each running timer keeps what was left of its interval.
  for (auto &[timer, when] : replayClock.due) {
    // Each running timer keeps what was left of its interval. For example, a timer due at 5000
    // with now at 3200 restarts with 1800 ms, at least 1 ms and at most INT_MAX.
    double left = std::max(1.0, when.first - replayClock.now);
    timer->setTimerEnabled(false);
    timer->setInterval(int(std::min(left, 2147483647.0)));
    timer->setTimerEnabled(true);
  }
  // The clock is cleared, so the live timers no longer update `due`.
  replayClock = ReplayClock{};
  result.appended = progress.appended();
  // A replay that neither caught up nor reported a divergence reports it at the next row number.
  if (!result.caughtUp && !result.divergedAt)
    result.divergedAt = State().EventID + 1;
  return result;
}

// ---- The year cycle ----------------------------------------------------------------------

void Timer1_Timer() {
  Guarded([] {
    SimulationState &s = State();
    const ExperimentSetup &x = Setup();
    StopTimer(c.Timer1);
    // Once the last trial is reached, no year's work is done here. Time-driven runs still call
    // processDecision below.
    if (s.Trial < x.MaxTrial) {
      s.startTime = os::TimeOfDay();
      if (!x.IsTimeDriven) {
        // In decision-driven runs the year advances here; in time-driven runs Timer2 advances it.
        ++s.Trial;
        c.lblCurrTimePeriod->caption = ShortestText(double(x.StartYear) + s.Trial);
      }
      c.txtUsrInflowVal->enabled = false;
      c.txtUsrOutflowVal->enabled = false;
      c.txtUsrInflowValDefor->enabled = false;
      c.txtTotEmmVal->enabled = false;
      FillEmptyBoxesWithZero();
      s.LastUserInFlow = NumericValue(c.txtUsrInflowVal->text());
      s.LastUserInFlowDefor = NumericValue(c.txtUsrInflowValDefor->text());
      double &fossil = At(s.UserInFlow, s.Trial, "UserInFlow");
      double &deforestation = At(s.UserInFlowDefor, s.Trial, "UserInFlowDefor");
      double &total = At(s.UserInFlowTotal, s.Trial, "UserInFlowTotal");
      fossil = NumericValue(c.txtUsrInflowVal->text());
      deforestation = NumericValue(c.txtUsrInflowValDefor->text());
      total = fossil + deforestation;
      // Retention is applied here, overwriting any unretained sum that SubmitDecision wrote. For
      // example, 8 + 2 with RetentionFactor 0.5 gives 5.
      total = Finite(x.RetentionFactor * total, "the retained emissions (UserInFlowTotal)");
      At(s.UserOutFlow, s.Trial, "UserOutFlow") = OutflowBoxValue();
      // The flags are cleared before the "Submit Clicked" row, so that row reports no flows.
      s.IsEnvInFlow = s.IsEnvOutFlow = s.IsUserInFlow = s.IsUserOutFlow = false;
      Record("Submit Clicked");
      if (!x.IsTimeDriven) {
        // As many passes as a count r = 1, 2, ... while r <= EnvironmentDelay makes.
        if (x.EnvironmentDelay >= 1) {
          // For example, an EnvironmentDelay of 2.7 gives 2 passes. Handlers may run during the
          // passes and stop the run, so `stopped` is tested after them.
          forms::WaitPasses(std::floor(x.EnvironmentDelay));
          if (stopped)
            return;
        }
        EnvironmentDecision();
      }
    }
    // In time-driven runs the user phase follows the submission directly, in the same year.
    if (x.IsTimeDriven)
      processDecision();
  });
}

void Timer2_Timer() {
  Guarded([] {
    SimulationState &s = State();
    const ExperimentSetup &x = Setup();
    StopTimer(c.Timer2);
    s.endTime = os::TimeOfDay();
    // At the last trial, Timer2 ends the experiment instead of starting a new year.
    if (s.Trial >= x.MaxTrial) {
      services.EndExperiment();
      return;
    }
    // The summary of the year that is ending is recorded before Trial is incremented.
    RecordTrialSummaryChecked();
    s.EnvMoved = false;
    ++s.Trial;
    s.startTime = os::TimeOfDay();
    // The new year's slots start at 0, so a year without a submission counts as no emissions.
    At(s.UserInFlow, s.Trial, "UserInFlow") = 0;
    At(s.UserInFlowDefor, s.Trial, "UserInFlowDefor") = 0;
    At(s.UserInFlowTotal, s.Trial, "UserInFlowTotal") = 0;
    At(s.UserOutFlow, s.Trial, "UserOutFlow") = 0;
    c.lblCurrTimePeriod->caption = ShortestText(double(x.StartYear) + s.Trial);
    // The button is enabled in year 1; SubmitDecision refuses time-driven submissions at trial 0.
    if (s.Trial == 1)
      c.cmdNextTrial->enabled = true;
    // With a flow pending, the year opens with the environment's move and its user phase waits for
    // a submission through Timer1. Otherwise the user phase runs first, and tmrUserMv starts the
    // environment's move.
    if (s.UserFlowPending)
      EnvironmentDecision();
    else
      processDecision();
  });
}

void tmrUserMv_Timer() {
  Guarded([] {
    SimulationState &s = State();
    const ExperimentSetup &x = Setup();
    StopTimer(c.tmrUserMv);
    ShowUserInput(0, "");
    ShowUserInput(1, "");
    ShowUserOutput(0, "");
    ShowUserOutput(1, "");
    ResetFlowColour(0, 0);
    ResetFlowColour(0, 1);
    ResetFlowColour(2, 0);
    ResetFlowColour(2, 1);
    // The cost follows the user flows. Time-driven runs compute the cost again in tmrEnvMv after
    // the environment's move.
    CalCost(s.AmountInTank);
    Record("After Cost Calculation");
    c.cmdNextTrial->enabled = true;
    c.cmdCalc->enabled = true;
    c.txtUsrInflowVal->enabled = true;
    c.txtUsrInflowValDefor->enabled = true;
    c.txtUsrOutflowVal->enabled = true;
    // The boxes are reset to "0" in decision-driven runs, and in time-driven runs with a flow
    // pending. Otherwise the participant's typing is kept.
    if (!x.IsTimeDriven || s.UserFlowPending) {
      c.txtUsrInflowVal->setText("0");
      c.txtUsrInflowValDefor->setText("0");
      c.txtUsrOutflowVal->setText("0");
    }
    s.IsEnvInFlow = s.IsEnvOutFlow = s.IsUserInFlow = s.IsUserOutFlow = false;
    RecordAmountChecked();
    // If the environment has not yet moved in a time-driven year, it moves now, and this pass
    // returns before plotting.
    if (x.IsTimeDriven && !s.EnvMoved) {
      EnvironmentDecision();
      return;
    }
    services.PlotGraphs();
    if (!x.IsTimeDriven) {
      if (s.Trial == x.MaxTrial) {
        services.EndExperiment();
        return;
      }
      if (x.TimePeriodForEnvMvt == 0)
        fail("the decision period (TimePeriodForEnvMvt) is 0");
      // In years that are not decision years, the last decision is resubmitted automatically,
      // which chains the next year without the participant. For example, with TimePeriodForEnvMvt
      // 5, only years 5, 10 and so on wait for a decision.
      if (s.Trial % x.TimePeriodForEnvMvt != 0) {
        c.txtUsrInflowVal->setText(ShortestText(s.LastUserInFlow));
        c.txtUsrInflowValDefor->setText(ShortestText(s.LastUserInFlowDefor));
        SetAbsorptionDisplay();
        SubmitDecision();
      } else {
        long long i = arrivingInflowYear();
        // Before the first decision has reached the stock there is no emission to centre the
        // range on: the range stays 0 to 0 as the user phase left it.
        if (i >= 1)
          ShowRanges(x.RetentionFactor * At(s.UserInFlow, i, "UserInFlow"),
                     x.RetentionFactor * At(s.UserInFlowDefor, i, "UserInFlowDefor"),
                     NumberFormat::ThreeDecimals, NumberFormat::ThreeDecimals);
        // The formula line follows the stock in decision years too, so it never shows a stale
        // stock to the participant who is about to decide.
        SetAbsorptionDisplay();
        // The pipe captions take the status values just refreshed, so the arriving inflow and the
        // absorption stay on view while the participant decides.
        c.lblUsrInCon->caption = c.lblInFlowStatusVal->caption;
        c.lblEnvOutCon->caption = c.lblOutFlowStatusEnvVal->caption;
      }
    }
    // Focus is set only while the run goes on and the window is still loaded.
    if (!stopped && c.txtUsrInflowVal->form().loaded())
      FocusFossilBox();
  });
}
