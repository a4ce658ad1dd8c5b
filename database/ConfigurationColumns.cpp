// The columns of the configuration tables: their kinds, the limits of every configured number,
// and where the loader puts tblSetup's values.
#include "database/ConfigurationColumns.h"

#include "platform/support/Number.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

using K = ColumnKind;
using L = ColumnLimits;

// What the run can play, column by column. Within these limits every allowed range runs from
// its lower to its upper limit (emissions and percentages are not negative and nothing goes
// below 0 %), the stock stays finite over the run (the environment takes at most the whole
// excess in a year), and every wait ends within minutes, so no participant is left facing a
// decision that no entry passes or a window that never moves on.
constexpr double Amount = 1e6;         // stocks, emissions and money: far beyond any condition
// LongestPause caps every millisecond wait between two steps of a year (userDelay, envDelay,
// UsrMv, EnvMv). A time-driven year may last ten of them, so TimeBetweenEnvTries reaches at most
// 600000 ms.
constexpr double LongestPause = 60000; // milliseconds of a timer between two steps of a year
// Short is the whole 16-bit range, -32768 to 32767. ScenarioUsed and DelayScenario use it because
// they need no tighter bound. They still need limits, since fits requires them for every
// whole-number member and the reader looks them up before converting.
constexpr L Short{INT16_MIN, INT16_MAX};

// A tblSetup column goes into the member of ExperimentSetup of the same name: one name for both,
// so that no column can be read into another's member. The limits come last: they hold commas.
#define SETUP(member, kind, ...)                                                                   \
  ConfigurationColumn {                                                                            \
    "tblSetup", #member, kind, __VA_ARGS__, &ExperimentSetup::member                               \
  }

