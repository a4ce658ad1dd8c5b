// Loading the configuration of the chosen version into the shared ExperimentSetup.
#include "Configuration.h"

#include "ExperimentSetup.h"
#include "Numbers.h"
#include "SimulationState.h"
#include "forms/Ui.h"
#include "modDatabase.h"
#include "support/Utf8.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <variant>

namespace {

const char *const LoadingSetup = "Loading configuration setup";

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

bool sameIgnoringCase(const std::string &a, const std::string &b) {
  return utf8::sameIgnoringCase(a, b);
}


std::string where(const std::string &table) {
  return "Version " + quoted(Version()) + ", table " + table;
}

// Reads the columns of one row, stopping the program at a missing column or a Null number.
class RowReader {
public:
  RowReader(const Recordset &rs, std::string table) : rs_(rs), table_(std::move(table)) {}

  Value raw(const std::string &column) const {
    auto v = rs_.Field(column);
    if (!v)
      ConfigurationError(where(table_) + ": the column " + column + " is missing (" +
                         v.error().message + ").");
    return v.value();
  }
  double number(const std::string &column) const {
    Value v = raw(column);
    if (v.isNull())
      ConfigurationError(where(table_) + ": the column " + column +
                         " is empty; it must hold a number.");
    double d = 0;
    // Text that is not wholly a number would read as 0 or as its first digits ("fast",
    // "fifty", "7.5 dollars") and run a condition nobody configured.
    if (v.isText() && !StrictNumber(v.asText(), d))
      ConfigurationError(holds(column, v) + ", which is not a number.");
    d = v.isText() ? d : v.asDouble();
    if (!std::isfinite(d))
      ConfigurationError(holds(column, v) + ", which is not a finite number.");
    return d;
  }
  // A number that must be at least `least` (delays, timer intervals, counted waits) and at
  // most `most`.
  double number(const std::string &column, double least, double most = HUGE_VAL) const {
    double d = number(column);
    if (d < least)
      ConfigurationError(holds(column, raw(column)) + "; it must be " + ShortestText(least) +
                         " or more.");
    if (d > most)
      ConfigurationError(holds(column, raw(column)) + "; it must be " + ShortestText(most) +
                         " or less.");
    return d;
  }
  std::int16_t int16(const std::string &column) const {
    double d = RoundHalfEven(number(column));
    if (d < INT16_MIN || d > INT16_MAX)
      ConfigurationError(where(table_) + ": the column " + column + " holds " + ShortestText(d) +
                         ", outside the whole numbers from -32768 to 32767.");
    return std::int16_t(d);
  }
  std::int32_t int32(const std::string &column, double least = INT32_MIN) const {
    double d = RoundHalfEven(number(column, least));
    if (d < INT32_MIN || d > INT32_MAX)
      ConfigurationError(where(table_) + ": the column " + column + " holds " + ShortestText(d) +
                         ", outside the 32-bit whole numbers.");
    return std::int32_t(d);
  }
  // Yes/No: a number (not 0 is true), the text true or false, or empty (false).
  bool flag(const std::string &column) const {
    Value v = raw(column);
    if (!v.isText())
      return v.asFlag();
    double d = 0;
    const std::string text = v.asText();
    if (StrictNumber(text, d))
      return d != 0;
    if (!v.asFlag() && !sameIgnoringCase(text, "false"))
      ConfigurationError(holds(column, v) + ", which is neither a number nor true or false.");
    return v.asFlag();
  }
  std::string text(const std::string &column) const {
    Value v = raw(column);
    return v.isNull() ? std::string() : v.asText();
  }

private:
  // "Version "A", table tblSetup: the column X holds "fast"": the value as stored.
  std::string holds(const std::string &column, const Value &v) const {
    return where(table_) + ": the column " + column + " holds " +
           (v.isText() ? quoted(v.asText()) : v.asText());
  }

