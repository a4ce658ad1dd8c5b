// The formulas of a simulated year on plain values: delays, arrivals, absorption, cost and the
// allowed ranges, each tried without a window or a database.
#include "engine/YearStep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What arrives in `trial` as the year cycle asks it: the decision of the arriving year, or the
// initial pipeline's entry for the year when that decision would date from before the run.
Arrival arrivalIn(int trial, std::int16_t delay, const std::vector<double> &decisions,
                  const std::vector<double> &pipeline) {
  // The cases fit year = trial + 1 − delay: trial 5 with delay 3 reads the decision of year 3, and
  // trial 1 with delay 2 gives year 0.
  long long year = ArrivingYear(trial, delay);
  // Year 0 or earlier reads the pipeline at the trial, not at the year, and any later year reads
  // that year's decision.
  return ArrivalOf(year, year <= 0 ? pipeline.at(size_t(trial)) : decisions.at(size_t(year)));
}

TEST(DelayedFlows, TheDecisionOfTheArrivingYearOrThePipelineArrives) {
  // Year:                              0  1    2  3    4    5    6
  const std::vector<double> decisions{0, 5.5, 0, 7.25, -1, 3, 4};
  const std::vector<double> pipeline{0, 2, 0, 1, 1, 1, 1};
  struct Case {
    const char *what;
    int trial;
    std::int16_t delay;
    bool arrives;
    double amount;
    bool decided;
  } cases[] = {
      {"a delay of 1 brings this year's decision", 1, 1, true, 5.5, true},
      {"a decision of 0 arrives as nothing", 2, 1, false, 0, false},
      {"a negative decision arrives as nothing", 4, 1, false, 0, false},
      {"a delay of 0 brings next year's decision", 2, 0, true, 7.25, true},
      {"a delay of several years reaches back", 5, 3, true, 7.25, true},
      {"the first year of a delay of 2 comes from the pipeline", 1, 2, true, 2, false},
      {"the pipeline's entry of 0 still arrives", 2, 3, true, 0, false},
      {"a delay as long as the run so far still comes from the pipeline", 3, 4, true, 1, false},
      {"one year later the first decision arrives", 5, 5, true, 5.5, true},
  };
  // decided tells decided arrivals apart from the pipeline's. A decision of 0 or less does not
  // arrive, while a pipeline entry of 0 still does.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Arrival a = arrivalIn(c.trial, c.delay, decisions, pipeline);
    EXPECT_EQ(a.arrives, c.arrives);
    EXPECT_EQ(a.amount, c.amount);
    EXPECT_EQ(a.decided, c.decided);
  }
}

TEST(DelayedFlows, ThePipelineLosesWhatArrivesAndGainsThisYearsDecision) {
  // What stays in the pipeline: 10 less the 2 arriving plus the 3 decided gives 11, and 2 − 2 + 0
  // leaves 0.
  EXPECT_EQ(PipelineAfter(10, 2, 3), 11);
  EXPECT_EQ(PipelineAfter(10, 0, 0), 10);
  EXPECT_EQ(PipelineAfter(2, 2, 0), 0);
}

// User flows act in years that are multiples of everyN, year 0 included, so a period of 2 acts in
// year 4 but not in year 3.
TEST(DelayedFlows, UserFlowsActInMultiplesOfTheirPeriod) {
  struct Case {
    int trial;
    std::int16_t everyN;
    bool acts;
  } cases[] = {{0, 1, true}, {7, 1, true}, {3, 2, false},
               {4, 2, true}, {5, 5, true}, {6, 5, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.trial) + " every " + std::to_string(c.everyN));
    EXPECT_EQ(UserFlowsAct(c.trial, c.everyN), c.acts);
  }
}

