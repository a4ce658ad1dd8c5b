// The timer handlers of frmTarnwell that chain the simulated years of a run.
#include "display/YearCycle.h"

#include "database/VisitTexts.h"
#include "display/TarnwellPresenter.h"
#include "engine/Numbers.h"
#include "engine/Run.h"
#include "engine/YearStep.h"
#include "platform/forms/Form.h"
#include "platform/forms/Ui.h"
#include "platform/forms/VirtualTimers.h"
#include "platform/os/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The window the run is shown in: its controls, what it draws with and what it asks of the
// program. The run itself (CurrentRun) outlives the window.
struct Window {
  TarnwellControls c;
  CycleServices services;
  TarnwellPresenter show{TarnwellControls{}, false};
} window;
// The short names the handlers have always used, for the window's parts and the run's fields.
TarnwellControls &c = window.c;
CycleServices &services = window.services;
TarnwellPresenter &show = window.show;
bool &stopped = CurrentRun().stopped;

// The timers of a time-driven replay while it runs, on virtual time. The replay's clock stands
// at the due time of the handler it runs, so what that handler starts counts from there, as the
// window system counts it. Ties go to the timer started first, and a timer that has fired rests
// until its handler starts it again.
std::optional<forms::VirtualTimers> replayTimers;
// Environment inflow and absorption of the last move; tmrEnvDelay and tmrEnvMv test them again.
// Held by the run, named here.
double &moveInflow = CurrentRun().lastMove.inflow;
double &moveAbsorption = CurrentRun().lastMove.absorption;

std::string yearText() {
  return std::to_string(State().Trial);
}

[[noreturn]] void fail(const std::string &what) {
  throw EngineFailure("The simulation has stopped in year " + yearText() + ": " + what +
                      ". The rows recorded so far are kept.");
}

// Bounds-checked access to a per-year array.
double &At(std::vector<double> &v, long long i, const char *name) {
  if (i < 0 || i >= (long long)v.size())
    fail(std::string("the year index ") + std::to_string(i) + " of " + name +
         " lies outside the years of the run");
  return v[size_t(i)];
}

double Finite(double x, const char *quantity) {
  if (!std::isfinite(x))
    fail(std::string("the value of ") + quantity + " cannot be computed (" + ShortestText(x) + ")");
  return x;
}

double Divide(double a, double b, const char *quantity) {
  if (b == 0)
    fail(std::string("the value of ") + quantity + " needs a division by zero");
  return Finite(a / b, quantity);
}

// A configured interval of 0 or less would leave a timer silent and the run stalled for good;
// such a configuration means "no pause", so the shortest interval that fires is used.
void StartTimer(forms::Control *timer, long long ms) {
  timer->setInterval(int(ms < 1 ? 1 : ms));
  timer->setTimerEnabled(true);
  if (replayTimers)
    replayTimers->start(*timer, double(ms < 1 ? 1 : ms));
}

void StopTimer(forms::Control *timer) {
  timer->setTimerEnabled(false);
  if (replayTimers)
    replayTimers->stop(*timer);
}

bool graphical() {
  return Setup().graphicalMode;
}

// Year of the decision that reaches the stock in the current year.
long long arrivingInflowYear() {
  return ArrivingYear(State().Trial, State().UserInflowTP);
}
long long arrivingOutflowYear() {
  return ArrivingYear(State().Trial, State().UserOutflowTP);
}

bool userFlowsActThisYear() {
  if (Setup().AfterEveryNTrials == 0)
    fail("AfterEveryNTrials is 0");
  return UserFlowsAct(State().Trial, Setup().AfterEveryNTrials);
}

