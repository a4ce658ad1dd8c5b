// Reading a version's configuration rows, by the rules of the one description of its columns.
#include "database/ConfigurationReader.h"

#include "database/ConfigurationColumns.h"
#include "engine/Numbers.h"
#include "platform/support/Number.h"
#include "platform/support/Utf8.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <variant>

namespace configuration {

// This shows a value as the researcher stored it. A Null gets words of its own. A text is quoted,
// so an empty or space-padded text stays visible. Any other value is shown by its text form,
// unquoted.
std::string stored(const store::Value &v) {
  if (v.isNull())
    return "nothing (Null)";
  return v.isText() ? quoted(v.asText()) : v.asText();
}

namespace {

// Each lambda's call operator joins one overload set for std::visit. Aggregate deduction lets
// Overloaded{...} be written without a deduction guide.
template <typename... F> struct Overloaded : F... { using F::operator()...; };

bool sameIgnoringCase(const std::string &a, const std::string &b) {
  return utf8::sameIgnoringCase(a, b);
}

// Every column that RowReader::number reads must have limits. The assert names the rule in a debug
// build, and the abort stops a build without asserts before it dereferences an empty optional.
const ColumnLimits &limitsOf(const std::string &table, const std::string &column) {
  const ConfigurationColumn *c = FindConfigurationColumn(table, column);
  assert(c && c->limits && "every configured number has its limits in ConfigurationColumns");
  if (!c || !c->limits)
    std::abort();
  return *c->limits;
}

// Reads the columns of one row; a missing column, a Null or text number, or a value out of its
// range is reported with the version, the table, the column and the value as stored.
// Columns of tblSetup added after databases were in use: a database without one plays on with
// its default (Language: the built-in English).
bool isLaterColumn(std::string_view column) {
  // Only Language is such a column; its text is read by laterText, which says nothing when the
  // column is absent.
  return column == "Language";
}

// RowReader works on the row the recordset's cursor stands on and never moves it, so callers
// position the cursor first. A failing read reports and returns a neutral value (0, false, empty
// text), so one pass collects every problem of a row. It keeps references to the recordset and the
// report, which must outlive it.
class RowReader {
public:
  RowReader(const store::Recordset &rs, Place place, const Report &report)
      : rs_(rs), place_(std::move(place)), report_(report) {}

