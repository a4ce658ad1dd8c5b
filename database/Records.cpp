// The run's records: event rows, yearly summary rows and submission timing rows.
#include "database/Records.h"

#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "engine/SimulationState.h"
#include "database/Visit.h"
#include "platform/forms/Ui.h"
#include "database/modDatabase.h"
#include "platform/os/Clock.h"
#include "platform/os/Formats.h"

#include <algorithm>
#include <cstdint>

namespace {

// Context texts passed to every open and write step. Appends use "Recording data"; RecordAmount's
// edit of an existing summary row uses "Recording Amount".
const char *const RecordingData = "Recording data";
const char *const RecordingAmount = "Recording Amount";

// Every column write goes through RequireStep with the caller's context, so a failed SetField is
// handled the same way as a failed AddNew or Edit.
void Set(Recordset &rs, const std::string &column, const Value &value, const std::string &context) {
  RequireStep(
      rs, [&] { return rs.SetField(column, value); }, context);
}

// Yes/No columns: a true flag is written as 1, a false one keeps the column's default.
void SetFlag(Recordset &rs, const std::string &column, bool on, const std::string &context) {
  if (on)
    Set(rs, column, Value(1), context);
}

// Gives 0 for any index outside the array instead of reading past it. For example, with v of size
// 5, i = 5 or i = -1 both give 0.0. This matters because summary rows read at Trial + 1.
double entry(const std::vector<double> &v, long long i) {
  return i >= 0 && i < (long long)v.size() ? v[size_t(i)] : 0.0;
}

// In graphical mode the stored amount is divided by TankScale. For example, AmountInTank 600 with
// TankScale 2 is written as 300; otherwise the amount is written as it stands.
double stockInUnits() {
  const SimulationState &s = State();
  return Setup().graphicalMode ? s.AmountInTank / s.TankScale : s.AmountInTank;
}

// Converts the goal line the same way as the stock, so a row's GoalAmount and AmountInTank are in
// the same units.
double goalInUnits() {
  return Setup().graphicalMode ? Setup().GoalLinePoisition / State().TankScale
                               : Setup().GoalLinePoisition;
}

// The absorption of the stock at this moment, which the rows carry instead of the array entry.
double absorptionNow() {
  // Example: AmountInTank 800, TankScale 2, PreIndustryLevel 280 and AbsorptionRate 0.01 give (400
  // - 280) * 0.01 = 1.2. This value is written to EnvOutFlow and is also what a replayed row is
  // compared against.
  return (State().AmountInTank / State().TankScale - Setup().PreIndustryLevel) *
         Setup().AbsorptionRate;
}

// Takes its own clock reading, so summary and timing rows get the date at the moment they are
// written.
std::string today() {
  return os::dateColumnText(os::clock().now());
}

// What the replay compares an event row it passes with.
struct RecordedEvent {
  // Compared with the eventType passed to RecordEvent. A default entry (from a gap in the
  // EventIDs) is empty, so it never matches a real event.
  std::string type;
  std::int64_t trial = 0;
  // Stored as written, in the units of stockInUnits. Comparison with the replayed value is exact,
  // so any difference in the simulation marks a divergence.
  double stock = 0;
  double absorption = 0;
};

// The rows of a resumed run that its replay must not write again.
struct Recorded {
  // The newest EventID the participant had when the skip started. RecordEvent skips every row up
  // to it; 0 turns the skip off.
  std::int64_t lastEventId = 0;
  // Summary appends still to skip. The count goes down by one per skipped append.
  int summaries = 0;
  // Timing appends still to skip. The count goes down by one per skipped append, like the
  // summaries.
  int timings = 0;
  std::vector<RecordedEvent> events;       // by EventID - 1
  std::vector<std::int64_t> summaryTrials; // in the order written
  // The counts as they were read, kept so RewindRecordedRows can restore them. The summary count
  // is also used to index summaryTrials.
  int loadedSummaries = 0;
  int loadedTimings = 0;
  std::int64_t divergedAt = 0; // the first row passed that came out differently
  bool active = false;         // a replay is passing recorded rows
  int appended = 0;            // rows appended since the replay began
} recorded;

// Counts only while a replay is active, so an ordinary run never makes ReplayAppendedRows true.
void noteAppend() {
  if (recorded.active)
    ++recorded.appended;
}

// Only the first divergence is kept. An id below 1 is stored as 1 so that 0 keeps meaning "none so
// far".
void noteDivergence(std::int64_t eventId) {
  if (!recorded.divergedAt)
    recorded.divergedAt = eventId < 1 ? 1 : eventId;
}

// Reads `column` from the first row of the query. On an empty result it sets `found` to false and
// returns 0. It opens and closes the database on each call.
double firstNumber(const Source &source, const char *column, bool &found) {
  Recordset rs = OpenTable(source, /*readOnly=*/true, "Getting last trial");
  found = !rs.Eof();
  double out = found ? FieldValue(rs, column, "Getting last trial").asDouble() : 0;
  rs.Close();
  CloseDatabase();
  return out;
}

} // namespace

