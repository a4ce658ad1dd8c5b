// Loading the configuration of the chosen version into the shared ExperimentSetup, and checking
// a version's configuration by the same rules for the researchers' tool.
#include "database/Configuration.h"

#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "engine/SimulationState.h"
#include "platform/forms/Ui.h"
#include "database/modDatabase.h"
#include "platform/support/Number.h"
#include "platform/support/Utf8.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <variant>

namespace {

const char *const LoadingSetup = "Loading configuration setup";

std::string quoted(const std::string &s) {
  return "\"" + s + "\"";
}

bool sameIgnoringCase(const std::string &a, const std::string &b) {
  return utf8::sameIgnoringCase(a, b);
}

// Where a problem goes. The loaders keep the first as their configuration error; the checker
// collects them all. When `report` returns, reading goes on with 0, false or the empty text in
// place of the faulty value, so that one broken column hides no later one.
// Each problem names its column (empty for a problem of the whole table).
using Report = std::function<void(const std::string &column, const std::string &message)>;

// The loaders' reaction: the first problem, as the configuration error the loader returns.
class FirstProblem {
public:
  FirstProblem() = default;
  FirstProblem(const FirstProblem &) = delete; // `report` refers to this one
  FirstProblem &operator=(const FirstProblem &) = delete;
  const Report report = [this](const std::string &, const std::string &message) {
    if (!error_)
      error_ = support::Error::configuration(message);
  };
  support::Status status() const {
    if (error_)
      return *error_;
    return support::success();
  }

private:
  std::optional<support::Error> error_;
};

// The end of a program run whose configuration cannot be used.
void endOnConfigurationError(const support::Status &status) {
  if (!status)
    ConfigurationError(status.error());
}

// A version's table, as every message names it.
struct Place {
  std::string version;
  std::string table;
  std::string row = {}; // which row, where the table has several for the version; may be empty
  std::string where() const {
    return "Version " + quoted(version) + ", table " + table + (row.empty() ? "" : ", " + row);
  }
};

// The value as stored: texts in quotes, numbers as written.
std::string stored(const Value &v) {
  if (v.isNull())
    return "nothing (Null)";
  return v.isText() ? quoted(v.asText()) : v.asText();
}

// What the run can play, column by column: the one place that bounds a configured number, read
// alike by the program's loader and the researchers' check. Within these bounds every allowed
// range runs from its lower to its upper limit (emissions and percentages are not negative and
// nothing goes below 0 %), the stock stays finite over the run (the environment takes at most the
// whole excess in a year), and every wait ends within minutes, so no participant is left facing
// a decision that no entry passes or a window that never moves on.
struct ColumnLimit {
  const char *table;
  const char *column;
  double least;
  double most;
  bool leastExcluded; // the value must lie above `least`, not on it
};

constexpr double Amount = 1e6;         // stocks, emissions and money: far beyond any condition
constexpr double LongestPause = 60000; // milliseconds of a timer between two steps of a year
constexpr ColumnLimit ColumnLimits[] = {
    {"tblSetup", "MaxTrial", 1, 30000, false},
    {"tblSetup", "BaseMoney", 0, Amount, false},
    {"tblSetup", "numMarks", 0, 10, false},
    {"tblSetup", "CostCutValue", -Amount, Amount, false},
    {"tblSetup", "numAbsMarks", 1, 10, false},
    {"tblSetup", "numAmtMarks", 1, 10, false},
    {"tblSetup", "numEmmMarks", 1, 10, false},
    {"tblSetup", "InitialFossilEmissions", 0, Amount, false},
    {"tblSetup", "InitialLandUseEmissions", 0, Amount, false},
    {"tblSetup", "PercentDownFossilEmissions", 0, 100, false},
    {"tblSetup", "PercentUpFossilEmissions", 0, 1000, false},
    {"tblSetup", "PercentDownLandUseEmissions", 0, 100, false},
    {"tblSetup", "PercentUpLandUseEmissions", 0, 1000, false},
    {"tblSetup", "InitialAmountInTank", 0, Amount, false},
    {"tblSetup", "GoalLinePoisition", 0, Amount, false},
    {"tblSetup", "InitialBackOrder", 0, Amount, false},
    {"tblSetup", "InitialForwardDischarge", 0, Amount, false},
    {"tblSetup", "simTimeForTP", 0, 1, false},
    {"tblSetup", "ScenarioUsed", INT16_MIN, INT16_MAX, false},
    {"tblSetup", "DelayScenario", INT16_MIN, INT16_MAX, false},
    {"tblSetup", "AbsorptionRate", 0, 1, false},
    // The reference emission of a resumed run is the stored decision divided by it.
    {"tblSetup", "RetentionFactor", 0, 1, true},
    {"tblSetup", "TimePeriodForEnvMvt", 1, INT16_MAX, false},
    {"tblSetup", "StartYear", 0, 9999, false},
    {"tblSetup", "PreIndustryLevel", 0, Amount, false},
    // Passes of the window's event processing, each as short as the machine allows.
    {"tblSetup", "EnvironmentDelay", 0, 10000, false},
    {"tblSetup", "NumSegments", 1, INT16_MAX, false},
    {"tblSetup", "ScaleXMarks", 1, 7, false},
    {"tblSetup", "BonusAmount", 0, Amount, false},
    {"tblSetup", "userDelay", 0, LongestPause, false},
    {"tblSetup", "envDelay", 0, LongestPause, false},
    {"tblSetup", "RHEIGHT", 1, 1000, false},
    {"tblSetup", "RWIDTH", 1, 1000, false},
    {"tblSetup", "UpperBoundFromGoal", 0, Amount, false},
    {"tblSetup", "LowerBoundFromGoal", 0, Amount, false},
    {"tblSetup", "ExperimentTimeForInstructions", 0, INT32_MAX, false},
    {"tblSetup", "MaxNumberOfAScenarioType", 0, INT16_MAX, false},
    {"tblSetup", "deltaTmeBetweenEnvUsr", 0, 86400000, false},
    // A time-driven year; a longer one would leave the participant waiting without a sign.
    {"tblSetup", "TimeBetweenEnvTries", 0, 10 * LongestPause, false},
    {"tblSetup", "UsrMv", 0, LongestPause, false},
    {"tblSetup", "EnvMv", 0, LongestPause, false},
    // A delay below one year would deliver a decision before it is made, or never.
    {"tblDelayScenarios", "inflowDelayValue", 1, 1000, false},
    {"tblDelayScenarios", "inflowDelayLength", 0, INT16_MAX, false},
    {"tblDelayScenarios", "outflowDelayValue", 1, 1000, false},
    {"tblDelayScenarios", "outflowDelayLength", 0, INT16_MAX, false},
};

const ColumnLimit &limitOf(const std::string &table, const std::string &column) {
  for (const auto &limit : ColumnLimits)
    if (table == limit.table && column == limit.column)
      return limit;
  assert(false && "every numeric configuration column has its limits in ColumnLimits");
  std::abort();
}

// Reads the columns of one row; a missing column, a Null or text number, or a value out of its
// range is reported with the version, the table, the column and the value as stored.
class RowReader {
public:
  RowReader(const Recordset &rs, Place place, const Report &report)
      : rs_(rs), place_(std::move(place)), report_(report) {}