// The stock changes by `change` in the unit of the configuration; tank mode holds it scaled.
void ChangeStock(double change) {
  SimulationState &s = State();
  if (graphical())
    s.AmountInTank = (StockInUnits() + change) * s.TankScale;
  else
    s.AmountInTank = s.AmountInTank + change;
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
  SimulationState &s = State();
  double stock = StockInUnits();
  Divide(Setup().GoalLinePoisition, graphical() ? s.TankScale : 1.0, "the goal (GoalAmount)");
  Finite(Absorption(stock, Setup().PreIndustryLevel, Setup().AbsorptionRate),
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
const PhaseName phaseNames[] = {
    {&TarnwellControls::tmrUserDelay, "user delay"},
    {&TarnwellControls::tmrUserMv, "user flow"},
    {&TarnwellControls::tmrEnvDelay, "environment delay"},
    {&TarnwellControls::tmrEnvMv, "environment flow"},
    {&TarnwellControls::Timer1, "submission"},
    {&TarnwellControls::Timer2, "until the next year"},
};

std::string YearPhase() {
  std::string out;
  for (const PhaseName &p : phaseNames)
    if ((c.*p.timer)->timerEnabled())
      out += (out.empty() ? "" : ", ") + std::string(p.name);
  return out;
}

void FillEmptyBoxesWithZero() {
  for (forms::Control *box : {c.txtUsrInflowValDefor, c.txtUsrInflowVal, c.txtUsrOutflowVal})
    if (box->text().empty())
      box->setText("0");
}

double OutflowBoxValue() {
  double v = 0;
  if (!StrictNumber(c.txtUsrOutflowVal->text(), v))
    fail("the outflow entry \"" + c.txtUsrOutflowVal->text() + "\" is not a number");
  return v;
}

} // namespace

// Stops everything that could go on after a failed formula, then lets the program end.
void StopRun(const EngineFailure &failure) {
  stopped = true;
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
  StatusValues v;
  v.envInflow = At(s.EnvInFlow, s.Trial, "EnvInFlow");
  v.absorption = At(s.EnvOutFlow, s.Trial, "EnvOutFlow");
  v.userFlowsShown = all;
  if (all) {
    long long i = arrivingInflowYear();
    long long j = arrivingOutflowYear();
    v.inflowArrived = i > 0;
    if (v.inflowArrived) {
      v.totalInflow = At(s.UserInFlowTotal, i, "UserInFlowTotal");
      v.fossilInflow = At(s.UserInFlow, i, "UserInFlow");
      v.deforInflow = At(s.UserInFlowDefor, i, "UserInFlowDefor");
    }
    v.outflow = j <= 0 ? 0 : At(s.UserOutFlow, j, "UserOutFlow");
  }
  double goal = Divide(x.GoalLinePoisition, s.TankScale, "the goal");
  v.goal = graphical() ? goal : x.GoalLinePoisition;
  v.lowerBound = goal - x.LowerBoundFromGoal;
  v.upperBound = goal + x.UpperBoundFromGoal;
  v.stock = graphical() ? StockInUnits() : s.AmountInTank;
  v.preIndustryLevel = x.PreIndustryLevel;
  v.backOrder = s.TotalBackOrder;
  v.dischargeOrder = s.TotalForwardDischarge;
  show.ShowStatus(v);
}

// The submission (Click of cmdNextTrial), also run for an automatic re-submission.
void SubmitDecision() {
  SimulationState &s = State();
  AllowedRange shown;
  shown.deforFrom = NumericValue(c.txtEmmDeforFromVal->text());
  shown.deforTo = NumericValue(c.txtEmmDeforToVal->text());
  double defor = NumericValue(c.txtUsrInflowValDefor->text());
  shown.fossilFrom = NumericValue(c.txtEmmFossFromVal->text());
  shown.fossilTo = NumericValue(c.txtEmmFossToVal->text());
  double foss = NumericValue(c.txtUsrInflowVal->text());
  if (!DecisionAllowed(foss, defor, shown)) {
    c.txtUsrInflowValDefor->setText("");
    c.txtUsrInflowVal->setText("");
    forms::MsgBox(Text("frmTarnwell.msgOutOfRange"), forms::Buttons::OK,
                  Text("frmTarnwell.msgOutOfRange.Caption"));
    FocusFossilBox();
    return;
  }
  // A time-driven run has no year to decide for before its first year starts; the window keeps
  // the button disabled until then, and a submission that still arrives is not taken.
  if (Setup().IsTimeDriven && s.Trial == 0)
    return;
  c.cmdNextTrial->enabled = false;
  c.cmdCalc->enabled = false;
  s.submitTime = os::TimeOfDay();
  s.submittedFossil = foss;
  s.submittedDefor = defor;
  s.submitPhase = YearPhase();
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
    RecordTrialSummaryChecked();
  } else {
    services.RecordUserTimes();
  }
  StartTimer(c.Timer1, 1);
}

// The exit key in a decision box or on the decision button: the confirmation, then the
// experimenter's authentication (which ends the program when it succeeds).
enum class ExitOutcome { NotConfirmed, Cancelled, Authenticated };
ExitOutcome AskExit() {
  if (!services.ConfirmExit())
    return ExitOutcome::NotConfirmed;
  return services.Authenticate() ? ExitOutcome::Authenticated : ExitOutcome::Cancelled;
}

} // namespace