// Loads everything the writers need in order to skip and compare. This means the newest EventID,
// the summary and timing row counts, every event row's compared fields indexed by EventID, and the
// summary years in written order. It also marks the replay active with nothing appended yet.
void SkipRecordedRows() {
  const std::vector<Value> who{Value(Subject()), Value(Version())};
  bool found = false;
  recorded.lastEventId = std::int64_t(firstNumber(
      Source::query("SELECT MAX(EventID) AS n FROM datExperimentTrials WHERE Subject=? and "
                    "Version=?",
                    who),
      "n", found));
  // COUNT always returns one row, so `found` is not consulted here.
  recorded.summaries = int(firstNumber(
      Source::query("SELECT COUNT(*) AS n FROM datTrialSummary WHERE Subject=? and Version=?", who),
      "n", found));
  recorded.timings = int(firstNumber(
      Source::query("SELECT COUNT(*) AS n FROM datUserTimesSummary WHERE Subject=? and Version=?",
                    who),
      "n", found));
  // Kept aside so a replay begun anew can restore both counters.
  recorded.loadedSummaries = recorded.summaries;
  recorded.loadedTimings = recorded.timings;
  recorded.active = true;
  recorded.appended = 0;
  recorded.events.clear();
  recorded.summaryTrials.clear();
  Recordset events =
      OpenTable(Source::query("SELECT EventID, eventType, Trial, AmountInTank, EnvOutFlow FROM "
                              "datExperimentTrials WHERE Subject=? and Version=? ORDER BY EventID",
                              who),
                /*readOnly=*/true, "Getting last trial");
  for (; !events.Eof(); events.MoveNext()) {
    const std::int64_t id = FieldValue(events, "EventID", "Getting last trial").asInteger();
    // Only ids from 1 to lastEventId are stored, which keeps the index id - 1 inside the vector.
    if (id < 1 || id > recorded.lastEventId)
      continue;
    // The vector grows to the largest id seen. For example, ids 1, 2 and 4 give size 4 with entry
    // 3 left at its default, so replaying event 3 marks a divergence.
    if (recorded.events.size() < size_t(id))
      recorded.events.resize(size_t(id));
    RecordedEvent &e = recorded.events[size_t(id - 1)];
    e.type = FieldValue(events, "eventType", "Getting last trial").asText();
    e.trial = FieldValue(events, "Trial", "Getting last trial").asInteger();
    e.stock = FieldValue(events, "AmountInTank", "Getting last trial").asDouble();
    e.absorption = FieldValue(events, "EnvOutFlow", "Getting last trial").asDouble();
  }
  events.Close();
  Recordset summaries = OpenTable(
      Source::query("SELECT Trial FROM datTrialSummary WHERE Subject=? and Version=? ORDER BY ID",
                    who),
      /*readOnly=*/true, "Getting last trial");
  for (; !summaries.Eof(); summaries.MoveNext())
    recorded.summaryTrials.push_back(
        FieldValue(summaries, "Trial", "Getting last trial").asInteger());
  summaries.Close();
  CloseDatabase();
}

// Resets every member, including lastEventId to 0 and active to false. After this, every writer
// appends and nothing is compared.
void ClearRecordedRows() {
  recorded = Recorded{};
}

// Restores the two counters and clears the divergence and append count. The loaded event and
// summary data and the active flag are kept for the next pass.
void RewindRecordedRows() {
  recorded.summaries = recorded.loadedSummaries;
  recorded.timings = recorded.loadedTimings;
  recorded.divergedAt = 0;
  recorded.appended = 0;
}

bool ReplayAppendedRows() {
  return recorded.appended > 0;
}

// Needs all three conditions together: the state's EventID has reached the newest recorded id, and
// both skip counters are down to 0. After ClearRecordedRows all three hold once EventID is at
// least 0.
bool RecordedRowsPassed() {
  return State().EventID >= recorded.lastEventId && recorded.summaries == 0 &&
         recorded.timings == 0;
}

std::int64_t ReplayDivergedAt() {
  return recorded.divergedAt;
}

