// Resuming an interrupted run: the pipelines and decisions restored from the participant's
// rows, the replay of a resumed run, and whether its newest year was played to its end.
#include "database/Resume.h"

#include "database/Configuration.h"
#include "database/ParticipantRows.h"
#include "database/Participants.h"
#include "database/Records.h"
#include "database/Visit.h"
#include "database/modDatabase.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "engine/SimulationState.h"

#include <algorithm>
#include <utility>

using namespace participant;

namespace {

// A fresh run's initial pipeline: the initial content spread evenly over the years before the
// first decision arrives (all of it in year 1 when the delay is below 2). Entries beyond the
// array are dropped.
void seedPipeline(std::vector<double> &pipeline, int delay, double initial) {
  auto put = [&](int i, double v) {
    if (i >= 0 && i < int(pipeline.size()))
      pipeline[size_t(i)] = v;
  };
  put(0, 0);
  if (delay < 2) {
    put(1, initial);
    return;
  }
  for (int i = 1; i <= delay - 1; ++i)
    put(i, initial / (delay - 1));
}

// The delay a fresh run starts with: the delay scenario's first value, which the resume has
// overwritten in UserInflowTP/UserOutflowTP by the delay in force at the interruption.
int firstDelay(const std::vector<double> &values, int fallback) {
  return values.empty() ? fallback : RoundToInt16(values[0]);
}

// A run interrupted inside its first delay still has initial pipeline content to deliver in
// the years after `trial`. Those entries get what a fresh run seeds there, so the resumed run
// delivers what an uninterrupted one would; the years up to `trial` are past and stay as they
// are.
void restorePipelineRemainder(std::vector<double> &pipeline, int trial, int delay, double initial) {
  std::vector<double> fresh(pipeline.size(), 0.0);
  seedPipeline(fresh, delay, initial);
  for (size_t i = size_t(std::max(trial + 1, 0)); i < pipeline.size(); ++i)
    pipeline[i] = fresh[i];
}

void ensureSize(std::vector<double> &v, size_t size) {
  if (v.size() < size)
    v.resize(size, 0.0);
}

// Restores the decisions of year k. The retained total is recomputed the way the live
// submission computes it (RetentionFactor times the sum), since the engine delivers this entry
// into the stock: a resumed run must deliver what an uninterrupted one would.
void restoreInflow(int k) {
  SimulationState &st = State();
  auto trial = std::int16_t(k);
  st.UserInFlow[size_t(k)] = TrialUserInFlow(EventTable, trial);
  st.UserInFlowDefor[size_t(k)] = TrialUserInFlowDefor(EventTable, trial);
  st.UserInFlowTotal[size_t(k)] =
      Setup().RetentionFactor * (st.UserInFlowDefor[size_t(k)] + st.UserInFlow[size_t(k)]);
}

void restoreOutflow(int k) {
  State().UserOutFlow[size_t(k)] = TrialUserOutFlow(EventTable, std::int16_t(k));
}

// The earliest year whose decision a year after `trial` still delivers, following the delay
// scenario's switches from `delay`, the delay in force, on. A delay that lengthens delivers
// earlier decisions a second time, so these can lie before the years of the delay in force.
int earliestStillDelivered(int trial, int delay, std::int16_t segments,
                           const std::vector<std::int16_t> &schedule,
                           const std::vector<double> &values) {
  const int maxTrial = Setup().MaxTrial;
  int earliest = trial - delay + 1;
  for (int year = trial + 1; year <= maxTrial; ++year) {
    for (int seg = 0; seg < segments; ++seg)
      if (size_t(seg) < schedule.size() && size_t(seg) + 1 < values.size() &&
          year == schedule[size_t(seg)] && year != maxTrial)
        delay = RoundToInt16(values[size_t(seg) + 1]);
    earliest = std::min(earliest, year - delay + 1);
  }
  return earliest;
}

// Whether a positive delayed user flow was pending when the run stopped. The flag is not in
// the rows, but its history is: a user phase ("No User Effect" and the inflow and outflow rows
// after it) sets it when a delayed decision arrived, and in a time-driven run clears it when
// both delayed flows of the year were 0; a phase fed from the initial pipelines leaves it as
// it was. The newest phase that set or cleared it decides.
bool userFlowWasPending() {
  const char *const noUserEffect = "No User Effect";
  const char *const userInflow = "User Inflow";
  const char *const userOutflow = "User Outflow";
  Recordset rs =
      OpenTable(participantRows(EventTable, "eventType, Trial, UserInflowTP, UserOutflowTP",
                                " and eventType in (?, ?, ?)",
                                {Value(std::string(noUserEffect)), Value(std::string(userInflow)),
                                 Value(std::string(userOutflow))}),
                true, GettingLastTrial);
  bool pending = false;
  bool inflow = false;  // an inflow row of the phase met so far (newer than its start)
  bool outflow = false; // likewise an outflow row
  for (; !rs.Eof(); rs.MoveNext()) {
    auto field = [&](const char *column) { return FieldValue(rs, column, GettingLastTrial); };
    const std::string type = field("eventType").asText();
    if (type == userInflow) {
      inflow = true;
      continue;
    }
    if (type == userOutflow) {
      outflow = true;
      continue;
    }
    const long long trial = RoundToInt16(field("Trial").asDouble());
    const long long i = trial - (RoundToInt16(field("UserInflowTP").asDouble()) - 1);
    const long long j = trial - (RoundToInt16(field("UserOutflowTP").asDouble()) - 1);
    if ((i >= 1 && inflow) || (j >= 1 && outflow)) {
      pending = true;
      break;
    }
    if (i >= 1 && j >= 1 && Setup().IsTimeDriven)
      break;
    inflow = outflow = false;
  }
  rs.Close();
  CloseDatabase();
  return pending;
}

// The end of a user phase writes its "After Cost Calculation" row with the flags of the phase
// and clears them afterwards; the end of a time-driven environment phase, whose row follows the
// "Environment Effect" row, keeps them. A run stopped after the former goes on with the flags
// cleared, as the running program would have.
bool userPhaseEndedTheRun() {
  Recordset rs =
      OpenTable(participantRows(EventTable, "eventType", "", {}), true, GettingLastTrial);
  std::string newest, before;
  if (!rs.Eof()) {
    newest = FieldValue(rs, "eventType", GettingLastTrial).asText();
    rs.MoveNext();
    if (!rs.Eof())
      before = FieldValue(rs, "eventType", GettingLastTrial).asText();
  }
  rs.Close();
  CloseDatabase();
  return newest == "After Cost Calculation" && before != "Environment Effect";
}

} // namespace