  std::optional<store::Value> raw(const std::string &column) const {
    auto v = rs_.Field(column);
    if (!v) {
      report_(column, place_.where() + ": the column " + column + " is missing (" +
                          v.error().message + ").");
      return std::nullopt;
    }
    return v.value();
  }
  // A Null is an error for a number. A text must be wholly a number. Any other value is read as a
  // double.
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
    // For a text, StrictNumber has already filled d; any other value is read through asDouble.
    d = v->isText() ? d : v->asDouble();
    // A NaN would slip past both limit comparisons in number, since it compares false with
    // everything.
    if (!std::isfinite(d)) {
      report_(column, holds(column, *v) + ", which is not a finite number.");
      return std::nullopt;
    }
    return d;
  }
  // A number within its column's limits (ConfigurationColumns); 0 when it is not.
  double number(const std::string &column) const {
    auto d = tryNumber(column);
    if (!d)
      return 0;
    const ColumnLimits &limit = limitsOf(place_.table, column);
    // With leastExcluded, the bound itself fails. RetentionFactor 0 reports "it must be more than
    // 0", while AbsorptionRate 0 passes.
    if (*d < limit.least || (limit.leastExcluded && *d == limit.least)) {
      // The raw value is fetched again for the message, so the stored form is shown, not the
      // parsed double.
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
    // Rounding is half to even, so 2.5 becomes 2 and 3.5 becomes 4. A value already reported by
    // number arrives here as 0 and passes without a second report. The range test keeps the cast
    // defined.
    double d = RoundHalfEven(number(column));
    if (d < INT16_MIN || d > INT16_MAX) {
      report_(column, place_.where() + ": the column " + column + " holds " + ShortestText(d) +
                          ", outside the whole numbers from -32768 to 32767.");
      return 0;
    }
    return std::int16_t(d);
  }
  std::int32_t int32(const std::string &column) const {
    // This is the same rounding and guard for 32-bit members such as
    // ExperimentTimeForInstructions, whose limits reach INT32_MAX.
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
    // A non-text value goes by asFlag. A text that parses as a number counts by it: "0" is false,
    // "2" is true. Any other text keeps asFlag's reading, and is reported unless asFlag reads it
    // as true or it is "false" in any letter case.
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
    // A missing column is reported by raw; a Null reads as empty text without a report.
    auto v = raw(column);
    return !v || v->isNull() ? std::string() : v->asText();
  }
  // A text column that databases made before it was added lack: empty there.
  std::string laterText(const std::string &column) const {
    // This goes to the recordset directly, bypassing raw, so an absent column yields empty text
    // without a report.
    auto v = rs_.Field(column);
    return !v || v->isNull() ? std::string() : v->asText();
  }

private:
  // "Version "A", table tblSetup: the column X holds "fast"": the value as stored.
  std::string holds(const std::string &column, const store::Value &v) const {
    return place_.where() + ": the column " + column + " holds " + stored(v);
  }

  // Place is held by value because callers build one per row; the recordset and the report are
  // only referenced.
  const store::Recordset &rs_;
  Place place_;
  const Report &report_;
};

// What no single column's limits say: a version that draws the tank puts the bottom of the tank's
// and the concentration graph's scales one label step below their first label, and the
// environment's arrays are indexed by the trial.
void checkSetup(const ExperimentSetup &s, const Place &place, const Report &report) {
  // With graphicalMode 1 and numMarks 1, numMarks is reported: there is no second label to take
  // the step below the first from. With graphicalMode 0, any count within the limits passes.
  for (const auto &[column, count] : {std::pair<const char *, int>{"numMarks", s.numMarks},
                                      std::pair<const char *, int>{"numAmtMarks", s.numAmtMarks}})
    if (s.graphicalMode && count < 2)
      report(column, place.where() + ": the column " + column + " holds " + std::to_string(count) +
                         "; a version that draws the tank (graphicalMode) needs 2 or more, "
                         "since its scale begins one label step below the first label.");
  // For example, MaxTrial 50 needs MaxNumberOfAScenarioType 49 or more; 48 + 1 < 50 is reported.
  if (int(s.MaxNumberOfAScenarioType) + 1 < s.MaxTrial)
    report("MaxNumberOfAScenarioType",
           place.where() + ": the column MaxNumberOfAScenarioType holds " +
               std::to_string(s.MaxNumberOfAScenarioType) + "; it must be at least MaxTrial - 1 (" +
               std::to_string(s.MaxTrial - 1) +
               "), since the environment's yearly values are kept for every year.");
}

} // namespace

// The tblSetup row the recordset stands on, read column by column in the table's order.
void readSetup(const store::Recordset &rs, const std::string &version, ExperimentSetup &s,
               const Report &report) {
  const Place place{version, "tblSetup"};
  RowReader row(rs, place, report);
  // AfterEveryNTrials is no column; every version gets 1 before its columns are read.
  s.AfterEveryNTrials = 1;
  // Only tblSetup's rows drive the loop, in Columns order. Each row's member pointer picks the
  // reader, so the pairing checked by fits at compile time decides how the value is parsed.
  for (const ConfigurationColumn &c : ConfigurationColumns()) {
    if (std::string_view(c.table) != "tblSetup")
      continue;
    std::visit(Overloaded{
                   [](std::monostate) {},
                   [&](std::int32_t ExperimentSetup::*m) { s.*m = row.int32(c.name); },
                   [&](std::int16_t ExperimentSetup::*m) { s.*m = row.int16(c.name); },
                   [&](double ExperimentSetup::*m) { s.*m = row.number(c.name); },
                   [&](bool ExperimentSetup::*m) { s.*m = row.flag(c.name); },
                   [&](std::string ExperimentSetup::*m) {
                     s.*m = isLaterColumn(c.name) ? row.laterText(c.name) : row.text(c.name);
                   },
               },
               c.field);
  }
  // Cross-column rules run last, on the values as read. A column already reported has become 0 and
  // may be reported again here; numMarks out of range in a tank version is one case.
  checkSetup(s, place, report);
}

store::Source setupQuery(const std::string &version) {
  // The version is bound as a parameter, not pasted into the SQL text.
  return store::Source::query("Select * from tblSetup where version=?", {store::Value(version)});
}

store::Source scenarioQuery(std::int16_t scenario) {
  // Ordering by ID keeps the segments in schedule order; the int16 key is widened to int for the
  // bound Value.
  return store::Source::query("Select * from tblDelayScenarios where DelayScenario=? order by ID",
                              {store::Value(int(scenario))});
}

bool readDelayScenario(store::Recordset &rs, const std::string &version, ExperimentSetup &s,
                       const Report &report) {
  const Place place{version, "tblDelayScenarios"};
  // With no rows, false is returned before any member of s is touched.
  if (rs.Eof()) {
    report("", place.where() + ": there are no rows for the delay scenario " +
                   std::to_string(s.DelayScenario) + " that tblSetup.DelayScenario names.");
    return false;
  }
  // The cursor goes to the last row before RecordCount is taken, and back with MoveFirst before
  // the rows are read.
  rs.MoveLast();
  int count = rs.RecordCount();
  // For example, MaxNumberOfAScenarioType 2 holds 3 segments; a fourth row is refused. This keeps
  // buildDelaySchedule within its arrays.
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
  // There is one slot more than the rows; the extra slot stays 0 past the last segment.
  s.inflowDelayValue.assign(count + 1, 0.0);
  s.inflowDelayLength.assign(count + 1, 0.0);
  s.outflowDelayValue.assign(count + 1, 0.0);
  s.outflowDelayLength.assign(count + 1, 0.0);
  rs.MoveFirst();
  for (int i = 0; !rs.Eof(); ++i, rs.MoveNext()) {
    Place rowPlace = place;
    // A single-row scenario names no row in its messages; with more rows, each message gives the
    // 1-based row number.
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
  // The schedule has MaxNumberOfAScenarioType + 1 slots and at least one. Slots past the segments
  // stay 0.
  size_t size = size_t(std::max<int>(s.MaxNumberOfAScenarioType + 1, 1));
  s.InflowSchedule.assign(size, 0);
  s.OutflowSchedule.assign(size, 0);
  // Without segments, the schedule stays all zeros and the length arrays are not read.
  if (s.InflowSegmentCount < 1)
    return;
  // The lengths become running totals, the year each segment ends: lengths 10, 5, 20 give 10, 15,
  // 35. This relies on the length arrays sized by readDelayScenario.
  s.InflowSchedule[0] = RoundToInt16(s.inflowDelayLength[0]);
  s.OutflowSchedule[0] = RoundToInt16(s.outflowDelayLength[0]);
  for (int i = 1; i < s.InflowSegmentCount; ++i)
    s.InflowSchedule[i] = RoundToInt16(s.InflowSchedule[i - 1] + s.inflowDelayLength[i]);
  for (int i = 1; i < s.OutflowSegmentCount; ++i)
    s.OutflowSchedule[i] = RoundToInt16(s.OutflowSchedule[i - 1] + s.outflowDelayLength[i]);
}

store::Source labelQuery(const std::string &table, const std::string &version,
                         const std::string &order) {
  // Only the version is bound. The table name is pasted in, so it must be one of the label tables.
  // The order text is appended right after "order by LabelNumber".
  return store::Source::query("Select LabelName from " + table +
                                  " where version=? order by LabelNumber" + order,
                              {store::Value(version)});
}

bool readLabelList(store::Recordset &rs, const Place &place, std::int16_t count,
                   std::vector<std::string> &list, const Report &report) {
  // The list is sized to count before any check, so a failed read still leaves count empty names.
  // A negative count gives an empty list.
  list.assign(size_t(std::max<int>(count, 0)), std::string());
  // Fewer rows than count is a problem. Extra rows are allowed and left unread.
  if (rs.RecordCount() < count) {
    report("", place.where() + ": " + std::to_string(rs.RecordCount()) +
                   " label rows, but the configuration counts " + std::to_string(count) + ".");
    return false;
  }
  // With no rows (possible only when count is 0), the cursor is not moved.
  if (!rs.Eof()) {
    rs.MoveFirst();
    // One reader serves every row because it reads whatever row the cursor stands on.
    RowReader row(rs, place, report);
    for (int i = 0; i < count; ++i) {
      list[i] = row.text("LabelName");
      rs.MoveNext();
    }
  }
  return true;
}

std::string readText(const store::Recordset &rs, const Place &place, const std::string &column,
                     const Report &report) {
  // A temporary reader gives this single read the same missing-column report as the others.
  return RowReader(rs, place, report).text(column);
}

} // namespace configuration