void InstallYearCycle(const TarnwellControls &controls, CycleServices s) {
  c = controls;
  services = std::move(s);
  show = TarnwellPresenter(controls, Setup().graphicalMode);
  stopped = false;
  moveInflow = 0;
  moveAbsorption = 0;
}

bool RunStopped() {
  return stopped;
}

double StockInUnits() {
  return Divide(State().AmountInTank, State().TankScale, "the stock (AmountInTank / TankScale)");
}

void SetAbsorptionDisplay() {
  const ExperimentSetup &x = Setup();
  show.ShowAbsorptionFormula(x.YUnits, x.AbsorptionRate, StockInUnits(), x.PreIndustryLevel);
}

// ---- Decision delays and pipelines -------------------------------------------------------

void processDecision() {
  SimulationState &s = State();
  const ExperimentSetup &x = Setup();
  HideAllPipes();
  DelayChange in = DelayInForce(s.Trial, x.MaxTrial, x.InflowSegmentCount, x.InflowSchedule,
                                x.inflowDelayValue, s.UserInflowTP);
  s.UserInflowTP = in.delay;
  if (in.scheduleShort)
    fail("the inflow delay schedule has fewer entries than its segments");
  DelayChange out = DelayInForce(s.Trial, x.MaxTrial, x.OutflowSegmentCount, x.OutflowSchedule,
                                 x.outflowDelayValue, s.UserOutflowTP);
  s.UserOutflowTP = out.delay;
  if (out.scheduleShort)
    fail("the outflow delay schedule has fewer entries than its segments");
  Record("No User Effect");

  if (userFlowsActThisYear()) {
    long long i = arrivingInflowYear();
    double current = At(s.UserInFlowTotal, s.Trial, "UserInFlowTotal");
    Arrival in = ArrivalOf(i, i <= 0 ? At(s.BackOrder, s.Trial, "BackOrder")
                                     : At(s.UserInFlowTotal, i, "UserInFlowTotal"));
    if (in.decided)
      s.UserFlowPending = true;
    if (in.arrives) {
      services.PipeWater(s.PipeUserIn, true);
      s.IsUserInFlow = true;
      show.AnnounceUserInflow(in.amount);
      s.TotalBackOrder = PipelineAfter(s.TotalBackOrder, in.amount, current);
    }
  }
  if (userFlowsActThisYear()) {
    long long j = arrivingOutflowYear();
    double current = At(s.UserOutFlow, s.Trial, "UserOutFlow");
    Arrival out = ArrivalOf(j, j <= 0 ? At(s.ForwardDischarge, s.Trial, "ForwardDischarge")
                                      : At(s.UserOutFlow, j, "UserOutFlow"));
    if (out.decided)
      s.UserFlowPending = true;
    if (out.arrives) {
      services.PipeWater(s.PipeUserOut, true);
      s.IsUserOutFlow = true;
      show.AnnounceUserOutflow(out.amount);
      s.TotalForwardDischarge = PipelineAfter(s.TotalForwardDischarge, out.amount, current);
    }
  }
  long long i = arrivingInflowYear();
  long long j = arrivingOutflowYear();
  if (i >= 1 && j >= 1 && At(s.UserOutFlow, j, "UserOutFlow") == 0 &&
      At(s.UserInFlowTotal, i, "UserInFlowTotal") == 0 && x.IsTimeDriven)
    s.UserFlowPending = false;

  if (!x.IsTimeDriven) {
    c.cmdNextTrial->enabled = false;
    c.cmdCalc->enabled = false;
  }
  StartTimer(c.tmrUserDelay, x.userDelay);
}