void StartFreshRun() {
  SimulationState &st = State();
  st.Trial = 0;
  st.EventID = 0;
  st.IsUserInFlow = st.IsUserOutFlow = st.IsEnvInFlow = st.IsEnvOutFlow = false;
  st.UserFlowPending = false;
  st.CurrentBonus = 0;
  st.TotBonus = 0;
}

void SizePipelines() {
  const size_t size = size_t(Setup().MaxTrial) + 2;
  State().BackOrder.assign(size, 0.0);
  State().ForwardDischarge.assign(size, 0.0);
}

void RestoreLastDecisions() {
  SimulationState &st = State();
  const ExperimentSetup &s = Setup();
  const size_t size = size_t(std::max<int>(s.MaxTrial + 2, 2));
  ensureSize(st.BackOrder, size);
  ensureSize(st.ForwardDischarge, size);
  if (st.Trial == 0) {
    st.CurrentBonus = 0;
    st.TotBonus = 0;
    seedPipeline(st.BackOrder, st.UserInflowTP, s.InitialBackOrder);
    st.TotalBackOrder = s.InitialBackOrder;
    seedPipeline(st.ForwardDischarge, st.UserOutflowTP, s.InitialForwardDischarge);
    st.TotalForwardDischarge = s.InitialForwardDischarge;
  }
  st.TankId = 0;
  st.PipeUserIn = 0;
  st.PipeUserOut = 1;
  st.PipeEnvIn = 2;
  st.PipeEnvOut = 3;
  st.UserInFlow.assign(size, 0.0);
  st.UserInFlowDefor.assign(size, 0.0);
  st.UserInFlowTotal.assign(size, 0.0);
  st.UserOutFlow.assign(size, 0.0);
  if (st.Trial == 0)
    return;

  const int t = st.Trial;
  st.UserFlowPending = userFlowWasPending();
  if (userPhaseEndedTheRun())
    st.IsUserInFlow = st.IsUserOutFlow = st.IsEnvInFlow = st.IsEnvOutFlow = false;
  restorePipelineRemainder(st.BackOrder, t, firstDelay(s.inflowDelayValue, st.UserInflowTP),
                           s.InitialBackOrder);
  restorePipelineRemainder(st.ForwardDischarge, t,
                           firstDelay(s.outflowDelayValue, st.UserOutflowTP),
                           s.InitialForwardDischarge);
  const int inDelay = st.UserInflowTP;
  const int outDelay = st.UserOutflowTP;
  const int last = int(size) - 1;
  if (t - outDelay <= 0 || t - inDelay <= 0) {
    // Still inside a delay: every decision made so far is in a pipeline.
    for (int k = std::min(t, last); k >= 1; --k)
      restoreInflow(k);
    for (int k = std::min(t, last); k >= 1; --k)
      restoreOutflow(k);
    return;
  }
  // Only the years whose decisions are still in a pipeline, including those that a delay yet to
  // lengthen will deliver again.
  const int firstIn = earliestStillDelivered(t, inDelay, s.InflowSegmentCount, s.InflowSchedule,
                                             s.inflowDelayValue);
  const int firstOut = earliestStillDelivered(t, outDelay, s.OutflowSegmentCount, s.OutflowSchedule,
                                              s.outflowDelayValue);
  for (int k = std::max(firstIn, 1); k <= std::min(t, last); ++k)
    restoreInflow(k);
  for (int k = std::max(firstOut, 1); k <= std::min(t, last); ++k)
    restoreOutflow(k);
}