// This order is the order readSetup reads tblSetup, and ConfigurationTables derives the schema's
// table order from it. Each table's rows must therefore stay together: a table split into two runs
// would be listed twice. The key rows carry no limits and no member (std::monostate). fits accepts
// that only for tblSetup's key and for the other tables, which are read by column name.
constexpr ConfigurationColumn Columns[] = {
    // One row per version, read in this order.
    {"tblSetup", "Version", K::LookupKey, {}, {}},
    SETUP(MaxTrial, K::Integer, L{1, 30000}),
    SETUP(BaseMoney, K::Real, L{0, Amount}),
    SETUP(numMarks, K::Integer, L{0, 10}),
    SETUP(CostCutValue, K::Real, L{-Amount, Amount}),
    SETUP(numAbsMarks, K::Integer, L{1, 10}),
    SETUP(numAmtMarks, K::Integer, L{1, 10}),
    SETUP(numEmmMarks, K::Integer, L{1, 10}),
    SETUP(InitialFossilEmissions, K::Real, L{0, Amount}),
    SETUP(InitialLandUseEmissions, K::Real, L{0, Amount}),
    SETUP(PercentDownFossilEmissions, K::Real, L{0, 100}),
    SETUP(PercentUpFossilEmissions, K::Real, L{0, 1000}),
    SETUP(PercentDownLandUseEmissions, K::Real, L{0, 100}),
    SETUP(PercentUpLandUseEmissions, K::Real, L{0, 1000}),
    SETUP(InitialAmountInTank, K::Real, L{0, Amount}),
    SETUP(GoalLinePoisition, K::Real, L{0, Amount}),
    SETUP(InitialBackOrder, K::Real, L{0, Amount}),
    SETUP(InitialForwardDischarge, K::Real, L{0, Amount}),
    SETUP(simTimeForTP, K::Real, L{0, 1}),
    SETUP(ScenarioUsed, K::Integer, Short),
    SETUP(DelayScenario, K::Integer, Short),
    SETUP(AbsorptionRate, K::Real, L{0, 1}),
    // The reference emission of a resumed run is the stored decision divided by it.
    SETUP(RetentionFactor, K::Real, L{0, 1, /*leastExcluded=*/true}),
    SETUP(TimePeriodForEnvMvt, K::Integer, L{1, INT16_MAX}),
    SETUP(StartYear, K::Integer, L{0, 9999}),
    SETUP(PreIndustryLevel, K::Real, L{0, Amount}),
    // Passes of the window's event processing, each as short as the machine allows.
    SETUP(EnvironmentDelay, K::Real, L{0, 10000}),
    SETUP(NumSegments, K::Integer, L{1, INT16_MAX}),
    SETUP(ScaleXMarks, K::Integer, L{1, 7}),
    SETUP(BonusAmount, K::Real, L{0, Amount}),
    SETUP(YUnits, K::Text, {}),
    SETUP(graphicalMode, K::Flag, {}),
    SETUP(userDelay, K::Integer, L{0, LongestPause}),
    SETUP(envDelay, K::Integer, L{0, LongestPause}),
    SETUP(RHEIGHT, K::Real, L{1, 1000}),
    SETUP(RWIDTH, K::Real, L{1, 1000}),
    SETUP(UpperBoundFromGoal, K::Real, L{0, Amount}),
    SETUP(LowerBoundFromGoal, K::Real, L{0, Amount}),
    SETUP(ExperimentTimeForInstructions, K::Integer, L{0, INT32_MAX}),
    SETUP(MaxNumberOfAScenarioType, K::Integer, L{0, INT16_MAX}),
    SETUP(IsTimeDriven, K::Flag, {}),
    SETUP(IsBonusOnTimeGap, K::Flag, {}),
    SETUP(ShowBackOrder, K::Flag, {}),
    SETUP(ShowDischargeOrder, K::Flag, {}),
    SETUP(ShowTimePeriods, K::Flag, {}),
    SETUP(deltaTmeBetweenEnvUsr, K::Real, L{0, 86400000}),
    // A time-driven year; a longer one would leave the participant waiting without a sign.
    SETUP(TimeBetweenEnvTries, K::Real, L{0, 10 * LongestPause}),
    SETUP(UsrMv, K::Integer, L{0, LongestPause}),
    SETUP(EnvMv, K::Integer, L{0, LongestPause}),
    SETUP(Language, K::Text, {}),

    // One row per delay segment, in schedule order (the order of insertion, kept by ID). A delay
    // below one year would deliver a decision before it is made, or never.
    {"tblDelayScenarios", "ID", K::Id, {}, {}},
    {"tblDelayScenarios", "DelayScenario", K::Integer, {}, {}},
    {"tblDelayScenarios", "inflowDelayValue", K::Real, L{1, 1000}, {}},
    {"tblDelayScenarios", "inflowDelayLength", K::Real, L{0, INT16_MAX}, {}},
    {"tblDelayScenarios", "outflowDelayValue", K::Real, L{1, 1000}, {}},
    {"tblDelayScenarios", "outflowDelayLength", K::Real, L{0, INT16_MAX}, {}},

    // The marks of the tank and of the three graphs, in LabelNumber order.
    {"tblLabels", "LabelName", K::Text, {}, {}},
    {"tblLabels", "LabelNumber", K::Integer, {}, {}},
    {"tblLabels", "version", K::Lookup, {}, {}},
    {"tblAmtLabels", "LabelName", K::Text, {}, {}},
    {"tblAmtLabels", "LabelNumber", K::Integer, {}, {}},
    {"tblAmtLabels", "version", K::Lookup, {}, {}},
    {"tblEmmLabels", "LabelName", K::Text, {}, {}},
    {"tblEmmLabels", "LabelNumber", K::Integer, {}, {}},
    {"tblEmmLabels", "version", K::Lookup, {}, {}},
    {"tblAbsLabels", "LabelName", K::Text, {}, {}},
    {"tblAbsLabels", "LabelNumber", K::Integer, {}, {}},
    {"tblAbsLabels", "version", K::Lookup, {}, {}},
};

#undef SETUP

// The dictionary. An amount is in the version's YUnits (GtC in the sample); a rate of emissions
// in YUnits per year.
constexpr const char *Amt = "YUnits";
// These are shared unit texts, printed as they stand in the dictionary's unit field. Amt and
// PerYear name the version's own unit, so the dictionary never states a unit the version did not
// configure.
constexpr const char *PerYear = "YUnits per year";
constexpr const char *Ms = "milliseconds";
constexpr const char *Pct = "percent";
// LabelMeaning is one text shared by the LabelNumber rows of all four label tables, so their
// descriptions read alike and stay in step when it changes.
constexpr const char *LabelMeaning = "The mark's place: the marks are read in LabelNumber order.";

