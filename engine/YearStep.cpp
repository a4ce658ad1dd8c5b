// The formulas of one simulated year on plain values.
#include "engine/YearStep.h"

#include "engine/Numbers.h"

#include <cmath>

long long ArrivingYear(std::int32_t trial, std::int16_t delay) {
  // Widened to long long before the subtraction. Worked example: trial 5 with delay 3 gives 5 - 2
  // = 3, and delay 1 gives 5. Trial 1 with delay 3 gives -1, so the initial pipeline delivers.
  return (long long)trial - (delay - 1);
}

DelayChange DelayInForce(std::int32_t trial, std::int32_t maxTrial, std::int16_t segments,
                         const std::vector<std::int16_t> &schedule,
                         const std::vector<double> &values, std::int16_t current) {
  DelayChange out{current, false};
  for (int seg = 0; seg < segments; ++seg) {
    // A segment needs both its schedule entry and the following value (values[seg + 1]). At the
    // first segment lacking either, the loop stops and returns the delay that earlier segments
    // set.
    if (seg >= (int)schedule.size() || seg + 1 >= (int)values.size()) {
      out.scheduleShort = true;
      return out;
    }
    // The loop has no break, so a later segment ending in the same year overrides an earlier one.
    // In the year equal to maxTrial the delay never changes.
    if (trial == schedule[size_t(seg)] && trial != maxTrial)
      out.delay = RoundToInt16(values[size_t(seg) + 1]);
  }
  return out;
}

bool UserFlowsAct(std::int32_t trial, std::int16_t everyN) {
  // With everyN 3, years 3, 6, 9 and so on act.
  return trial % everyN == 0;
}

Arrival ArrivalOf(long long arrivingYear, double entry) {
  // Before the run, the initial pipeline's entry arrives even when it is 0, and it is marked as
  // not decided.
  if (arrivingYear <= 0)
    return {true, entry, false};
  if (entry > 0)
    return {true, entry, true};
  // A decision of 0 or less brings nothing: arrives and decided are false and the amount is 0.
  return {};
}

double PipelineAfter(double total, double arriving, double decided) {
  return total - arriving + decided;
}

double Absorption(double stockUnits, double preIndustryLevel, double rate) {
  return (stockUnits - preIndustryLevel) * rate;
}

double EnvironmentChange(double inflow, double absorption, double timeStep) {
  return (inflow - absorption) * timeStep;
}

YearCost CostOutsideBand(double stockUnits, const GoalBand &band, double rate, double total) {
  // The edges and the stock are rounded the same way before comparing. Worked example: goal 10,
  // lower 2, upper 3 gives the band 8..13; a stock of 14 with rate 5 costs 5.
  const double lo = RoundTo(band.goal - band.lowerFromGoal, 1000);
  const double hi = RoundTo(band.goal + band.upperFromGoal, 1000);
  const double a = RoundTo(stockUnits, 1000);
  if (lo <= a && a <= hi)
    return {0, total};
  // The distance is measured to lo when below the band, otherwise to hi.
  const double cost = std::fabs(a - (a < lo ? lo : hi)) * rate;
  return {cost, total + cost};
}

YearCost BonusInsideBand(double stock, const GoalBand &band, double bonus, double total) {
  const double lo = RoundTo(band.goal - band.lowerFromGoal, 1000);
  const double hi = RoundTo(band.upperFromGoal + band.goal, 1000);
  const double a = RoundTo(stock, 1000);
  if (lo <= a && a <= hi)
    return {bonus, total + bonus};
  return {0, total};
}

YearCost BonusOnTimeGap(bool environmentMoved, bool submitted, double gapSeconds,
                        double greatestGapMs, double bonus, double total) {
  // Milliseconds become seconds: greatestGapMs 2500 accepts gaps up to 2.5 seconds.
  if (environmentMoved && submitted && greatestGapMs / 1000 >= gapSeconds)
    return {bonus, total + bonus};
  return {0, total};
}

AllowedRange AllowedRanges(double fossil, double defor, const ExperimentSetup &x) {
  AllowedRange r;
  // Worked example: fossil 10 with 20 percent down and 30 percent up allows 8 to 13.
  r.fossilFrom = (1 - x.PercentDownFossilEmissions / 100) * fossil;
  r.fossilTo = fossil * (x.PercentUpFossilEmissions / 100 + 1);
  r.deforFrom = (1 - x.PercentDownLandUseEmissions / 100) * defor;
  r.deforTo = defor * (x.PercentUpLandUseEmissions / 100 + 1);
  return r;
}

namespace {
bool within(double v, double from, double to) {
  return from <= v && v <= to;
}
} // namespace

bool DecisionAllowed(double fossil, double defor, const AllowedRange &shown) {
  return within(defor, shown.deforFrom, shown.deforTo) &&
         within(fossil, shown.fossilFrom, shown.fossilTo);
}