namespace {
bool replayPending = false;

// Whether the participant's rows are the history of one run that a replay can repeat: every
// year up to the newest has its submission recorded, and the events are numbered 1..n without
// a gap. Rows written under the earlier resume rule (which skipped the rest of a year) are not;
// such a run goes on from its newest row instead.
bool replayable() {
  const int t = State().Trial;
  Recordset rs = OpenTable(
      Source::query(
          "SELECT COUNT(*) AS n, MAX(EventID) AS last, (SELECT COUNT(DISTINCT Trial) "
          "FROM datExperimentTrials WHERE Subject=? and Version=? and "
          "eventType='Submit Clicked' and Trial BETWEEN 1 AND ?) AS years "
          "FROM datExperimentTrials WHERE Subject=? and Version=?",
          {Value(Subject()), Value(Version()), Value(t), Value(Subject()), Value(Version())}),
      true, GettingLastTrial);
  const long long n = FieldValue(rs, "n", GettingLastTrial).asInteger();
  const long long last = FieldValue(rs, "last", GettingLastTrial).asInteger();
  const long long years = FieldValue(rs, "years", GettingLastTrial).asInteger();
  rs.Close();
  CloseDatabase();
  // A time-driven year needs no submission: its years go on by the clock.
  return n == last && (Setup().IsTimeDriven || years == t);
}

// The state the login took over from the newest rows, for a replay that has to give up.
SimulationState takenOver;
} // namespace

void PrepareRunState(bool allowReplay) {
  ClearRecordedRows();
  replayPending = false;
  if (allowReplay)
    takenOver = State();
  else
    State() = takenOver;
  // A returning participant's rows can hold a submission of year 1 without any event row yet,
  // so the replay does not depend on a recorded trial.
  if (allowReplay && Visit().IsReturning && replayable()) {
    // A resumed run is played again from its first year on the decisions recorded, without
    // writing again what is recorded, and so goes on exactly where the program stopped: inside
    // a year too, with the stock, costs, pipelines and ranges the running program had.
    SkipRecordedRows();
    StartFreshRun();
    const ExperimentSetup &s = Setup();
    State().UserInflowTP = firstDelay(s.inflowDelayValue, State().UserInflowTP);
    State().UserOutflowTP = firstDelay(s.outflowDelayValue, State().UserOutflowTP);
    SizePipelines();
    replayPending = true;
  }
  if (Setup().graphicalMode)
    if (auto labels = ReadLabelLists(); !labels)
      ConfigurationError(labels.error());
  AllocateEnvironmentArrays();
  RestoreLastDecisions();
}

bool TakeReplayPending() {
  return std::exchange(replayPending, false);
}

