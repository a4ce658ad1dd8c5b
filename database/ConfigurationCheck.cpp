// Checking a version's configuration for the researchers' tool, by the loader's own rules and
// then by what a run would meet only later.
#include "database/ConfigurationCheck.h"

#include "database/Configuration.h"
#include "database/ConfigurationReader.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "platform/support/Number.h"

#include <cstdint>
#include <set>
#include <utility>

using namespace configuration;
using store::Source;
using store::Value;

namespace {

bool beginsWithNumber(const std::string &text) {
  double ignored = 0;
  // Only whether a number could be read from the start counts; the number itself is dropped.
  return support::ReadLeadingNumber(text, ignored) > 0;
}

// A label list as the run shows it, and the scale values the run derives from the same table.
void checkLabels(store::Database &db, const std::string &version, const std::string &table,
                 const char *countColumn, std::int16_t count, const Report &report) {
  const Place place{version, table, {}};
  // The same label table the run reads, bound to the version and ordered by LabelNumber, so the
  // checks see the rows in list order.
  auto rs = db.OpenRecordset(Source::query("Select LabelName, LabelNumber from " + table +
                                               " where version=? order by LabelNumber",
                                           {Value(version)}),
                             store::RecordsetType::Snapshot);
  // An unreadable table is reported once and its other checks are skipped.
  if (!rs) {
    report("", place.where() + ": cannot be read (" + rs.error().message + ").");
    return;
  }
  std::vector<std::string> labels;
  // When readLabelList fails it has already reported why, and `labels` may be short, so the row
  // checks would only mislead.
  if (!readLabelList(*rs, place, count, labels, report))
    return;
  // Example: numMarks 5 with 6 rows shows five marks while the top of the scale comes from the
  // sixth.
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
    // Only a null or text LabelNumber is reported; a field that cannot be fetched passes silently.
    if (number && (number->isNull() || number->isText()))
      report("LabelNumber", rowPlace.where() + ": the column LabelNumber holds " +
                                stored(number.value()) +
                                ", which is not a number; the labels are put in its order.");
    // A label that is not a number is reported once and left out of the ordering check, both as
    // the current and as the previous label.
    if (!beginsWithNumber(labels[i])) {
      report("LabelName", rowPlace.where() + ": the column LabelName holds " + quoted(labels[i]) +
                              ", which does not begin with a number; the scale reads it as 0.");
      continue;
    }
    // Equal labels count as a fault too: "10" after "10" is reported, "20" after "10" passes,
    // since an equal pair would give a step of 0.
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
  // The column named in the reports, such as "inflowDelayLength".
  const std::string lengthColumn = std::string(direction) + "DelayLength";
  // The last row is left out, because only a row with a successor can make another row skip.
  for (int i = 0; i + 1 < count; ++i) {
    if (RoundToInt16(lengths[i]) != 0)
      continue;
    // Row i ends where it begins, so two switches fall on one trial and the later wins; the
    // first row's end at trial 0 is never reached, which skips the second row instead.
    const int skipped = i == 0 ? 1 : i;
    // Row numbers in the message count from 1, as the researchers see them.
    Place place{version, "tblDelayScenarios",
                "row " + std::to_string(i + 1) + " of delay scenario " +
                    std::to_string(s.DelayScenario)};
    report(lengthColumn, place.where() + ": the column " + lengthColumn + " holds " +
                             ShortestText(lengths[i]) + ", so the " + direction + " delay of row " +
                             std::to_string(skipped + 1) + " (" + ShortestText(values[skipped]) +
                             " years) is never in force.");
  }
  // The schedule holds each row's end trial, so the last entry is their sum: lengths 10 and 10
  // give 20, and with MaxTrial 30 the delay is 0 from trial 20 on.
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
  // Only one of the two axis problems is reported; the ScaleXMarks rule is checked only when
  // NumSegments fits MaxTrial, and ScaleXMarks 4 needs NumSegments 5.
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
  // The delays are rounded as loadDelayScenario rounds them, so the check matches what the login
  // meets.
  if (InitialPipelineMeetsOneYearDelay(s, RoundToInt16(s.inflowDelayValue[0]),
                                       RoundToInt16(s.outflowDelayValue[0]))) {
    // When both pipelines meet a one-year delay, only the inflow one is named.
    const bool inflow = s.InitialBackOrder != 0 && RoundToInt16(s.inflowDelayValue[0]) == 1;
    const char *column = inflow ? "InitialBackOrder" : "InitialForwardDischarge";
    report(column, setup.where() + ": the column " + column + " holds " +
                       ShortestText(inflow ? s.InitialBackOrder : s.InitialForwardDischarge) +
                       " while the first " + (inflow ? "inflow" : "outflow") +
                       " delay is 1 year; the login refuses the version (\"Value of "
                       "inFlowTPAfter or outFlowTPAfter is 1\").");
  }
  // Both directions run through the same checks with their own value, length and schedule lists.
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
    // The key is the place, the message's text up to its first ": ", with the column; a second
    // report for the same place and column is dropped, while a report without a column is always
    // kept.
    const std::string key = message.substr(0, message.find(": ")) + "\n" + column;
    if (!column.empty() && !named.insert(key).second)
      return;
    problems.push_back(message);
  };
  // An unreadable table goes straight to the list, bypassing the duplicate rule.
  auto unreadable = [&](const std::string &table, const store::Error &e) {
    problems.push_back(Place{version, table, {}}.where() + ": cannot be read (" + e.message + ").");
  };

