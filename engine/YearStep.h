// The formulas of one simulated year on plain values: which delay is in force, what the delayed
// user flows bring, what the environment absorbs, what the year costs and which decisions are
// allowed. No window, no database, no clock: the window's handlers look the values up in the
// run (failing there on an index outside the years), call these, and apply what comes back.
#pragma once

#include "engine/ExperimentSetup.h"

#include <cstdint>
#include <vector>

// Year of the decision that reaches the stock in year `trial` when the flow takes `delay` years
// (a delay of 1 brings this year's decision); 0 or less means the decision would date from
// before the run, so the initial pipeline delivers instead.
long long ArrivingYear(std::int32_t trial, std::int16_t delay);

// The delay of one flow from year `trial` on. Each segment whose scheduled end is `trial` sets
// the delay to its successor's value (rounded to whole years), the later segment winning; in the
// last year nothing changes. `scheduleShort` is true when a segment has no schedule entry or no
// successor value: `delay` then holds what the segments before it set.
struct DelayChange {
  std::int16_t delay = 0;     // years
  bool scheduleShort = false; // the configuration lists fewer entries than its segments
};
DelayChange DelayInForce(std::int32_t trial, std::int32_t maxTrial, std::int16_t segments,
                         const std::vector<std::int16_t> &schedule,
                         const std::vector<double> &values, std::int16_t current);

// True when the delayed user flows act in year `trial`. Assumes everyN != 0.
bool UserFlowsAct(std::int32_t trial, std::int16_t everyN);

// What a delayed user flow brings in a year.
struct Arrival {
  bool arrives = false; // something reaches the stock, or is announced to
  double amount = 0;    // unit of the configuration
  bool decided = false; // it is a participant's decision, not the initial pipeline
};
// `entry` is the initial pipeline's entry for the year when arrivingYear <= 0 (it always
// arrives, even at 0), otherwise the decision of arrivingYear (it arrives only above 0).
Arrival ArrivalOf(long long arrivingYear, double entry);

// The pipeline's content after `arriving` left it and this year's decision `decided` entered.
double PipelineAfter(double total, double arriving, double decided);

// The environment's absorption of a year: the excess of the stock over the pre-industrial level
// times the rate. Negative below the level.
double Absorption(double stockUnits, double preIndustryLevel, double rate);

// The stock's change in one environment move, unit of the configuration.
double EnvironmentChange(double inflow, double absorption, double timeStep);

// The cost or bonus of one year and the run's total after it.
struct YearCost {
  double current = 0; // this year's cost (tank mode) or bonus
  double total = 0;   // the sum over the run so far
};

// The goal band as the configuration states it, in the unit of the configuration.
struct GoalBand {
  double goal = 0;          // middle of the band
  double lowerFromGoal = 0; // the band reaches this far below the goal
  double upperFromGoal = 0; // and this far above it
};

// Tank mode: a stock inside the band (edges included, all three rounded to three decimals)
// costs nothing; outside it costs `rate` per unit of distance to the nearer edge.
YearCost CostOutsideBand(double stockUnits, const GoalBand &band, double rate, double total);
// Unit-block mode: a stock inside the band (edges included, rounded as above) earns `bonus`;
// outside it earns nothing.
YearCost BonusInsideBand(double stock, const GoalBand &band, double bonus, double total);
// Bonus on the time gap: `bonus` when the environment moved, a decision was submitted, and the
// gap between the two in seconds is at most greatestGapMs / 1000.
YearCost BonusOnTimeGap(bool environmentMoved, bool submitted, double gapSeconds,
                        double greatestGapMs, double bonus, double total);

// The allowed emissions of the coming year around the reference emissions.
struct AllowedRange {
  double fossilFrom = 0, fossilTo = 0; // unit of the configuration
  double deforFrom = 0, deforTo = 0;
};
AllowedRange AllowedRanges(double fossil, double defor, const ExperimentSetup &setup);

// True when both entries lie within the range as shown to the participant, edges included.
bool DecisionAllowed(double fossil, double defor, const AllowedRange &shown);