namespace {
// Whether the participant's answers to the questionnaire are recorded: the run was played to
// its end, whatever its rows say.
bool questionnaireAnswered() {
  Recordset rs = OpenTable(
      Source::query("SELECT COUNT(*) AS n FROM datQuestionnaire WHERE Subject=? and Version=?",
                    {Value(Subject()), Value(Version())}),
      true, GettingLastTrial);
  const bool answered = FieldValue(rs, "n", GettingLastTrial).asInteger() > 0;
  rs.Close();
  CloseDatabase();
  return answered;
}

// Whether the last year of a time-driven run has nothing left to play: the environment has
// moved, each phase begun in the year (its own user phase, a submission's, the environment's)
// has ended with its cost, every click of the year has started its submission, and the year's
// summary row holds what the newest row holds (a user phase completes it after its cost).
bool lastYearOnTheClockEnded() {
  const std::vector<Value> who{Value(Subject()), Value(Version()), Value(int(State().Trial))};
  auto count = [](const char *type) {
    return std::string("SUM(CASE WHEN eventType='") + type + "' THEN 1 ELSE 0 END) AS ";
  };
  Recordset phases = OpenTable(
      Source::query("SELECT " + count("After Cost Calculation") + "costs, " +
                        count("No User Effect") + "users, " + count("Environment Effect") +
                        "moves, " + count("Submit Clicked") +
                        "submissions FROM datExperimentTrials WHERE Subject=? and Version=? and "
                        "Trial=?",
                    who),
      true, GettingLastTrial);
  auto number = [&](Recordset &rs, const char *column) {
    const Value v = FieldValue(rs, column, GettingLastTrial);
    return v.isNull() ? 0LL : v.asInteger();
  };
  const long long costs = number(phases, "costs"), users = number(phases, "users"),
                  moves = number(phases, "moves"), submissions = number(phases, "submissions");
  phases.Close();
  Recordset clicks =
      OpenTable(Source::query("SELECT COUNT(*) AS n FROM datUserTimesSummary WHERE Subject=? and "
                              "Version=? and Trial=?",
                              who),
                true, GettingLastTrial);
  const long long clicked = number(clicks, "n");
  clicks.Close();
  CloseDatabase();
  if (moves == 0 || costs < users + moves || clicked > submissions)
    return false;
  const char *const completed[] = {"AmountInTank",   "CurrentBonus",         "TotBonus",
                                   "UserInFlow",     "UserInFlowDefor",      "UserOutFlow",
                                   "TotalBackOrder", "TotalForwardDischarge"};
  std::string columns;
  for (const char *c : completed)
    columns += std::string(columns.empty() ? "" : ", ") + c;
  Recordset newest =
      OpenTable(participantRows(EventTable, columns, "", {}), true, GettingLastTrial);
  Recordset summary = OpenTable(
      Source::query("SELECT " + columns +
                        " FROM datTrialSummary WHERE Subject=? and Version=? and Trial=? ORDER "
                        "BY ID",
                    who),
      true, GettingLastTrial);
  bool same = !newest.Eof() && !summary.Eof();
  for (const char *c : completed) {
    if (!same)
      break;
    const Value a = FieldValue(newest, c, GettingLastTrial);
    const Value b = FieldValue(summary, c, GettingLastTrial);
    same = a.isNull() == b.isNull() && (a.isNull() || a.asDouble() == b.asDouble());
  }
  newest.Close();
  summary.Close();
  CloseDatabase();
  return same;
}
} // namespace

bool LastYearFinished() {
  if (State().Trial > 0 && questionnaireAnswered())
    return true;
  if (Setup().IsTimeDriven) {
    // Rows of the earlier resume rule go on at the next year. Otherwise a time-driven year has
    // ended once the timer that starts the next one has appended that year's summary row; the
    // last year, which no year follows, once its environment has moved and its cost is
    // recorded: the run has nothing left to play.
    if (State().Trial <= 0 || !Visit().IsReturning || !replayable())
      return true;
    if (State().Trial >= Setup().MaxTrial)
      return lastYearOnTheClockEnded();
    Recordset next = OpenTable(
        Source::query("SELECT COUNT(*) AS n FROM datTrialSummary WHERE Subject=? and Version=? "
                      "and Trial=?",
                      {Value(Subject()), Value(Version()), Value(int(State().Trial) + 1)}),
        true, GettingLastTrial);
    const bool started = FieldValue(next, "n", GettingLastTrial).asInteger() > 0;
    next.Close();
    CloseDatabase();
    return started;
  }
  if (State().Trial <= 0)
    return true;
  const std::vector<Value> who{Value(Subject()), Value(Version())};
  Recordset events =
      OpenTable(participantRows(EventTable, "eventType", "", {}), true, GettingLastTrial);
  const bool endsWithCost =
      !events.Eof() &&
      FieldValue(events, "eventType", GettingLastTrial).asText() == "After Cost Calculation";
  events.Close();
  CloseDatabase();
  if (!endsWithCost)
    return false;
  // The year's last write completes its summary row with the cost.
  Recordset summary = OpenTable(
      Source::query("SELECT CurrentBonus FROM datTrialSummary WHERE Subject=? and Version=? and "
                    "Trial=? ORDER BY ID",
                    {Value(Subject()), Value(Version()), Value(int(State().Trial))}),
      true, GettingLastTrial);
  const bool completed =
      summary.Eof() || !FieldValue(summary, "CurrentBonus", GettingLastTrial).isNull();
  summary.Close();
  CloseDatabase();
  return completed;
}