void tmrUserDelay_Timer() {
  Guarded([] {
    SimulationState &s = State();
    const ExperimentSetup &x = Setup();
    StopTimer(c.tmrUserDelay);
    HideAllPipes();
    if (userFlowsActThisYear()) {
      long long i = arrivingInflowYear();
      Arrival in = ArrivalOf(i, i <= 0 ? At(s.BackOrder, s.Trial, "BackOrder")
                                       : At(s.UserInFlowTotal, i, "UserInFlowTotal"));
      if (in.decided)
        s.UserFlowPending = true;
      if (in.arrives) {
        ChangeStock(+in.amount);
        show.UserInflowArrived();
        services.FillTank(s.TankId, s.AmountInTank);
        Record("User Inflow");
      }
    }
    if (userFlowsActThisYear()) {
      long long j = arrivingOutflowYear();
      Arrival out = ArrivalOf(j, j <= 0 ? At(s.ForwardDischarge, s.Trial, "ForwardDischarge")
                                        : At(s.UserOutFlow, j, "UserOutFlow"));
      if (out.decided)
        s.UserFlowPending = true;
      if (out.arrives) {
        ChangeStock(-out.amount);
        // The initial pipeline's outflow leaves the drawn tank as it was.
        if (out.decided)
          services.FillTank(s.TankId, s.AmountInTank);
        show.UserOutflowArrived();
        Record("User Outflow");
      }
    }
    long long i = arrivingInflowYear();
    long long j = arrivingOutflowYear();
    if (i >= 1 && j >= 1 && At(s.UserOutFlow, j, "UserOutFlow") == 0 &&
        At(s.UserInFlowTotal, i, "UserInFlowTotal") == 0 && x.IsTimeDriven)
      s.UserFlowPending = false;
    CalculateEnvOutflow();
    RefreshStatusCaptions(/*all=*/true);
    StartTimer(c.tmrUserMv, x.UsrMv);
  });
}

// ---- Environment absorption --------------------------------------------------------------

void CalculateEnvOutflow() {
  SimulationState &s = State();
  double &out = At(s.EnvOutFlow, s.Trial, "EnvOutFlow");
  out = Finite(Absorption(StockInUnits(), Setup().PreIndustryLevel, Setup().AbsorptionRate),
               "the absorption (EnvOutFlow)");
}

void EnvironmentDecision() {
  SimulationState &s = State();
  const ExperimentSetup &x = Setup();
  s.envMoveTime = os::TimeOfDay();
  HideAllPipes();
  s.IsEnvInFlow = true;
  s.IsEnvOutFlow = true;
  CalculateEnvOutflow();
  moveInflow = At(s.EnvInFlow, s.Trial, "EnvInFlow");
  moveAbsorption = At(s.EnvOutFlow, s.Trial, "EnvOutFlow");
  double e = moveInflow, a = moveAbsorption;
  if (e >= 0 || a >= 0) {
    services.PipeWater(s.PipeUserIn, false);
    services.PipeWater(s.PipeUserOut, false);
    services.PipeWater(s.PipeEnvIn, true);
    services.PipeWater(s.PipeEnvOut, true);
    show.AnnounceEnvironmentMove(e, a, x.simTimeForTP);
    ChangeStock(EnvironmentChange(e, a, x.simTimeForTP));
    services.FillTank(s.TankId, s.AmountInTank);
    Record("Environment Effect");
  }
  if (e >= 0 || a >= 0) {
    show.ShowEnvironmentBlocks(e, a, x.simTimeForTP);
  }
  if (!x.IsTimeDriven) {
    c.cmdNextTrial->enabled = false;
    c.cmdCalc->enabled = false;
  }
  StartTimer(c.tmrEnvDelay, x.envDelay);
  s.EnvMoved = true;
}

void tmrEnvDelay_Timer() {
  Guarded([] {
    StopTimer(c.tmrEnvDelay);
    if (moveInflow >= 0 || moveAbsorption >= 0)
      show.ClearEnvironmentIndicators();
    StartTimer(c.tmrEnvMv, Setup().EnvMv);
  });
}

void tmrEnvMv_Timer() {
  Guarded([] {
    SimulationState &s = State();
    StopTimer(c.tmrEnvMv);
    if (moveInflow >= 0 || moveAbsorption >= 0)
      show.ClearEnvironmentBlocks();
    if (!Setup().IsTimeDriven) {
      processDecision();
      return;
    }
    CalCost(s.AmountInTank);
    RecordAmountChecked();
    Record("After Cost Calculation");
    RefreshStatusCaptions(/*all=*/false);
    StartTimer(c.Timer2, RoundToInt32(Setup().TimeBetweenEnvTries));
  });
}

// ---- Cost and bonus ----------------------------------------------------------------------