// There is one entry per column of Columns, in the same order. A column left without one makes
// DescribeConfigurationColumn return nullptr, and AllowedValues then falls back to the kind and
// limits alone. The fifth text, where given, replaces the derived sentence: Version reads "a text,
// unique without letter case" instead of the kind's "a text, compared without letter case".
constexpr ColumnDescription Descriptions[] = {
    {"tblSetup", "Version", "",
     "The version's name: what the login offers and what every result row is filed under. A, B, "
     "C and D have instruction pictures and a demonstration of their own; 50Years shows no "
     "instructions.",
     "a text, unique without letter case"},
    {"tblSetup", "MaxTrial", "years", "The simulated years of a run."},
    {"tblSetup", "BaseMoney", "dollars",
     "The base pay. The closing message pays it plus 3/385 of (400 less the run's total cost or "
     "bonus), rounded up to whole dollars, and never less than it: a total of 400 or more pays the "
     "base pay alone."},
    {"tblSetup", "numMarks", "marks",
     "Level marks on the drawn tank (tank view): the rows of tblLabels the version needs."},
    {"tblSetup", "CostCutValue", "", "Kept from earlier designs; the program does not use it."},
    {"tblSetup", "numAbsMarks", "marks",
     "Value marks of the absorption graph (tank view): the rows of tblAbsLabels it needs."},
    {"tblSetup", "numAmtMarks", "marks",
     "Value marks of the concentration graph (tank view): the rows of tblAmtLabels it needs."},
    {"tblSetup", "numEmmMarks", "marks",
     "Value marks of the emissions graph (tank view): the rows of tblEmmLabels it needs."},
    {"tblSetup", "InitialFossilEmissions", PerYear,
     "Fossil-fuel emissions of the year before the run: the first allowed range lies around it."},
    {"tblSetup", "InitialLandUseEmissions", PerYear,
     "Deforestation (land-use) emissions of the year before the run: the first allowed range "
     "lies around it."},
    {"tblSetup", "PercentDownFossilEmissions", Pct,
     "How far below the reference emission the fossil-fuel range starts; 100 allows 0."},
    {"tblSetup", "PercentUpFossilEmissions", Pct,
     "How far above the reference emission the fossil-fuel range ends."},
    {"tblSetup", "PercentDownLandUseEmissions", Pct,
     "How far below the reference emission the deforestation range starts; 100 allows 0."},
    {"tblSetup", "PercentUpLandUseEmissions", Pct,
     "How far above the reference emission the deforestation range ends."},
    {"tblSetup", "InitialAmountInTank", Amt, "The stock at the start of a fresh run."},
    {"tblSetup", "GoalLinePoisition", Amt,
     "The goal: the middle of the goal band. The shipped instruction pictures state 938."},
    {"tblSetup", "InitialBackOrder", Amt,
     "The inflow pipeline's content at the start: emissions decided before the run, reaching "
     "the stock in equal parts in the years before the first decision arrives (the delay less "
     "one year)."},
    {"tblSetup", "InitialForwardDischarge", Amt,
     "The outflow pipeline's content at the start, taken out in equal parts in the years before "
     "the first outflow decision acts."},
    {"tblSetup", "simTimeForTP", "",
     "The share of a year's net flow (emissions less absorption) that the environment's move "
     "adds to the stock; 1 adds it whole."},
    {"tblSetup", "ScenarioUsed", "", "Kept from earlier designs; the program does not use it."},
    {"tblSetup", "DelayScenario", "",
     "The key of the version's rows in tblDelayScenarios: how many years a decision takes to "
     "reach the stock, and when that changes."},
    {"tblSetup", "AbsorptionRate", "per year",
     "The share of the stock's excess over PreIndustryLevel the environment absorbs each year."},
    {"tblSetup", "RetentionFactor", "",
     "What share of the decided emissions stays in the stock; the ranges are centred on the "
     "retained emission."},
    {"tblSetup", "TimePeriodForEnvMvt", "years",
     "Years between two decisions (decision-driven runs): in the years between, the last "
     "decision is repeated."},
    {"tblSetup", "StartYear", "calendar year", "The calendar year of the run's year 0."},
    {"tblSetup", "PreIndustryLevel", Amt,
     "The stock the environment absorbs towards; the stock never falls below it while emissions "
     "are not negative."},
    {"tblSetup", "EnvironmentDelay", "passes",
     "Passes of the window's event processing before the environment moves."},
    {"tblSetup", "NumSegments", "segments", "Segments of the graphs' time axes."},
    {"tblSetup", "ScaleXMarks", "marks", "Tick marks on the graphs' time axes."},
    {"tblSetup", "BonusAmount", "points per YUnit, or per year",
     "Tank view: the cost of each year per unit the stock lies outside the goal band. Unit "
     "blocks: the bonus of each year the stock ends inside the band (or, with IsBonusOnTimeGap, "
     "each year decided in time)."},
    {"tblSetup", "YUnits", "",
     "The unit named in the window's captions and the reports (GtC in the sample).",
     "a text, may be empty"},
    {"tblSetup", "graphicalMode", "",
     "1: the tank view, drawn to scale, with a cost outside the band; 0: unit blocks, with a "
     "bonus inside it."},
    {"tblSetup", "userDelay", Ms,
     "From a submitted decision to its effect on the stock being shown."},
    {"tblSetup", "envDelay", Ms, "From the environment's move to its display being cleared."},
    {"tblSetup", "RHEIGHT", "pixels", "Height of one unit block (unit-block view)."},
    {"tblSetup", "RWIDTH", "pixels", "Width of one unit block (unit-block view)."},
    {"tblSetup", "UpperBoundFromGoal", Amt,
     "How far above the goal the goal band reaches (its upper edge is the goal plus this)."},
    {"tblSetup", "LowerBoundFromGoal", Amt,
     "How far below the goal the goal band reaches (its lower edge is the goal less this)."},
    {"tblSetup", "ExperimentTimeForInstructions", "",
     "A number written unchanged into every event row, for the researcher's own use."},
    {"tblSetup", "MaxNumberOfAScenarioType", "entries",
     "Capacity of the environment's arrays and of the delay schedule: at least the delay "
     "scenario's rows."},
    {"tblSetup", "IsTimeDriven", "",
     "1: the years go on by a timer (TimeBetweenEnvTries) and the participant decides while one "
     "runs; 0: a year goes on when the participant submits."},
    {"tblSetup", "IsBonusOnTimeGap", "",
     "1: the bonus is paid for a decision submitted within deltaTmeBetweenEnvUsr of the "
     "environment's move, not for the stock inside the band."},
    {"tblSetup", "ShowBackOrder", "", "1: shows the inflow pipeline's content (the back order)."},
    {"tblSetup", "ShowDischargeOrder", "",
     "1: shows the outflow pipeline's content (the discharge order)."},
    {"tblSetup", "ShowTimePeriods", "",
     "1: shows the year and the last year of the run in the window."},
    {"tblSetup", "deltaTmeBetweenEnvUsr", Ms,
     "With IsBonusOnTimeGap: the longest gap from the environment's move to the submission that "
     "still earns the bonus."},
    {"tblSetup", "TimeBetweenEnvTries", Ms, "Length of one year of a time-driven run."},
    {"tblSetup", "UsrMv", Ms, "From the user flows to the year's cost being shown."},
    {"tblSetup", "EnvMv", Ms, "From clearing the environment's display to the next step."},
    {"tblSetup", "Language", "",
     "The language of the participant's texts: a Language of tblTexts. Empty: the built-in "
     "English.",
     "a text: a language of tblTexts, or empty for the built-in English"},

    {"tblDelayScenarios", "ID", "", "The row's number; the segments follow it in order.",
     "a whole number, given by the database"},
    {"tblDelayScenarios", "DelayScenario", "",
     "The scenario the row belongs to: the DelayScenario of tblSetup.", "a whole number"},
    {"tblDelayScenarios", "inflowDelayValue", "years",
     "Years a fossil-fuel and deforestation decision takes to reach the stock in this segment "
     "(1: the next year)."},
    {"tblDelayScenarios", "inflowDelayLength", "years",
     "Years the segment lasts; the next row's delay follows."},
    {"tblDelayScenarios", "outflowDelayValue", "years",
     "Years an outflow decision takes to act in this segment."},
    {"tblDelayScenarios", "outflowDelayLength", "years",
     "Years the outflow segment lasts; the next row's delay follows."},

    {"tblLabels", "LabelName", "", "The text of one level mark of the drawn tank.",
     "a text; its number is read as the mark's value"},
    {"tblLabels", "LabelNumber", "", LabelMeaning, "a whole number"},
    {"tblLabels", "version", "", "The version the mark belongs to.", "a Version of tblSetup"},
    {"tblAmtLabels", "LabelName", "", "The text of one value mark of the concentration graph.",
     "a text; its number is read as the mark's value"},
    {"tblAmtLabels", "LabelNumber", "", LabelMeaning, "a whole number"},
    {"tblAmtLabels", "version", "", "The version the mark belongs to.", "a Version of tblSetup"},
    {"tblEmmLabels", "LabelName", "", "The text of one value mark of the emissions graph.",
     "a text; its number is read as the mark's value"},
    {"tblEmmLabels", "LabelNumber", "", LabelMeaning, "a whole number"},
    {"tblEmmLabels", "version", "", "The version the mark belongs to.", "a Version of tblSetup"},
    {"tblAbsLabels", "LabelName", "", "The text of one value mark of the absorption graph.",
     "a text; its number is read as the mark's value"},
    {"tblAbsLabels", "LabelNumber", "", LabelMeaning, "a whole number"},
    {"tblAbsLabels", "version", "", "The version the mark belongs to.", "a Version of tblSetup"},
};