  const Recordset &rs_;
  std::string table_;
};

void requireRange(const std::string &column, double value, double lo, double hi) {
  if (value < lo || value > hi)
    ConfigurationError(where("tblSetup") + ": the column " + column + " holds " +
                       ShortestText(value) + "; it must lie between " + ShortestText(lo) +
                       " and " + ShortestText(hi) + ".");
}

// The limits the run relies on: the arrays indexed by the trial, the divisions of the graphs and
// the controls of the window.
void checkSetup() {
  const ExperimentSetup &s = Setup();
  requireRange("MaxTrial", s.MaxTrial, 1, 30000);
  requireRange("NumSegments", s.NumSegments, 1, INT16_MAX);
  requireRange("ScaleXMarks", s.ScaleXMarks, 1, 7);
  requireRange("TimePeriodForEnvMvt", s.TimePeriodForEnvMvt, 1, INT16_MAX);
  requireRange("numAmtMarks", s.numAmtMarks, 1, 10);
  requireRange("numEmmMarks", s.numEmmMarks, 1, 10);
  requireRange("numAbsMarks", s.numAbsMarks, 1, 10);
  if (s.graphicalMode)
    requireRange("numMarks", s.numMarks, 1, 10);
  if (int(s.MaxNumberOfAScenarioType) + 1 < s.MaxTrial)
    ConfigurationError(where("tblSetup") + ": the column MaxNumberOfAScenarioType holds " +
                       std::to_string(s.MaxNumberOfAScenarioType) +
                       "; it must be at least MaxTrial - 1 (" + std::to_string(s.MaxTrial - 1) +
                       "), since the environment's yearly values are kept for every year.");
}

Source labelQuery(const std::string &table, const std::string &order) {
  return Source::query("Select LabelName from " + table + " where version=? order by LabelNumber" +
                           order,
                       {Value(Version())});
}

// The list loaders read exactly `count` labels in LabelNumber order.
void loadList(const std::string &table, std::int16_t count, std::vector<std::string> &list) {
  list.assign(size_t(std::max<int>(count, 0)), std::string());
  Recordset rs = OpenTable(labelQuery(table, ""), true, LoadingSetup);
  if (rs.RecordCount() < count) {
    int found = rs.RecordCount();
    rs.Close();
    CloseDatabase();
    ConfigurationError(where(table) + ": " + std::to_string(found) +
                       " label rows, but the configuration counts " + std::to_string(count) + ".");
  }
  if (!rs.Eof()) {
    rs.MoveFirst();
    RowReader row(rs, table);
    for (int i = 0; i < count; ++i) {
      list[i] = row.text("LabelName");
      rs.MoveNext();
    }
    rs.Close();
  }
  CloseDatabase();
}

// The value loaders use the first row of the table sorted one way; without rows the value stays.
bool firstLabelValue(const std::string &table, const std::string &order, double &out) {
  Recordset rs = OpenTable(labelQuery(table, order), true, LoadingSetup);
  bool found = !rs.Eof();
  if (found) {
    rs.MoveFirst();
    out = NumericValue(RowReader(rs, table).text("LabelName"));
  }
  rs.Close();
  CloseDatabase();
  return found;
}

double labelStep(const std::vector<std::string> &list, const std::string &table) {
  if (list.size() < 2)
    ConfigurationError(where(table) + ": at least two labels are needed to derive the scale's "
                                      "step, but the configuration counts " +
                       std::to_string(list.size()) + ".");
  return NumericValue(list[1]) - NumericValue(list[0]);
}

} // namespace

VisitValues &Visit() {
  static VisitValues visit;
  return visit;
}

void ConfigurationError(const std::string &message) {
  forms::MsgBox(message + "\r\n\r\nThe program ends now; nothing has been recorded.",
                forms::Buttons::OK, "Configuration error", forms::Icon::Critical);
  forms::EndProgram(2);
}

void LoadVersions(forms::Control &cboVersion) {
  Recordset rs = OpenTable(Source::query("select Version from tblSetup order by version"), true,
                           "Loading versions");
  for (; !rs.Eof(); rs.MoveNext())
    cboVersion.addItem(FieldValue(rs, "Version", "Loading versions").asText());
  rs.Close();
  CloseDatabase();
  if (!cboVersion.items.empty())
    cboVersion.setListIndex(0);
}