  std::optional<Value> raw(const std::string &column) const {
    auto v = rs_.Field(column);
    if (!v) {
      report_(column, place_.where() + ": the column " + column + " is missing (" +
                          v.error().message + ").");
      return std::nullopt;
    }
    return v.value();
  }
  std::optional<double> tryNumber(const std::string &column) const {
    auto v = raw(column);
    if (!v)
      return std::nullopt;
    if (v->isNull()) {
      report_(column,
              place_.where() + ": the column " + column + " is empty; it must hold a number.");
      return std::nullopt;
    }
    double d = 0;
    // Text that is not wholly a number would read as 0 or as its first digits ("fast",
    // "fifty", "7.5 dollars") and run a condition nobody configured.
    if (v->isText() && !StrictNumber(v->asText(), d)) {
      report_(column, holds(column, *v) + ", which is not a number.");
      return std::nullopt;
    }
    d = v->isText() ? d : v->asDouble();
    if (!std::isfinite(d)) {
      report_(column, holds(column, *v) + ", which is not a finite number.");
      return std::nullopt;
    }
    return d;
  }
  // A number within its column's limits (ColumnLimits); 0 when it is not.
  double number(const std::string &column) const {
    auto d = tryNumber(column);
    if (!d)
      return 0;
    const ColumnLimit &limit = limitOf(place_.table, column);
    if (*d < limit.least || (limit.leastExcluded && *d == limit.least)) {
      report_(column, holds(column, *raw(column)) + "; it must be " +
                          (limit.leastExcluded ? "more than " + ShortestText(limit.least)
                                               : ShortestText(limit.least) + " or more") +
                          ".");
      return 0;
    }
    if (*d > limit.most) {
      report_(column, holds(column, *raw(column)) + "; it must be " + ShortestText(limit.most) +
                          " or less.");
      return 0;
    }
    return *d;
  }
  std::int16_t int16(const std::string &column) const {
    double d = RoundHalfEven(number(column));
    if (d < INT16_MIN || d > INT16_MAX) {
      report_(column, place_.where() + ": the column " + column + " holds " + ShortestText(d) +
                          ", outside the whole numbers from -32768 to 32767.");
      return 0;
    }
    return std::int16_t(d);
  }
  std::int32_t int32(const std::string &column) const {
    double d = RoundHalfEven(number(column));
    if (d < INT32_MIN || d > INT32_MAX) {
      report_(column, place_.where() + ": the column " + column + " holds " + ShortestText(d) +
                          ", outside the 32-bit whole numbers.");
      return 0;
    }
    return std::int32_t(d);
  }
  // Yes/No: a number (not 0 is true), the text true or false, or empty (false).
  bool flag(const std::string &column) const {
    auto v = raw(column);
    if (!v)
      return false;
    if (!v->isText())
      return v->asFlag();
    double d = 0;
    const std::string text = v->asText();
    if (StrictNumber(text, d))
      return d != 0;
    if (!v->asFlag() && !sameIgnoringCase(text, "false"))
      report_(column, holds(column, *v) + ", which is neither a number nor true or false.");
    return v->asFlag();
  }
  std::string text(const std::string &column) const {
    auto v = raw(column);
    return !v || v->isNull() ? std::string() : v->asText();
  }

private:
  // "Version "A", table tblSetup: the column X holds "fast"": the value as stored.
  std::string holds(const std::string &column, const Value &v) const {
    return place_.where() + ": the column " + column + " holds " + stored(v);
  }

