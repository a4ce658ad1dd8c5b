// The run's records: event rows, yearly summary rows and submission timing rows.
#include "Records.h"

#include "ExperimentSetup.h"
#include "Numbers.h"
#include "SimulationState.h"
#include "Visit.h"
#include "forms/Ui.h"
#include "modDatabase.h"
#include "os/Clock.h"
#include "os/Formats.h"

#include <cstdint>

namespace {

const char *const RecordingData = "Recording data";
const char *const RecordingAmount = "Recording Amount";

void Set(Recordset &rs, const std::string &column, const Value &value, const std::string &context) {
  RequireStep(rs, [&] { return rs.SetField(column, value); }, context);
}

// Yes/No columns: a true flag is written as 1, a false one keeps the column's default.
void SetFlag(Recordset &rs, const std::string &column, bool on, const std::string &context) {
  if (on)
    Set(rs, column, Value(1), context);
}

double entry(const std::vector<double> &v, long long i) {
  return i >= 0 && i < (long long)v.size() ? v[size_t(i)] : 0.0;
}

double stockInUnits() {
  const SimulationState &s = State();
  return Setup().graphicalMode ? s.AmountInTank / s.TankScale : s.AmountInTank;
}

double goalInUnits() {
  return Setup().graphicalMode ? Setup().GoalLinePoisition / State().TankScale
                               : Setup().GoalLinePoisition;
}

// The absorption of the stock at this moment, which the rows carry instead of the array entry.
double absorptionNow() {
  return (State().AmountInTank / State().TankScale - Setup().PreIndustryLevel) *
         Setup().AbsorptionRate;
}

std::string today() { return os::dateColumnText(os::clock().now()); }

// The rows of a resumed run that its replay must not write again.
struct Recorded {
  std::int64_t lastEventId = 0;
  int summaries = 0;
  int timings = 0;
} recorded;

double firstNumber(const Source &source, const char *column, bool &found) {
  Recordset rs = OpenTable(source, /*readOnly=*/true, "Getting last trial");
  found = !rs.Eof();
  double out = found ? FieldValue(rs, column, "Getting last trial").asDouble() : 0;
  rs.Close();
  CloseDatabase();
  return out;
}

} // namespace

void SkipRecordedRows() {
  const std::vector<Value> who{Value(Subject()), Value(Version())};
  bool found = false;
  recorded.lastEventId = std::int64_t(firstNumber(
      Source::query("SELECT MAX(EventID) AS n FROM datExperimentTrials WHERE Subject=? and "
                    "Version=?",
                    who),
      "n", found));
  recorded.summaries = int(firstNumber(
      Source::query("SELECT COUNT(*) AS n FROM datTrialSummary WHERE Subject=? and Version=?", who),
      "n", found));
  recorded.timings = int(firstNumber(
      Source::query("SELECT COUNT(*) AS n FROM datUserTimesSummary WHERE Subject=? and Version=?",
                    who),
      "n", found));
}

void ClearRecordedRows() { recorded = Recorded{}; }

bool RecordedDecision(int trial, double &fossil, double &deforestation) {
  const std::vector<Value> key{Value(Subject()), Value(Version()), Value(trial)};
  for (const char *sql :
       {"SELECT UserInFlow, UserInFlowDefor FROM datExperimentTrials WHERE Subject=? and "
        "Version=? and Trial=? and eventType='Submit Clicked' ORDER BY EventID",
        "SELECT UserInFlow, UserInFlowDefor FROM datTrialSummary WHERE Subject=? and Version=? "
        "and Trial=? ORDER BY ID"}) {
    Recordset rs = OpenTable(Source::query(sql, key), /*readOnly=*/true, "Getting last trial");
    bool found = !rs.Eof();
    if (found) {
      fossil = FieldValue(rs, "UserInFlow", "Getting last trial").asDouble();
      deforestation = FieldValue(rs, "UserInFlowDefor", "Getting last trial").asDouble();
    }
    rs.Close();
    CloseDatabase();
    if (found)
      return true;
  }
  return false;
}