void CalCost(double &amount) {
  SimulationState &s = State();
  const ExperimentSetup &x = Setup();
  const GoalBand band{x.GoalLinePoisition, x.LowerBoundFromGoal, x.UpperBoundFromGoal};
  YearCost cost;
  if (x.IsBonusOnTimeGap) {
    double e = At(s.EnvInFlow, s.Trial, "EnvInFlow");
    double a = At(s.EnvOutFlow, s.Trial, "EnvOutFlow");
    // A submission at exactly midnight reads as "no submission yet"; only times of day are
    // held, so a gap across midnight counts as almost a whole day.
    const bool moved = e > 0 || a > 0;
    const bool submitted = s.submitTime != 0;
    if (moved && submitted)
      s.GapSeconds = std::abs(os::secondsOfDay(s.submitTime) - os::secondsOfDay(s.envMoveTime));
    cost = BonusOnTimeGap(moved, submitted, s.GapSeconds, x.deltaTmeBetweenEnvUsr, x.BonusAmount,
                          s.TotBonus);
  } else if (graphical()) {
    GoalBand scaled = band;
    scaled.goal = Divide(x.GoalLinePoisition, s.TankScale, "the goal");
    double stock = Divide(amount, s.TankScale, "the stock");
    cost = CostOutsideBand(stock, scaled, x.BonusAmount, s.TotBonus);
  } else {
    cost = BonusInsideBand(amount, band, x.BonusAmount, s.TotBonus);
  }
  s.CurrentBonus = cost.current;
  s.TotBonus = cost.total;
  Finite(s.CurrentBonus, "the cost of the year (CurrentBonus)");
  Finite(s.TotBonus, "the total cost (TotBonus)");
  show.ShowCosts(s.CurrentBonus, s.TotBonus);
}

// ---- The decision area -------------------------------------------------------------------

void txtDecision_KeyPress(forms::Control &box, int &keyAscii) {
  Guarded([&] {
    if (!graphical() && keyAscii == 46) {
      keyAscii = 0;
      return;
    }
    if (keyAscii == 24) {
      // A cancelled authentication leaves the key to the box as it came.
      if (AskExit() == ExitOutcome::Cancelled)
        return;
    }
    if (keyAscii < 46 || keyAscii > 57) {
      if (keyAscii != 8)
        keyAscii = 0;
      return;
    }
    if (box.text().empty() && keyAscii == '0') {
      keyAscii = 0;
      return;
    }
    if (box.text() == "0")
      box.setText("");
  });
}

void txtDecision_Change() {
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
    if (keyAscii != 24)
      return;
    keyAscii = 0;
    AskExit();
  });
}

void cmdCalc_Click() {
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
    for (forms::Control *t :
         {c.Timer1, c.tmrEnvDelay, c.tmrEnvMv, c.tmrUserDelay, c.tmrUserMv, c.Timer2})
      if (t->timerEnabled()) {
        due = t;
        break;
      }
    if (due) {
      if (due->onTimer)
        due->onTimer();
      else
        StopTimer(due);
      continue;
    }
    SimulationState &s = State();
    if (!c.cmdNextTrial->enabled || s.Trial >= x.MaxTrial)
      return;
    double fossil = 0, defor = 0;
    if (!recorded(s.Trial + 1, fossil, defor))
      return;
    c.txtUsrInflowVal->setText(ShortestText(fossil));
    c.txtUsrInflowValDefor->setText(ShortestText(defor));
    cmdNextTrial_Click();
  }
}