// A value goes where it fits: whole numbers and numbers into members of their width, flags
// into bools, texts into strings; a number the loader reads has its limits.
constexpr bool fits(const ConfigurationColumn &c) {
  // The variant's alternative index names the member's type, in SetupField's order: 0 none, 1
  // int32, 2 int16, 3 double, 4 bool, 5 string.
  switch (c.field.index()) {
  case 0:
    // No member is allowed for every row of the other tables, which are read by name, and in
    // tblSetup only for its key. So no tblSetup value column can be silently skipped by
    // readSetup's loop.
    return std::string_view(c.table) != "tblSetup" || c.kind == K::LookupKey;
  case 1:
  case 2:
    // Both widths of whole number need the Integer kind and limits. RowReader::number fetches
    // limits through limitsOf, which aborts the program when a column has none.
    return c.kind == K::Integer && c.limits.has_value();
  case 3:
    // A double member likewise needs the Real kind with limits.
    return c.kind == K::Real && c.limits.has_value();
  case 4:
    // Flags and texts need no limits: the reader checks no range for them.
    return c.kind == K::Flag;
  case 5:
    return c.kind == K::Text;
  }
  // This is reached only by an index outside the six alternatives; such a column does not fit.
  return false;
}
// The check runs at compile time. A row pairing a member with the wrong kind, or a number without
// limits, stops the build instead of failing a participant's run. Rows of the other tables have no
// member and pass through case 0.
static_assert(std::all_of(std::begin(Columns), std::end(Columns), fits),
              "every tblSetup column goes into a member of its kind");

} // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const ConfigurationColumn> ConfigurationColumns() {
  return Columns;
}