void RecordEvent(const std::string &eventType) {
  const ExperimentSetup &x = Setup();
  const SimulationState &s = State();
  const std::int64_t t = s.Trial;
  if (recorded.lastEventId > 0 && s.EventID <= recorded.lastEventId)
    return; // written before the program stopped; the replay passes it
  Recordset rs = OpenTable(Source::table("datExperimentTrials"), /*readOnly=*/false, RecordingData);
  RequireStep(rs, [&] { return rs.AddNew(); }, RecordingData);
  auto set = [&](const char *column, const Value &v) { Set(rs, column, v, RecordingData); };
  set("Subject", Subject());
  set("Version", Version());
  set("eventType", eventType);
  set("EventID", std::int64_t(s.EventID));
  set("Trial", t);
  // One reading of the clock, so that a row written at midnight never pairs one day's date
  // with the next day's time.
  const os::DateTime now = os::clock().now();
  set("Date", os::dateColumnText(now));
  set("Time", os::timeColumnText(now));
  set("UserInFlowDefor", entry(s.UserInFlowDefor, t));
  set("UserInFlowTotal", entry(s.UserInFlowTotal, t) / x.RetentionFactor);
  set("UserInFlow", entry(s.UserInFlow, t));
  set("UserOutFlow", entry(s.UserOutFlow, t));
  set("EnvInFlow", entry(s.EnvInFlow, t));
  set("EnvOutFlow", absorptionNow());
  set("BackOrder", entry(s.BackOrder, t));
  set("ForwardDischarge", entry(s.ForwardDischarge, t));
  set("TotalBackOrder", s.TotalBackOrder);
  set("TotalForwardDischarge", s.TotalForwardDischarge);
  set("AmountInTank", stockInUnits());
  set("GoalAmount", goalInUnits());
  set("SimulationTime", x.simTimeForTP);
  set("BaseMoney", x.BaseMoney);
  set("UserInflowTP", int(s.UserInflowTP));
  set("UserOutflowTP", int(s.UserOutflowTP));
  set("AfterEveryNTrials", int(x.AfterEveryNTrials));
  SetFlag(rs, "IsUserInFlow", s.IsUserInFlow, RecordingData);
  SetFlag(rs, "IsUserOutFlow", s.IsUserOutFlow, RecordingData);
  SetFlag(rs, "IsEnvInFlow", s.IsEnvInFlow, RecordingData);
  SetFlag(rs, "IsEnvOutFlow", s.IsEnvOutFlow, RecordingData);
  SetFlag(rs, "graphicalMode", x.graphicalMode, RecordingData);
  set("BonusAmount", x.BonusAmount);
  set("CurrentBonus", s.CurrentBonus);
  set("TotBonus", s.TotBonus);
  set("LowerBoundFromGoal", x.LowerBoundFromGoal);
  set("UpperBoundFromGoal", x.UpperBoundFromGoal);
  set("ExperimentTimeForInstructions", std::int64_t(x.ExperimentTimeForInstructions));
  set("MaxNumberOfAScenarioType", int(x.MaxNumberOfAScenarioType));
  SetFlag(rs, "IsTimeDriven", x.IsTimeDriven, RecordingData);
  SetFlag(rs, "IsBonusOnTimeGap", x.IsBonusOnTimeGap, RecordingData);
  set("TimeBetweenEnvTries", x.TimeBetweenEnvTries);
  set("deltaTmeBetweenEnvUsr", x.deltaTmeBetweenEnvUsr);
  UpdateRecord(rs, RecordingData);
  rs.Close();
  CloseDatabase();
}