TEST(DelaySchedule, ASegmentEndingThisYearSetsTheNextSegmentsDelay) {
  // Segment 0 ends in year 3, segment 1 in year 6; the delays after them are 2 and 4.5 years.
  const std::vector<std::int16_t> schedule{3, 6, 0};
  // values[k + 1] is the delay set when segment k ends. The last argument of DelayInForce, 1, is
  // the delay in force before.
  const std::vector<double> values{1, 2, 4.5, 0};
  struct Case {
    const char *what;
    int trial;
    int maxTrial;
    std::int16_t segments;
    std::int16_t delay;
  } cases[] = {
      {"no segment ends: the delay stays", 2, 10, 2, 1},
      {"the first segment ends", 3, 10, 2, 2},
      {"halves round to even", 6, 10, 2, 4},
      {"in the last year nothing changes", 6, 6, 2, 1},
      {"segments beyond the count are not read", 6, 10, 1, 1},
      {"no segments at all", 3, 10, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Only the first `segments` entries of the schedule are read, and the last year, where trial
    // equals maxTrial, changes nothing. The delay 4.5 rounds to the even 4.
    DelayChange d = DelayInForce(c.trial, c.maxTrial, c.segments, schedule, values, 1);
    EXPECT_FALSE(d.scheduleShort);
    EXPECT_EQ(d.delay, c.delay);
  }
}

TEST(DelaySchedule, FewerEntriesThanSegmentsAreReportedWithWhatWasSetBefore) {
  const std::vector<std::int16_t> schedule{3};
  const std::vector<double> values{1, 2};
  // There are two segments but only one schedule entry. The shortfall is reported, yet the first
  // segment still ends in year 3 and sets its delay of 2.
  DelayChange d = DelayInForce(3, 10, 2, schedule, values, 1);
  EXPECT_TRUE(d.scheduleShort);
  EXPECT_EQ(d.delay, 2);
  EXPECT_TRUE(DelayInForce(3, 10, 1, schedule, {1}, 1).scheduleShort); // no successor value
}

TEST(Absorption, FollowsTheExcessOverThePreIndustrialLevel) {
  // (850 − 600) × 0.02 = 5, and below the pre-industrial level the absorption turns negative.
  EXPECT_DOUBLE_EQ(Absorption(850, 600, 0.02), 5);
  EXPECT_EQ(Absorption(600, 600, 0.02), 0);
  EXPECT_DOUBLE_EQ(Absorption(500, 600, 0.02), -2);
  // The cases fit (first − second) × third: (0 − 5) × 1 = −5 and (1 − 5) × 0.5 = −2.
  EXPECT_DOUBLE_EQ(EnvironmentChange(0, 5, 1), -5);
  EXPECT_DOUBLE_EQ(EnvironmentChange(1, 5, 0.5), -2);
}

// The band of the shipped sample: 938 with 15 either side.
const GoalBand SampleBand{938, 15, 15};

TEST(Cost, TankModeCostsTheDistanceToTheNearerEdgeOfTheBand) {
  struct Case {
    const char *what;
    double stock;
    double cost;
  } cases[] = {
      {"the goal", 938, 0},
      {"the lower edge", 923, 0},
      {"the upper edge", 953, 0},
      {"just below, rounded onto the edge", 922.9996, 0},
      {"just above, rounded onto the edge", 953.0004, 0},
      {"one thousandth below", 922.999, 0.002},
      {"above the band", 960, 14},
      {"below the band", 900, 46},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The stock is rounded to thousandths before the comparison, so 922.9996 counts as the edge
    // 923. Outside the band, the year's cost is the distance to the nearer edge times 2, added to
    // the total 100: 960 is 7 above 953 and costs 14, and 900 is 23 below 923 and costs 46.
    YearCost y = CostOutsideBand(c.stock, SampleBand, 2, 100);
    EXPECT_NEAR(y.current, c.cost, 1e-9);
    EXPECT_NEAR(y.total, 100 + c.cost, 1e-9);
  }
}

TEST(Cost, UnitModeEarnsTheBonusOnlyInsideTheBand) {
  const GoalBand band{20, 2, 3}; // 18 to 23
  struct Case {
    const char *what;
    double stock;
    bool earned;
  } cases[] = {
      {"the goal", 20, true},
      {"the lower edge", 18, true},
      {"the upper edge", 23, true},
      {"rounded onto the upper edge", 23.0004, true},
      {"one thousandth above", 23.001, false},
      {"below", 17.9, false},
      {"far above", 40, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The band runs from goal − 2 to goal + 3, edges included. Inside it 0.5 is earned and added
    // to the total 3. 23.0004 rounds onto 23, while 23.001 does not.
    YearCost y = BonusInsideBand(c.stock, band, 0.5, 3);
    EXPECT_EQ(y.current, c.earned ? 0.5 : 0);
    EXPECT_EQ(y.total, c.earned ? 3.5 : 3);
  }
}

TEST(Cost, TheTimeGapBonusNeedsAMoveASubmissionAndAShortGap) {
  struct Case {
    const char *what;
    bool moved;
    bool submitted;
    double gapSeconds;
    bool earned;
  } cases[] = {
      {"inside the greatest gap", true, true, 3, true},
      {"exactly the greatest gap", true, true, 5, true},
      {"beyond it", true, true, 6, false},
      {"no move", false, true, 0, false},
      {"no submission", true, false, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases fit a greatest gap of 5000 thousandths of a second, so 5 seconds still earns and 6
    // does not. With both a move and a submission, the bonus 1 is added to the total 4.
    YearCost y = BonusOnTimeGap(c.moved, c.submitted, c.gapSeconds, 5000, 1, 4);
    EXPECT_EQ(y.current, c.earned ? 1 : 0);
    EXPECT_EQ(y.total, c.earned ? 5 : 4);
  }
}

// Percentages down and up for the fossil and land-use ranges.
ExperimentSetup rangeSetup() {
  ExperimentSetup x;
  x.PercentDownFossilEmissions = 14;
  x.PercentUpFossilEmissions = 22;
  x.PercentDownLandUseEmissions = 55;
  x.PercentUpLandUseEmissions = 51;
  return x;
}

TEST(AllowedRanges, SpreadAroundTheReferenceByTheConfiguredPercentages) {
  // 10 × (1 − 0.14) = 8.6 and 10 × 1.22 = 12.2, while 2 × (1 − 0.55) = 0.9 and 2 × 1.51 = 3.02.
  // References of 0 give a range of 0 to 0.
  AllowedRange r = AllowedRanges(10, 2, rangeSetup());
  EXPECT_DOUBLE_EQ(r.fossilFrom, 8.6);
  EXPECT_DOUBLE_EQ(r.fossilTo, 12.2);
  EXPECT_DOUBLE_EQ(r.deforFrom, 0.9);
  EXPECT_DOUBLE_EQ(r.deforTo, 3.02);
  AllowedRange zero = AllowedRanges(0, 0, rangeSetup());
  EXPECT_EQ(zero.fossilFrom, 0);
  EXPECT_EQ(zero.fossilTo, 0);
  EXPECT_EQ(zero.deforFrom, 0);
  EXPECT_EQ(zero.deforTo, 0);
}

TEST(AllowedRanges, ADecisionOnTheEdgesIsAllowedAndBeyondThemRefused) {
  const AllowedRange shown{8.6, 12.2, 0.9, 3.02};
  struct Case {
    double fossil;
    double defor;
    bool allowed;
  } cases[] = {
      {10, 2, true},     {8.6, 0.9, true},   {12.2, 3.02, true},
      {8.599, 2, false}, {12.201, 2, false}, {10, 0.899, false},
      {10, 3.03, false}, {0, 0, false},      {20, 5, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.fossil) + ", " + std::to_string(c.defor));
    // Both values must lie within their ranges, edges included; 0, 0 is refused here because it
    // lies below both lower limits.
    EXPECT_EQ(DecisionAllowed(c.fossil, c.defor, shown), c.allowed);
  }
  // The range 0 to 0 of the first years allows only the decision 0.
  EXPECT_TRUE(DecisionAllowed(0, 0, AllowedRange{}));
  EXPECT_FALSE(DecisionAllowed(0.001, 0, AllowedRange{}));
}

} // namespace