const std::vector<std::string> &ConfigurationTables() {
  // The list is built once, on the first call; a function-local static is initialised only once
  // even with concurrent callers.
  static const std::vector<std::string> tables = [] {
    std::vector<std::string> out;
    // A table enters the list when it differs from the previous row's table. The columns above
    // therefore give six tables: tblSetup, tblDelayScenarios, tblLabels, tblAmtLabels,
    // tblEmmLabels, tblAbsLabels.
    for (const auto &c : Columns)
      if (out.empty() || out.back() != c.table)
        out.push_back(c.table);
    return out;
  }();
  return tables;
}

// This is a linear search with exact names. tblSetup's key is found only as "Version", while the
// label tables' column is "version".
const ConfigurationColumn *FindConfigurationColumn(const std::string &table,
                                                   const std::string &column) {
  for (const auto &c : Columns)
    if (table == c.table && column == c.name)
      return &c;
  // nullptr for an unknown column; limitsOf in the reader treats that as fatal for a number.
  return nullptr;
}

std::span<const ColumnDescription> ConfigurationColumnDescriptions() {
  return Descriptions;
}

// This is the same linear search, over Descriptions, with exact names.
const ColumnDescription *DescribeConfigurationColumn(const std::string &table,
                                                     const std::string &column) {
  for (const auto &d : Descriptions)
    if (table == d.table && column == d.name)
      return &d;
  return nullptr;
}

std::string AllowedValues(const ConfigurationColumn &column) {
  // The description's own sentence wins wherever it has one, even over the limits. Language
  // reports its tblTexts rule rather than the plain "a text".
  if (const ColumnDescription *d = DescribeConfigurationColumn(column.table, column.name);
      d && d->allowed)
    return d->allowed;
  const auto number = [](double x) { return support::ShortestText(x); };
  switch (column.kind) {
  case K::Id:
    return "a whole number, given by the database";
  case K::Flag:
    return "0 or 1 (empty: 0)";
  case K::Text:
    return "a text";
  case K::RequiredText:
    return "a text, not empty";
  case K::Lookup:
  case K::LookupKey:
    return "a text, compared without letter case";
  case K::Integer:
  case K::Real:
    // Only the two numeric kinds fall through to the range sentence below.
    break;
  }
  const std::string what = column.kind == K::Integer ? "a whole number" : "a number";
  // This is reached only by a numeric column without limits and without a description of its own.
  if (!column.limits)
    return what;
  const ColumnLimits &l = *column.limits;
  // MaxTrial {1, 30000} gives "a whole number from 1 to 30000". RetentionFactor, with
  // leastExcluded, gives "a number above 0 up to 1".
  return what + (l.leastExcluded ? " above " : " from ") + number(l.least) +
         (l.leastExcluded ? " up to " : " to ") + number(l.most);
}