void RecordTrialSummary(const DecisionBoxTexts &boxes) {
  const ExperimentSetup &x = Setup();
  SimulationState &s = State();
  const long long next = (long long)s.Trial + 1;
  if (recorded.summaries > 0) {
    --recorded.summaries;
    s.startTime = 0;
    s.endTime = 0;
    return;
  }
  auto shown = [&](const std::string &box, const std::vector<double> &v) {
    return box.empty() ? Value(0) : Value(entry(v, next));
  };
  Recordset rs = OpenTable(Source::table("datTrialSummary"), /*readOnly=*/false, RecordingData);
  RequireStep(rs, [&] { return rs.AddNew(); }, RecordingData);
  auto set = [&](const char *column, const Value &v) { Set(rs, column, v, RecordingData); };
  set("Subject", Subject());
  set("Version", Version());
  set("Trial", std::int64_t(next));
  set("Date", today());
  set("startTime", os::timeColumnText(s.startTime));
  set("endTime", os::timeColumnText(s.endTime));
  set("UserInFlowDefor", shown(boxes.txtUsrInflowValDefor, s.UserInFlowDefor));
  set("UserInFlowTotal", shown(boxes.txtTotEmmVal, s.UserInFlowTotal));
  set("UserInFlow", shown(boxes.txtUsrInflowVal, s.UserInFlow));
  set("UserOutFlow", shown(boxes.txtUsrOutflowVal, s.UserOutFlow));
  set("EnvInFlow", entry(s.EnvInFlow, next));
  set("EnvOutFlow", absorptionNow());
  set("AmountInTank", stockInUnits());
  set("GoalAmount", goalInUnits());
  set("SimulationTime", x.simTimeForTP);
  set("BaseMoney", x.BaseMoney);
  set("UserInflowTP", int(s.UserInflowTP));
  set("UserOutflowTP", int(s.UserOutflowTP));
  SetFlag(rs, "graphicalMode", x.graphicalMode, RecordingData);
  set("TotBonus", s.TotBonus);
  set("LowerBoundFromGoal", x.LowerBoundFromGoal);
  set("UpperBoundFromGoal", x.UpperBoundFromGoal);
  set("AbsorptionRate", x.AbsorptionRate);
  set("RetentionFactor", x.RetentionFactor);
  set("TimePeriodForEnvMvt", int(x.TimePeriodForEnvMvt));
  set("StartYear", int(x.StartYear));
  set("PreIndustryLevel", x.PreIndustryLevel);
  double fossFrom = NumericValue(boxes.txtEmmFossFromVal);
  double fossTo = NumericValue(boxes.txtEmmFossToVal);
  double deforFrom = NumericValue(boxes.txtEmmDeforFromVal);
  double deforTo = NumericValue(boxes.txtEmmDeforToVal);
  set("UserInflowFrom", fossFrom);
  set("UserInflowTo", fossTo);
  set("UserInflowDeforFrom", deforFrom);
  set("UserInflowDeforTo", deforTo);
  set("UserInflowTotalFrom", fossFrom + deforFrom);
  set("UserInflowTotalTo", fossTo + deforTo);
  UpdateRecord(rs, RecordingData);
  rs.Close();
  CloseDatabase();
  s.startTime = 0;
  s.endTime = 0;
}

void RecordAmount() {
  const ExperimentSetup &x = Setup();
  const SimulationState &s = State();
  const std::int64_t t = s.Trial;
  Recordset rs = OpenTable(
      Source::query("select * from datTrialSummary where Version=? and Subject=? and Trial=?",
                    {Value(Version()), Value(Subject()), Value(t)}),
      /*readOnly=*/false, RecordingAmount);
  auto set = [&](const char *column, const Value &v) { Set(rs, column, v, RecordingAmount); };
  if (rs.Eof()) {
    // The year's row is missing (a damaged table): the outcome of the year is kept in a row of
    // its own rather than lost.
    RequireStep(rs, [&] { return rs.AddNew(); }, RecordingAmount);
    set("Subject", Subject());
    set("Version", Version());
    set("Trial", t);
    set("Date", today());
  } else {
    rs.MoveFirst();
    RequireStep(rs, [&] { return rs.Edit(); }, RecordingAmount);
  }
  set("AmountInTank", stockInUnits());
  set("CurrentBonus", s.CurrentBonus);
  set("TotBonus", s.TotBonus);
  if (x.IsTimeDriven) {
    set("UserInFlowDefor", entry(s.UserInFlowDefor, t));
    set("UserInFlowTotal", entry(s.UserInFlowTotal, t));
    set("UserInFlow", entry(s.UserInFlow, t));
    set("UserOutFlow", entry(s.UserOutFlow, t));
  }
  set("BackOrder", entry(s.BackOrder, t));
  set("ForwardDischarge", entry(s.ForwardDischarge, t));
  set("TotalBackOrder", s.TotalBackOrder);
  set("TotalForwardDischarge", s.TotalForwardDischarge);
  UpdateRecord(rs, RecordingAmount);
  rs.Close();
  CloseDatabase();
}

void RecordUserTimes() {
  const SimulationState &s = State();
  if (recorded.timings > 0) {
    --recorded.timings;
    return;
  }
  Recordset rs = OpenTable(Source::table("datUserTimesSummary"), /*readOnly=*/false, RecordingData);
  RequireStep(rs, [&] { return rs.AddNew(); }, RecordingData);
  auto set = [&](const char *column, const Value &v) { Set(rs, column, v, RecordingData); };
  set("Subject", Subject());
  set("Version", Version());
  set("Trial", std::int64_t(s.Trial));
  set("Date", today());
  set("SubmitClickTime", os::timeColumnText(Setup().IsTimeDriven ? s.submitTime : s.endTime));
  UpdateRecord(rs, RecordingData);
  rs.Close();
  CloseDatabase();
}