// Pairs the k-th timing row with the k-th submission start, both in table order. Each submission's
// `before` is taken from that pairing, and its decision is read from the timing row where its
// phase is kept. Otherwise the decision comes from the "Submit Clicked" row at that start.
std::vector<TimedSubmission> RecordedSubmissions() {
  const char *const context = "Getting last trial";
  const std::vector<Value> who{Value(Subject()), Value(Version())};
  // Where each submission's own rows begin: before the last year its "Submit Clicked" row; in
  // the last year the "No User Effect" row of the user phase it starts (the year's own user
  // phase, the year's first row, is not a submission's).
  std::vector<std::int64_t> firstRows;
  {
    // Stays 0 when the last year has no rows, and then no id is excluded.
    std::int64_t firstOfLastYear = 0;
    Recordset first = OpenTable(
        Source::query("SELECT MIN(EventID) AS n FROM datExperimentTrials WHERE Subject=? and "
                      "Version=? and Trial>=?",
                      {who[0], who[1], Value(std::int64_t(Setup().MaxTrial))}),
        /*readOnly=*/true, context);
    // MIN over no rows gives one row holding NULL, which is why the null check is made before
    // reading the value.
    if (!first.Eof() && !FieldValue(first, "n", context).isNull())
      firstOfLastYear = FieldValue(first, "n", context).asInteger();
    first.Close();
    Recordset rs = OpenTable(
        Source::query("SELECT EventID FROM datExperimentTrials WHERE Subject=? and Version=? and "
                      "(eventType='Submit Clicked' or (eventType='No User Effect' and Trial>=?)) "
                      "ORDER BY EventID",
                      {who[0], who[1], Value(std::int64_t(Setup().MaxTrial))}),
        /*readOnly=*/true, context);
    for (; !rs.Eof(); rs.MoveNext()) {
      const std::int64_t id = FieldValue(rs, "EventID", context).asInteger();
      if (id != firstOfLastYear)
        firstRows.push_back(id);
    }
    rs.Close();
  }
  // Each click wrote its timing row at once; the rows of the submission follow a moment later.
  std::vector<TimedSubmission> out;
  Recordset rs = OpenTable(
      Source::query("SELECT * FROM datUserTimesSummary WHERE Subject=? and Version=? ORDER BY ID",
                    who),
      /*readOnly=*/true, context);
  const std::vector<std::string> columns = rs.Columns();
  // Whether this file's timing table has the SubmitPhase column. Without it, no row's phase is
  // read.
  const bool kept = std::find(columns.begin(), columns.end(), "SubmitPhase") != columns.end();
  for (; !rs.Eof(); rs.MoveNext()) {
    TimedSubmission d;
    // `k` is this row's position among the timing rows. For example, if firstRows[k] is 57, then
    // `before` is 56, the last row written before that submission's own rows.
    const size_t k = out.size();
    // A click whose own rows were never written comes after every row recorded.
    d.before = k < firstRows.size() ? firstRows[k] - 1 : recorded.lastEventId;
    // -1 marks a decision not yet known. It stays -1 when neither the timing row nor the event row
    // supplies one.
    d.fossil = d.defor = -1;
    // A row with a null phase is treated like a row of a table without the column, and is filled
    // in by the loop below.
    if (kept && !FieldValue(rs, "SubmitPhase", context).isNull()) {
      d.phaseKnown = true;
      d.phase = FieldValue(rs, "SubmitPhase", context).asText();
      d.fossil = FieldValue(rs, "UserInFlow", context).asDouble();
      d.defor = FieldValue(rs, "UserInFlowDefor", context).asDouble();
    }
    out.push_back(d);
  }
  rs.Close();
  // Rows of earlier program versions: the decision comes from the "Submit Clicked" row.
  for (size_t k = 0; k < out.size() && k < firstRows.size(); ++k) {
    if (out[k].phaseKnown)
      continue;
    // Only the submission's first row is read. If that row is a "No User Effect" row, the check
    // below fails and the decision stays -1.
    Recordset sc = OpenTable(
        Source::query("SELECT eventType, UserInFlow, UserInFlowDefor FROM datExperimentTrials "
                      "WHERE Subject=? and Version=? and EventID=?",
                      {who[0], who[1], Value(firstRows[k])}),
        /*readOnly=*/true, context);
    if (!sc.Eof() && FieldValue(sc, "eventType", context).asText() == "Submit Clicked") {
      out[k].fossil = FieldValue(sc, "UserInFlow", context).asDouble();
      out[k].defor = FieldValue(sc, "UserInFlowDefor", context).asDouble();
    }
    sc.Close();
  }
  CloseDatabase();
  return out;
}

// Tries the event table first, then the summary table. In each, only the first row in ID order is
// read, and the first table with a row decides. Each query opens and closes the database.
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