void LoadSetup() {
  Recordset rs = OpenTable(Source::query("Select * from tblSetup where version=?", {Value(Version())}),
                           true, LoadingSetup);
  if (rs.Eof()) {
    rs.Close();
    CloseDatabase();
    ConfigurationError(where("tblSetup") + ": there is no row for this version.");
  }
  rs.MoveFirst();
  RowReader row(rs, "tblSetup");
  ExperimentSetup &s = Setup();
  s.MaxTrial = row.int32("MaxTrial");
  s.BaseMoney = row.number("BaseMoney");
  s.numMarks = row.int16("numMarks");
  s.CostCutValue = row.number("CostCutValue");
  s.numAbsMarks = row.int16("numAbsMarks");
  s.numAmtMarks = row.int16("numAmtMarks");
  s.numEmmMarks = row.int16("numEmmMarks");
  s.InitialFossilEmissions = row.number("InitialFossilEmissions");
  s.InitialLandUseEmissions = row.number("InitialLandUseEmissions");
  s.PercentDownFossilEmissions = row.number("PercentDownFossilEmissions");
  s.PercentUpFossilEmissions = row.number("PercentUpFossilEmissions");
  s.PercentDownLandUseEmissions = row.number("PercentDownLandUseEmissions");
  s.PercentUpLandUseEmissions = row.number("PercentUpLandUseEmissions");
  s.InitialAmountInTank = row.number("InitialAmountInTank");
  s.GoalLinePoisition = row.number("GoalLinePoisition");
  s.InitialBackOrder = row.number("InitialBackOrder");
  s.InitialForwardDischarge = row.number("InitialForwardDischarge");
  s.simTimeForTP = row.number("simTimeForTP");
  s.ScenarioUsed = row.int16("ScenarioUsed");
  s.DelayScenario = row.int16("DelayScenario");
  s.AfterEveryNTrials = 1;
  s.AbsorptionRate = row.number("AbsorptionRate");
  s.RetentionFactor = row.number("RetentionFactor");
  s.TimePeriodForEnvMvt = row.int16("TimePeriodForEnvMvt");
  s.StartYear = row.int16("StartYear");
  s.PreIndustryLevel = row.number("PreIndustryLevel");
  s.EnvironmentDelay = row.number("EnvironmentDelay", 0);
  s.NumSegments = row.int16("NumSegments");
  s.ScaleXMarks = row.int16("ScaleXMarks");
  s.BonusAmount = row.number("BonusAmount");
  s.YUnits = row.text("YUnits");
  s.graphicalMode = row.flag("graphicalMode");
  s.userDelay = row.int32("userDelay", 0);
  s.envDelay = row.int32("envDelay", 0);
  s.RHEIGHT = row.number("RHEIGHT");
  s.RWIDTH = row.number("RWIDTH");
  s.UpperBoundFromGoal = row.number("UpperBoundFromGoal");
  s.LowerBoundFromGoal = row.number("LowerBoundFromGoal");
  s.ExperimentTimeForInstructions = row.int32("ExperimentTimeForInstructions", 0);
  s.MaxNumberOfAScenarioType = row.int16("MaxNumberOfAScenarioType");
  s.IsTimeDriven = row.flag("IsTimeDriven");
  s.IsBonusOnTimeGap = row.flag("IsBonusOnTimeGap");
  s.ShowBackOrder = row.flag("ShowBackOrder");
  s.ShowDischargeOrder = row.flag("ShowDischargeOrder");
  s.ShowTimePeriods = row.flag("ShowTimePeriods");
  s.deltaTmeBetweenEnvUsr = row.number("deltaTmeBetweenEnvUsr", 0);
  s.TimeBetweenEnvTries = row.number("TimeBetweenEnvTries", 0, INT32_MAX);
  s.UsrMv = row.int32("UsrMv", 0);
  s.EnvMv = row.int32("EnvMv", 0);
  rs.Close();
  CloseDatabase();
  checkSetup();
}