  // A local ExperimentSetup, so the check never touches the run's shared Setup().
  ExperimentSetup s;
  auto rs = db.OpenRecordset(setupQuery(version), store::RecordsetType::Snapshot);
  if (!rs) {
    unreadable("tblSetup", rs.error());
    return problems;
  }
  // Without a setup row nothing else can be checked, and this is the only problem returned.
  if (rs->Eof()) {
    problems.push_back(Place{version, "tblSetup", {}}.where() +
                       ": there is no row for this version.");
    return problems;
  }
  rs->MoveFirst();
  readSetup(*rs, version, s, collect);
  rs->Close();

  // True only when the scenario was read without a problem and the schedules were built from it.
  bool scheduled = false;
  auto scenario = db.OpenRecordset(scenarioQuery(s.DelayScenario), store::RecordsetType::Snapshot);
  if (!scenario)
    unreadable("tblDelayScenarios", scenario.error());
  else if (readDelayScenario(*scenario, version, s, collect)) {
    buildDelaySchedule(s);
    scheduled = true;
  }
  // Counts only the setup and scenario problems, before the label checks add theirs.
  loaderProblems = problems.size();
  if (s.graphicalMode) {
    const std::string setupWhere = Place{version, "tblSetup"}.where();
    const std::pair<const char *, std::int16_t> counts[] = {{"numMarks", s.numMarks},
                                                            {"numAmtMarks", s.numAmtMarks},
                                                            {"numEmmMarks", s.numEmmMarks},
                                                            {"numAbsMarks", s.numAbsMarks}};
    // The tables are in the same order as `counts`, so one index pairs each count with its table.
    const char *const tables[] = {"tblLabels", "tblAmtLabels", "tblEmmLabels", "tblAbsLabels"};
    for (size_t i = 0; i < 4; ++i)
      // A count already found faulty would only make its table look wrong as well.
      if (!named.count(setupWhere + "\n" + counts[i].first))
        checkLabels(db, version, tables[i], counts[i].first, counts[i].second, collect);
  }
  // The rest reasons from values the loader accepted; on faulty ones it would only mislead.
  if (scheduled && loaderProblems == 0)
    checkLater(s, version, collect);
  // An empty list means the version passed every check.
  return problems;
}