// Either passes a recorded row, comparing it with what would be written now, or appends a new row.
// In both cases it uses the EventID the caller has already set.
void RecordEvent(const std::string &eventType) {
  const ExperimentSetup &x = Setup();
  const SimulationState &s = State();
  const std::int64_t t = s.Trial;
  // lastEventId is only positive after SkipRecordedRows, so an ordinary run always appends.
  if (recorded.lastEventId > 0 && s.EventID <= recorded.lastEventId) {
    // Written before the program stopped; the replay passes it, and notes a row that would have
    // come out differently (a replay on the wrong path).
    const size_t i = size_t(s.EventID - 1);
    // An EventID with no loaded entry counts as a divergence at that id.
    if (s.EventID < 1 || i >= recorded.events.size()) {
      noteDivergence(s.EventID);
    } else {
      const RecordedEvent &e = recorded.events[i];
      if (e.type != eventType || e.trial != t || e.stock != stockInUnits() ||
          e.absorption != absorptionNow())
        noteDivergence(s.EventID);
    }
    // A passed row writes nothing and does not count as an append.
    return;
  }
  noteAppend();
  Recordset rs = OpenTable(Source::table("datExperimentTrials"), /*readOnly=*/false, RecordingData);
  RequireStep(
      rs, [&] { return rs.AddNew(); }, RecordingData);
  // UserInFlowTotal is written as the array entry divided by RetentionFactor. Every other flow is
  // the entry for the current year, read through entry(), so a missing entry becomes 0.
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
  // The flags use SetFlag, so only true flags are written; false ones keep the column default.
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
  // The row is only stored by UpdateRecord. The table and the database are then closed, so each
  // row is written in its own open.
  UpdateRecord(rs, RecordingData);
  rs.Close();
  CloseDatabase();
}

// The row describes year Trial + 1. Both the skipping and the appending paths end with startTime
// and endTime at 0.
void RecordTrialSummary(const DecisionBoxTexts &boxes) {
  const ExperimentSetup &x = Setup();
  SimulationState &s = State();
  const long long next = (long long)s.Trial + 1;
  if (recorded.summaries > 0) {
    // The skipped summaries are taken in the order they were written. For example, with 3 loaded,
    // the first skip (3 still to skip) compares with summaryTrials[0] and the third with
    // summaryTrials[2].
    const size_t i = size_t(recorded.loadedSummaries - recorded.summaries);
    if (i >= recorded.summaryTrials.size() || recorded.summaryTrials[i] != next)
      noteDivergence(s.EventID + 1);
    --recorded.summaries;
    s.startTime = 0;
    s.endTime = 0;
    return;
  }
  // An empty entry box writes 0 in place of the array entry for Trial + 1.
  auto shown = [&](const std::string &box, const std::vector<double> &v) {
    return box.empty() ? Value(0) : Value(entry(v, next));
  };
  noteAppend();
  Recordset rs = OpenTable(Source::table("datTrialSummary"), /*readOnly=*/false, RecordingData);
  RequireStep(
      rs, [&] { return rs.AddNew(); }, RecordingData);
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
  // The range limits are the numeric values of the boxes' texts. The totals are the sums of the
  // two ranges: for example, fossil 2 to 5 and deforestation 1 to 3 give 3 to 8.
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

// Never skipped during a replay: it edits the first row returned for year Trial and writes the
// same values again. The Version and Subject parameters are bound in the query's order.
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
    RequireStep(
        rs, [&] { return rs.AddNew(); }, RecordingAmount);
    set("Subject", Subject());
    set("Version", Version());
    set("Trial", t);
    set("Date", today());
  } else {
    // Edits the existing row in place rather than adding another summary row for the year.
    rs.MoveFirst();
    RequireStep(
        rs, [&] { return rs.Edit(); }, RecordingAmount);
  }
  set("AmountInTank", stockInUnits());
  set("CurrentBonus", s.CurrentBonus);
  set("TotBonus", s.TotBonus);
  // Flow columns are rewritten only in time-driven runs. Otherwise they keep the values the
  // summary row was appended with.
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

// Skips as many appends as the table held when the skip started, without checking their content.
void RecordUserTimes() {
  const SimulationState &s = State();
  if (recorded.timings > 0) {
    --recorded.timings;
    return;
  }
  noteAppend();
  Recordset rs = OpenTable(Source::table("datUserTimesSummary"), /*readOnly=*/false, RecordingData);
  RequireStep(
      rs, [&] { return rs.AddNew(); }, RecordingData);
  auto set = [&](const char *column, const Value &v) { Set(rs, column, v, RecordingData); };
  set("Subject", Subject());
  set("Version", Version());
  set("Trial", std::int64_t(s.Trial));
  set("Date", today());
  set("SubmitClickTime", os::timeColumnText(Setup().IsTimeDriven ? s.submitTime : s.endTime));
  // Files made before the table kept the decision and the phase go on without them.
  const std::vector<std::string> columns = rs.Columns();
  // The same column check as in RecordedSubmissions, so rows written with the column can be read
  // back there with their phase.
  if (std::find(columns.begin(), columns.end(), "SubmitPhase") != columns.end()) {
    set("UserInFlow", s.submittedFossil);
    set("UserInFlowDefor", s.submittedDefor);
    set("SubmitPhase", s.submitPhase);
  }
  UpdateRecord(rs, RecordingData);
  rs.Close();
  CloseDatabase();
}