  const Recordset &rs_;
  Place place_;
  const Report &report_;
};

// The limits the run relies on: the arrays indexed by the trial, the divisions of the graphs and
// the controls of the window.
// What no single column's limits say: a version that draws the tank puts the bottom of the tank's
// and the concentration graph's scales one label step below their first label, and the
// environment's arrays are indexed by the trial.
void checkSetup(const ExperimentSetup &s, const Place &place, const Report &report) {
  for (const auto &[column, count] : {std::pair<const char *, int>{"numMarks", s.numMarks},
                                      std::pair<const char *, int>{"numAmtMarks", s.numAmtMarks}})
    if (s.graphicalMode && count < 2)
      report(column, place.where() + ": the column " + column + " holds " + std::to_string(count) +
                         "; a version that draws the tank (graphicalMode) needs 2 or more, "
                         "since its scale begins one label step below the first label.");
  if (int(s.MaxNumberOfAScenarioType) + 1 < s.MaxTrial)
    report("MaxNumberOfAScenarioType",
           place.where() + ": the column MaxNumberOfAScenarioType holds " +
               std::to_string(s.MaxNumberOfAScenarioType) + "; it must be at least MaxTrial - 1 (" +
               std::to_string(s.MaxTrial - 1) +
               "), since the environment's yearly values are kept for every year.");
}

// The tblSetup row the recordset stands on, read in the program's order.
void readSetup(const Recordset &rs, const std::string &version, ExperimentSetup &s,
               const Report &report) {
  const Place place{version, "tblSetup"};
  RowReader row(rs, place, report);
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
  s.EnvironmentDelay = row.number("EnvironmentDelay");
  s.NumSegments = row.int16("NumSegments");
  s.ScaleXMarks = row.int16("ScaleXMarks");
  s.BonusAmount = row.number("BonusAmount");
  s.YUnits = row.text("YUnits");
  s.graphicalMode = row.flag("graphicalMode");
  s.userDelay = row.int32("userDelay");
  s.envDelay = row.int32("envDelay");
  s.RHEIGHT = row.number("RHEIGHT");
  s.RWIDTH = row.number("RWIDTH");
  s.UpperBoundFromGoal = row.number("UpperBoundFromGoal");
  s.LowerBoundFromGoal = row.number("LowerBoundFromGoal");
  s.ExperimentTimeForInstructions = row.int32("ExperimentTimeForInstructions");
  s.MaxNumberOfAScenarioType = row.int16("MaxNumberOfAScenarioType");
  s.IsTimeDriven = row.flag("IsTimeDriven");
  s.IsBonusOnTimeGap = row.flag("IsBonusOnTimeGap");
  s.ShowBackOrder = row.flag("ShowBackOrder");
  s.ShowDischargeOrder = row.flag("ShowDischargeOrder");
  s.ShowTimePeriods = row.flag("ShowTimePeriods");
  s.deltaTmeBetweenEnvUsr = row.number("deltaTmeBetweenEnvUsr");
  s.TimeBetweenEnvTries = row.number("TimeBetweenEnvTries");
  s.UsrMv = row.int32("UsrMv");
  s.EnvMv = row.int32("EnvMv");
  checkSetup(s, place, report);
}

Source setupQuery(const std::string &version) {
  return Source::query("Select * from tblSetup where version=?", {Value(version)});
}

Source scenarioQuery(std::int16_t scenario) {
  return Source::query("Select * from tblDelayScenarios where DelayScenario=? order by ID",
                       {Value(int(scenario))});
}

// The delay scenario's rows into the four arrays. False when the scenario cannot be used at all
// (no rows, or more than the schedule holds), so that no schedule is built from it.
bool readDelayScenario(Recordset &rs, const std::string &version, ExperimentSetup &s,
                       const Report &report) {
  const Place place{version, "tblDelayScenarios"};
  if (rs.Eof()) {
    report("", place.where() + ": there are no rows for the delay scenario " +
                   std::to_string(s.DelayScenario) + " that tblSetup.DelayScenario names.");
    return false;
  }
  rs.MoveLast();
  int count = rs.RecordCount();
  if (count > s.MaxNumberOfAScenarioType + 1) {
    report("", place.where() + ": the delay scenario " + std::to_string(s.DelayScenario) + " has " +
                   std::to_string(count) +
                   " rows, more than the schedule holds "
                   "(tblSetup.MaxNumberOfAScenarioType + 1 = " +
                   std::to_string(s.MaxNumberOfAScenarioType + 1) + ").");
    return false;
  }
  s.InflowSegmentCount = std::int16_t(count);
  s.OutflowSegmentCount = std::int16_t(count);
  s.inflowDelayValue.assign(count + 1, 0.0);
  s.inflowDelayLength.assign(count + 1, 0.0);
  s.outflowDelayValue.assign(count + 1, 0.0);
  s.outflowDelayLength.assign(count + 1, 0.0);
  rs.MoveFirst();
  for (int i = 0; !rs.Eof(); ++i, rs.MoveNext()) {
    Place rowPlace = place;
    if (count > 1)
      rowPlace.row =
          "row " + std::to_string(i + 1) + " of delay scenario " + std::to_string(s.DelayScenario);
    RowReader row(rs, rowPlace, report);
    s.inflowDelayValue[i] = row.number("inflowDelayValue");
    s.inflowDelayLength[i] = row.number("inflowDelayLength");
    s.outflowDelayValue[i] = row.number("outflowDelayValue");
    s.outflowDelayLength[i] = row.number("outflowDelayLength");
  }
  return true;
}

void buildDelaySchedule(ExperimentSetup &s) {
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

Source labelQuery(const std::string &table, const std::string &version, const std::string &order) {
  return Source::query("Select LabelName from " + table + " where version=? order by LabelNumber" +
                           order,
                       {Value(version)});
}

// The list loaders read exactly `count` labels in LabelNumber order. False when there are fewer.
bool readLabelList(Recordset &rs, const Place &place, std::int16_t count,
                   std::vector<std::string> &list, const Report &report) {
  list.assign(size_t(std::max<int>(count, 0)), std::string());
  if (rs.RecordCount() < count) {
    report("", place.where() + ": " + std::to_string(rs.RecordCount()) +
                   " label rows, but the configuration counts " + std::to_string(count) + ".");
    return false;
  }
  if (!rs.Eof()) {
    rs.MoveFirst();
    RowReader row(rs, place, report);
    for (int i = 0; i < count; ++i) {
      list[i] = row.text("LabelName");
      rs.MoveNext();
    }
  }
  return true;
}

// The value loaders use the first row of the table sorted one way; without rows the value stays
// and the result is false.
support::Result<bool> firstLabelValue(const std::string &table, const std::string &order,
                                      double &out) {
  Recordset rs = OpenTable(labelQuery(table, Version(), order), true, LoadingSetup);
  bool found = !rs.Eof();
  FirstProblem problem;
  if (found) {
    rs.MoveFirst();
    out = NumericValue(RowReader(rs, Place{Version(), table}, problem.report).text("LabelName"));
  }
  rs.Close();
  CloseDatabase();
  VENTORA_TRY(problem.status());
  return found;
}

support::Result<double> labelStep(const std::vector<std::string> &list, const std::string &table) {
  if (list.size() < 2)
    return support::Error::configuration(
        Place{Version(), table}.where() +
        ": at least two labels are needed to derive the scale's step, but the configuration "
        "counts " +
        std::to_string(list.size()) + ".");
  return NumericValue(list[1]) - NumericValue(list[0]);
}

} // namespace

VisitValues &Visit() {
  static VisitValues visit;
  return visit;
}

void ConfigurationError(const support::Error &error) {
  forms::MsgBox(error.message + "\r\n\r\nThe program ends now; nothing has been recorded.",
                forms::Buttons::OK, "Configuration error", forms::Icon::Critical);
  forms::EndProgram(support::codes::Configuration);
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

namespace {

support::Status loadSetup() {
  Recordset rs = OpenTable(setupQuery(Version()), true, LoadingSetup);
  if (rs.Eof()) {
    rs.Close();
    CloseDatabase();
    return support::Error::configuration(Place{Version(), "tblSetup"}.where() +
                                         ": there is no row for this version.");
  }
  rs.MoveFirst();
  FirstProblem problem;
  readSetup(rs, Version(), Setup(), problem.report);
  rs.Close();
  CloseDatabase();
  return problem.status();
}

support::Status loadDelayScenario() {
  ExperimentSetup &s = Setup();
  Recordset rs = OpenTable(scenarioQuery(s.DelayScenario), true, LoadingSetup);
  FirstProblem problem;
  readDelayScenario(rs, Version(), s, problem.report);
  rs.Close();
  CloseDatabase();
  VENTORA_TRY(problem.status());
  State().UserInflowTP = RoundToInt16(s.inflowDelayValue[0]);
  State().UserOutflowTP = RoundToInt16(s.outflowDelayValue[0]);
  return support::success();
}

support::Status loadList(const std::string &table, std::int16_t count,
                         std::vector<std::string> &list) {
  Recordset rs = OpenTable(labelQuery(table, Version(), ""), true, LoadingSetup);
  FirstProblem problem;
  readLabelList(rs, Place{Version(), table}, count, list, problem.report);
  rs.Close();
  CloseDatabase();
  return problem.status();
}

support::Status loadTankLabels() {
  return loadList("tblLabels", Setup().numMarks, Setup().TankLabels);
}
support::Status loadAmountLabels() {
  return loadList("tblAmtLabels", Setup().numAmtMarks, Setup().AmountLabels);
}
support::Status loadEmissionLabels() {
  return loadList("tblEmmLabels", Setup().numEmmMarks, Setup().EmissionLabels);
}
support::Status loadAbsorptionLabels() {
  return loadList("tblAbsLabels", Setup().numAbsMarks, Setup().AbsorptionLabels);
}

support::Status loadTankTopValue() {
  VENTORA_TRY(firstLabelValue("tblLabels", " Desc", Setup().TankTopValue));
  return support::success();
}

support::Status loadTankBottomValue() {
  double first = 0;
  VENTORA_TRY_ASSIGN(const bool found, firstLabelValue("tblLabels", " Asc", first));
  if (found) {
    VENTORA_TRY_ASSIGN(const double step, labelStep(Setup().TankLabels, "tblLabels"));
    Setup().TankBottomValue = first - step;
  }
  return support::success();
}

// An axis top: the largest label, rounded, when the table has labels.
support::Status loadAxisTop(const std::string &table, std::int16_t &top) {
  double v = 0;
  VENTORA_TRY_ASSIGN(const bool found, firstLabelValue(table, " Desc", v));
  if (found)
    top = RoundToInt16(v);
  return support::success();
}

support::Status loadAmountAxisBottom() {
  double first = 0;
  VENTORA_TRY_ASSIGN(const bool found, firstLabelValue("tblAmtLabels", " Asc", first));
  if (found) {
    VENTORA_TRY_ASSIGN(const double step, labelStep(Setup().AmountLabels, "tblAmtLabels"));
    Setup().AmountAxisBottom = RoundToInt16(first - step);
  }
  return support::success();
}

} // namespace

support::Status ReadVersionConfiguration() {
  VENTORA_TRY(loadSetup());
  VENTORA_TRY(loadDelayScenario());
  BuildDelaySchedule();
  return support::success();
}

support::Status ReadLabelLists() {
  VENTORA_TRY(loadTankLabels());
  VENTORA_TRY(loadAmountLabels());
  VENTORA_TRY(loadEmissionLabels());
  VENTORA_TRY(loadAbsorptionLabels());
  VENTORA_TRY(loadTankTopValue());
  VENTORA_TRY(loadTankBottomValue());
  VENTORA_TRY(loadAxisTop("tblAbsLabels", Setup().AbsorptionAxisTop));
  VENTORA_TRY(loadAxisTop("tblEmmLabels", Setup().EmissionAxisTop));
  VENTORA_TRY(loadAxisTop("tblAmtLabels", Setup().AmountAxisTop));
  VENTORA_TRY(loadAmountAxisBottom());
  return support::success();
}

void LoadSetup() { endOnConfigurationError(loadSetup()); }

void LoadDelayScenario() { endOnConfigurationError(loadDelayScenario()); }

void BuildDelaySchedule() { buildDelaySchedule(Setup()); }

void LoadVersionConfiguration() { endOnConfigurationError(ReadVersionConfiguration()); }

void LoadTankLabels() { endOnConfigurationError(loadTankLabels()); }
void LoadAmountLabels() { endOnConfigurationError(loadAmountLabels()); }
void LoadEmissionLabels() { endOnConfigurationError(loadEmissionLabels()); }
void LoadAbsorptionLabels() { endOnConfigurationError(loadAbsorptionLabels()); }
void LoadTankTopValue() { endOnConfigurationError(loadTankTopValue()); }
void LoadTankBottomValue() { endOnConfigurationError(loadTankBottomValue()); }
void LoadAbsorptionAxisTop() {
  endOnConfigurationError(loadAxisTop("tblAbsLabels", Setup().AbsorptionAxisTop));
}
void LoadEmissionAxisTop() {
  endOnConfigurationError(loadAxisTop("tblEmmLabels", Setup().EmissionAxisTop));
}
void LoadAmountAxisTop() {
  endOnConfigurationError(loadAxisTop("tblAmtLabels", Setup().AmountAxisTop));
}
void LoadAmountAxisBottom() { endOnConfigurationError(loadAmountAxisBottom()); }

void LoadLabelLists() { endOnConfigurationError(ReadLabelLists()); }

bool InitialPipelineMeetsOneYearDelay(const ExperimentSetup &s, int inflowDelay, int outflowDelay) {
  return (s.InitialBackOrder != 0 && inflowDelay == 1) ||
         (s.InitialForwardDischarge != 0 && outflowDelay == 1);
}

namespace {

bool beginsWithNumber(const std::string &text) {
  double ignored = 0;
  return support::ReadLeadingNumber(text, ignored) > 0;
}

// A label list as the run shows it, and the scale values the run derives from the same table.
void checkLabels(store::Database &db, const std::string &version, const std::string &table,
                 const char *countColumn, std::int16_t count, const Report &report) {
  const Place place{version, table, {}};
  auto rs = db.OpenRecordset(Source::query("Select LabelName, LabelNumber from " + table +
                                               " where version=? order by LabelNumber",
                                           {Value(version)}),
                             store::RecordsetType::Snapshot);
  if (!rs) {
    report("", place.where() + ": cannot be read (" + rs.error().message + ").");
    return;
  }
  std::vector<std::string> labels;
  if (!readLabelList(*rs, place, count, labels, report))
    return;
  if (rs->RecordCount() > count)
    report("", place.where() + ": " + std::to_string(rs->RecordCount()) +
                   " label rows, but tblSetup." + countColumn + " counts " + std::to_string(count) +
                   "; the marks show the first " + std::to_string(count) +
                   " while the top of the scale is read from the last.");
  rs->MoveFirst();
  for (int i = 0; i < count && !rs->Eof(); ++i, rs->MoveNext()) {
    Place rowPlace = place;
    rowPlace.row = "label " + std::to_string(i + 1);
    auto number = rs->Field("LabelNumber");
    if (number && (number->isNull() || number->isText()))
      report("LabelNumber", rowPlace.where() + ": the column LabelNumber holds " +
                                stored(number.value()) +
                                ", which is not a number; the labels are put in its order.");
    if (!beginsWithNumber(labels[i])) {
      report("LabelName", rowPlace.where() + ": the column LabelName holds " + quoted(labels[i]) +
                              ", which does not begin with a number; the scale reads it as 0.");
      continue;
    }
    if (i > 0 && beginsWithNumber(labels[i - 1]) &&
        NumericValue(labels[i]) <= NumericValue(labels[i - 1]))
      report("LabelName", rowPlace.where() + ": the column LabelName holds " + quoted(labels[i]) +
                              " after " + quoted(labels[i - 1]) +
                              "; the labels must grow in LabelNumber order, since the scale's "
                              "step and bottom are derived from them.");
  }
}

// A schedule whose rows end before the last year lets the delay fall to the spare entry, 0, and
// a row whose length rounds to 0 is replaced in the same year it begins.
void checkSchedule(const ExperimentSetup &s, const std::string &version, const char *direction,
                   const std::vector<double> &values, const std::vector<double> &lengths,
                   const std::vector<std::int16_t> &schedule, int count, const Report &report) {
  const std::string lengthColumn = std::string(direction) + "DelayLength";
  for (int i = 0; i + 1 < count; ++i) {
    if (RoundToInt16(lengths[i]) != 0)
      continue;
    // Row i ends where it begins, so two switches fall on one trial and the later wins; the
    // first row's end at trial 0 is never reached, which skips the second row instead.
    const int skipped = i == 0 ? 1 : i;
    Place place{version, "tblDelayScenarios",
                "row " + std::to_string(i + 1) + " of delay scenario " +
                    std::to_string(s.DelayScenario)};
    report(lengthColumn, place.where() + ": the column " + lengthColumn + " holds " +
                             ShortestText(lengths[i]) + ", so the " + direction + " delay of row " +
                             std::to_string(skipped + 1) + " (" + ShortestText(values[skipped]) +
                             " years) is never in force.");
  }
  const int end = schedule[count - 1];
  if (end < s.MaxTrial)
    report(lengthColumn, Place{version, "tblDelayScenarios", {}}.where() + ": the column " +
                             lengthColumn + " of delay scenario " +
                             std::to_string(s.DelayScenario) + " adds up to " +
                             std::to_string(end) + ", less than MaxTrial (" +
                             std::to_string(s.MaxTrial) + "): from trial " + std::to_string(end) +
                             " on the " + direction + " delay is 0, which no row may hold.");
}

// What the program meets only during a run: the graphs' time axis and the delay schedule.
void checkLater(const ExperimentSetup &s, const std::string &version, const Report &report) {
  const Place setup{version, "tblSetup", {}};
  if (s.NumSegments > s.MaxTrial)
    report("NumSegments", setup.where() + ": the column NumSegments holds " +
                              std::to_string(s.NumSegments) + ", more than MaxTrial (" +
                              std::to_string(s.MaxTrial) +
                              "); a division of the time axes would be shorter than a year and "
                              "every year label would read StartYear.");
  else if (s.NumSegments != s.ScaleXMarks + 1)
    report("NumSegments", setup.where() + ": the column NumSegments holds " +
                              std::to_string(s.NumSegments) + " and ScaleXMarks holds " +
                              std::to_string(s.ScaleXMarks) +
                              "; the year labels name the years at the ticks only when "
                              "NumSegments is ScaleXMarks + 1.");
  if (InitialPipelineMeetsOneYearDelay(s, RoundToInt16(s.inflowDelayValue[0]),
                                       RoundToInt16(s.outflowDelayValue[0]))) {
    const bool inflow = s.InitialBackOrder != 0 && RoundToInt16(s.inflowDelayValue[0]) == 1;
    const char *column = inflow ? "InitialBackOrder" : "InitialForwardDischarge";
    report(column, setup.where() + ": the column " + column + " holds " +
                       ShortestText(inflow ? s.InitialBackOrder : s.InitialForwardDischarge) +
                       " while the first " + (inflow ? "inflow" : "outflow") +
                       " delay is 1 year; the login refuses the version (\"Value of "
                       "inFlowTPAfter or outFlowTPAfter is 1\").");
  }
  checkSchedule(s, version, "inflow", s.inflowDelayValue, s.inflowDelayLength, s.InflowSchedule,
                s.InflowSegmentCount, report);
  checkSchedule(s, version, "outflow", s.outflowDelayValue, s.outflowDelayLength, s.OutflowSchedule,
                s.OutflowSegmentCount, report);
}

} // namespace

std::vector<std::string> CheckVersionConfiguration(store::Database &db,
                                                   const std::string &version) {
  std::vector<std::string> problems;
  std::set<std::string> named;
  size_t loaderProblems = 0;
  // A faulty value is read on as 0; the range checks of that 0 would only repeat the problem.
  Report collect = [&](const std::string &column, const std::string &message) {
    const std::string key = message.substr(0, message.find(": ")) + "\n" + column;
    if (!column.empty() && !named.insert(key).second)
      return;
    problems.push_back(message);
  };
  auto unreadable = [&](const std::string &table, const store::Error &e) {
    problems.push_back(Place{version, table, {}}.where() + ": cannot be read (" + e.message + ").");
  };

  ExperimentSetup s;
  auto rs = db.OpenRecordset(setupQuery(version), store::RecordsetType::Snapshot);
  if (!rs) {
    unreadable("tblSetup", rs.error());
    return problems;
  }
  if (rs->Eof()) {
    problems.push_back(Place{version, "tblSetup", {}}.where() +
                       ": there is no row for this version.");
    return problems;
  }
  rs->MoveFirst();
  readSetup(*rs, version, s, collect);
  rs->Close();

  bool scheduled = false;
  auto scenario = db.OpenRecordset(scenarioQuery(s.DelayScenario), store::RecordsetType::Snapshot);
  if (!scenario)
    unreadable("tblDelayScenarios", scenario.error());
  else if (readDelayScenario(*scenario, version, s, collect)) {
    buildDelaySchedule(s);
    scheduled = true;
  }
  loaderProblems = problems.size();
  if (s.graphicalMode) {
    const std::string setupWhere = Place{version, "tblSetup"}.where();
    const std::pair<const char *, std::int16_t> counts[] = {{"numMarks", s.numMarks},
                                                            {"numAmtMarks", s.numAmtMarks},
                                                            {"numEmmMarks", s.numEmmMarks},
                                                            {"numAbsMarks", s.numAbsMarks}};
    const char *const tables[] = {"tblLabels", "tblAmtLabels", "tblEmmLabels", "tblAbsLabels"};
    for (size_t i = 0; i < 4; ++i)
      // A count already found faulty would only make its table look wrong as well.
      if (!named.count(setupWhere + "\n" + counts[i].first))
        checkLabels(db, version, tables[i], counts[i].first, counts[i].second, collect);
  }
  // The rest reasons from values the loader accepted; on faulty ones it would only mislead.
  if (scheduled && loaderProblems == 0)
    checkLater(s, version, collect);
  return problems;
}
