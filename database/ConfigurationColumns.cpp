// The columns of the configuration tables: their kinds, the limits of every configured number,
// and where the loader puts tblSetup's values.
#include "database/ConfigurationColumns.h"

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
constexpr double LongestPause = 60000; // milliseconds of a timer between two steps of a year
constexpr L Short{INT16_MIN, INT16_MAX};

// A tblSetup column goes into the member of ExperimentSetup of the same name: one name for both,
// so that no column can be read into another's member. The limits come last: they hold commas.
#define SETUP(member, kind, ...)                                                                   \
  ConfigurationColumn {                                                                            \
    "tblSetup", #member, kind, __VA_ARGS__, &ExperimentSetup::member                               \
  }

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

// A value goes where it fits: whole numbers and numbers into members of their width, flags
// into bools, texts into strings; a number the loader reads has its limits.
constexpr bool fits(const ConfigurationColumn &c) {
  switch (c.field.index()) {
  case 0:
    return std::string_view(c.table) != "tblSetup" || c.kind == K::LookupKey;
  case 1:
  case 2:
    return c.kind == K::Integer && c.limits.has_value();
  case 3:
    return c.kind == K::Real && c.limits.has_value();
  case 4:
    return c.kind == K::Flag;
  case 5:
    return c.kind == K::Text;
  }
  return false;
}
static_assert(std::all_of(std::begin(Columns), std::end(Columns), fits),
              "every tblSetup column goes into a member of its kind");

} // namespace

std::span<const ConfigurationColumn> ConfigurationColumns() {
  return Columns;
}

const std::vector<std::string> &ConfigurationTables() {
  static const std::vector<std::string> tables = [] {
    std::vector<std::string> out;
    for (const auto &c : Columns)
      if (out.empty() || out.back() != c.table)
        out.push_back(c.table);
    return out;
  }();
  return tables;
}

const ConfigurationColumn *FindConfigurationColumn(const std::string &table,
                                                   const std::string &column) {
  for (const auto &c : Columns)
    if (table == c.table && column == c.name)
      return &c;
  return nullptr;
}