void LoadDelayScenario() {
  ExperimentSetup &s = Setup();
  Recordset rs = OpenTable(
      Source::query("Select * from tblDelayScenarios where DelayScenario=? order by ID",
                    {Value(int(s.DelayScenario))}),
      true, LoadingSetup);
  if (rs.Eof()) {
    rs.Close();
    CloseDatabase();
    ConfigurationError("Version " + quoted(Version()) + ", table tblDelayScenarios: there are "
                       "no rows for the delay scenario " + std::to_string(s.DelayScenario) +
                       " that tblSetup.DelayScenario names.");
  }
  rs.MoveLast();
  int count = rs.RecordCount();
  if (count > s.MaxNumberOfAScenarioType + 1) {
    rs.Close();
    CloseDatabase();
    ConfigurationError("Version " + quoted(Version()) + ", table tblDelayScenarios: the delay "
                       "scenario " + std::to_string(s.DelayScenario) + " has " +
                       std::to_string(count) + " rows, more than the schedule holds "
                       "(tblSetup.MaxNumberOfAScenarioType + 1 = " +
                       std::to_string(s.MaxNumberOfAScenarioType + 1) + ").");
  }
  s.InflowSegmentCount = std::int16_t(count);
  s.OutflowSegmentCount = std::int16_t(count);
  s.inflowDelayValue.assign(count + 1, 0.0);
  s.inflowDelayLength.assign(count + 1, 0.0);
  s.outflowDelayValue.assign(count + 1, 0.0);
  s.outflowDelayLength.assign(count + 1, 0.0);
  rs.MoveFirst();
  RowReader row(rs, "tblDelayScenarios");
  for (int i = 0; !rs.Eof(); ++i, rs.MoveNext()) {
    // A delay below one year would deliver a decision before it is made, or never.
    s.inflowDelayValue[i] = row.number("inflowDelayValue", 1, INT16_MAX);
    s.inflowDelayLength[i] = row.number("inflowDelayLength", 0, INT16_MAX);
    s.outflowDelayValue[i] = row.number("outflowDelayValue", 1, INT16_MAX);
    s.outflowDelayLength[i] = row.number("outflowDelayLength", 0, INT16_MAX);
  }
  rs.Close();
  CloseDatabase();
  State().UserInflowTP = RoundToInt16(s.inflowDelayValue[0]);
  State().UserOutflowTP = RoundToInt16(s.outflowDelayValue[0]);
}

void BuildDelaySchedule() {
  ExperimentSetup &s = Setup();
  size_t size = size_t(std::max<int>(s.MaxNumberOfAScenarioType + 1, 1));
  s.InflowSchedule.assign(size, 0);
  s.OutflowSchedule.assign(size, 0);
  if (s.InflowSegmentCount < 1)
    return;
  s.InflowSchedule[0] = RoundToInt16(s.inflowDelayLength[0]);
  s.OutflowSchedule[0] = RoundToInt16(s.outflowDelayLength[0]);
  for (int i = 1; i < s.InflowSegmentCount; ++i)
    s.InflowSchedule[i] = RoundToInt16(s.InflowSchedule[i - 1] + s.inflowDelayLength[i]);
  for (int i = 1; i < s.OutflowSegmentCount; ++i)
    s.OutflowSchedule[i] = RoundToInt16(s.OutflowSchedule[i - 1] + s.outflowDelayLength[i]);
}

void LoadVersionConfiguration() {
  LoadSetup();
  LoadDelayScenario();
  BuildDelaySchedule();
}

void LoadTankLabels() { loadList("tblLabels", Setup().numMarks, Setup().TankLabels); }
void LoadAmountLabels() { loadList("tblAmtLabels", Setup().numAmtMarks, Setup().AmountLabels); }
void LoadEmissionLabels() {
  loadList("tblEmmLabels", Setup().numEmmMarks, Setup().EmissionLabels);
}
void LoadAbsorptionLabels() {
  loadList("tblAbsLabels", Setup().numAbsMarks, Setup().AbsorptionLabels);
}

void LoadTankTopValue() { firstLabelValue("tblLabels", " Desc", Setup().TankTopValue); }

void LoadTankBottomValue() {
  double first = 0;
  if (firstLabelValue("tblLabels", " Asc", first))
    Setup().TankBottomValue = first - labelStep(Setup().TankLabels, "tblLabels");
}

void LoadAbsorptionAxisTop() {
  double v = 0;
  if (firstLabelValue("tblAbsLabels", " Desc", v))
    Setup().AbsorptionAxisTop = RoundToInt16(v);
}

void LoadEmissionAxisTop() {
  double v = 0;
  if (firstLabelValue("tblEmmLabels", " Desc", v))
    Setup().EmissionAxisTop = RoundToInt16(v);
}

void LoadAmountAxisTop() {
  double v = 0;
  if (firstLabelValue("tblAmtLabels", " Desc", v))
    Setup().AmountAxisTop = RoundToInt16(v);
}

void LoadAmountAxisBottom() {
  double first = 0;
  if (firstLabelValue("tblAmtLabels", " Asc", first))
    Setup().AmountAxisBottom =
        RoundToInt16(first - labelStep(Setup().AmountLabels, "tblAmtLabels"));
}

void LoadLabelLists() {
  LoadTankLabels();
  LoadAmountLabels();
  LoadEmissionLabels();
  LoadAbsorptionLabels();
  LoadTankTopValue();
  LoadTankBottomValue();
  LoadAbsorptionAxisTop();
  LoadEmissionAxisTop();
  LoadAmountAxisTop();
  LoadAmountAxisBottom();
}