TimedReplayResult ReplayTimedRun(const std::vector<TimedSubmission> &submissions,
                                 const std::vector<int> &defer, const ReplayProgress &progress) {
  const ExperimentSetup &x = Setup();
  TimedReplayResult result;
  replayTimers.emplace(forms::VirtualTimers::Ties::FirstStarted,
                       forms::VirtualTimers::AfterFiring::Rest);
  forms::Control *const timers[] = {c.Timer1,       c.tmrEnvDelay, c.tmrEnvMv,
                                    c.tmrUserDelay, c.tmrUserMv,   c.Timer2};
  // Timers the window started while loading count from the start of the replay.
  for (forms::Control *t : timers)
    if (t->timerEnabled())
      replayTimers->start(*t, double(std::max(1, t->interval())));
  size_t next = 0;     // the next submission to repeat
  int passedSince = 0; // timer steps since that submission became due
  const long long bound = 64LL * (x.MaxTrial + 2) + 8LL * (long long)submissions.size();
  for (long long step = 0; step < bound && !stopped; ++step) {
    if (progress.diverged()) {
      result.divergedAt = progress.divergedAt();
      break;
    }
    const bool due = next < submissions.size() && State().EventID == submissions[next].before;
    if (!due && (progress.caughtUp() || progress.appended())) {
      result.caughtUp = progress.caughtUp();
      break;
    }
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
      result.placed.push_back(State().EventID);
      cmdNextTrial_Click();
      ++next;
      passedSince = 0;
      continue;
    }
    std::vector<forms::Control *> enabled;
    for (forms::Control *t : timers)
      if (t->timerEnabled())
        enabled.push_back(t);
    const auto nextDue = replayTimers->next(enabled);
    if (!nextDue)
      break; // nothing runs: the recorded rows cannot be reached
    forms::Control *const first = nextDue->timer;
    replayTimers->fire(*first);
    if (due)
      ++passedSince;
    if (first->onTimer)
      first->onTimer();
    else
      StopTimer(first);
  }
  // The window goes on live: each running timer keeps what was left of its interval.
  const forms::VirtualTimers handedOver = *std::exchange(replayTimers, std::nullopt);
  handedOver.forEachLeft([](forms::Control &timer, double leftMs) {
    timer.setTimerEnabled(false);
    timer.setInterval(int(std::min(std::max(1.0, leftMs), 2147483647.0)));
    timer.setTimerEnabled(true);
  });
  result.appended = progress.appended();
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
    if (s.Trial < x.MaxTrial) {
      s.startTime = os::TimeOfDay();
      if (!x.IsTimeDriven) {
        ++s.Trial;
        show.ShowYear(double(x.StartYear) + s.Trial);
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
      total = Finite(x.RetentionFactor * total, "the retained emissions (UserInFlowTotal)");
      At(s.UserOutFlow, s.Trial, "UserOutFlow") = OutflowBoxValue();
      s.IsEnvInFlow = s.IsEnvOutFlow = s.IsUserInFlow = s.IsUserOutFlow = false;
      Record("Submit Clicked");
      if (!x.IsTimeDriven) {
        // As many passes as a count r = 1, 2, ... while r <= EnvironmentDelay makes.
        if (x.EnvironmentDelay >= 1) {
          forms::WaitPasses(std::floor(x.EnvironmentDelay));
          if (stopped)
            return;
        }
        EnvironmentDecision();
      }
    }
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
    if (s.Trial >= x.MaxTrial) {
      services.EndExperiment();
      return;
    }
    RecordTrialSummaryChecked();
    s.EnvMoved = false;
    ++s.Trial;
    s.startTime = os::TimeOfDay();
    At(s.UserInFlow, s.Trial, "UserInFlow") = 0;
    At(s.UserInFlowDefor, s.Trial, "UserInFlowDefor") = 0;
    At(s.UserInFlowTotal, s.Trial, "UserInFlowTotal") = 0;
    At(s.UserOutFlow, s.Trial, "UserOutFlow") = 0;
    show.ShowYear(double(x.StartYear) + s.Trial);
    if (s.Trial == 1)
      c.cmdNextTrial->enabled = true;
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
    show.ClearUserBlocks();
    CalCost(s.AmountInTank);
    Record("After Cost Calculation");
    c.cmdNextTrial->enabled = true;
    c.cmdCalc->enabled = true;
    c.txtUsrInflowVal->enabled = true;
    c.txtUsrInflowValDefor->enabled = true;
    c.txtUsrOutflowVal->enabled = true;
    if (!x.IsTimeDriven || s.UserFlowPending) {
      c.txtUsrInflowVal->setText("0");
      c.txtUsrInflowValDefor->setText("0");
      c.txtUsrOutflowVal->setText("0");
    }
    s.IsEnvInFlow = s.IsEnvOutFlow = s.IsUserInFlow = s.IsUserOutFlow = false;
    RecordAmountChecked();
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
          show.ShowRanges(
              AllowedRanges(x.RetentionFactor * At(s.UserInFlow, i, "UserInFlow"),
                            x.RetentionFactor * At(s.UserInFlowDefor, i, "UserInFlowDefor"), x),
              NumberFormat::ThreeDecimals, NumberFormat::ThreeDecimals);
        // The formula line follows the stock in decision years too, so it never shows a stale
        // stock to the participant who is about to decide.
        SetAbsorptionDisplay();
        show.RepeatStatusInIndicators();
      }
    }
    if (!stopped && c.txtUsrInflowVal->form().loaded())
      FocusFossilBox();
  });
}
