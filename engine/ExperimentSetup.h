// The configuration of the chosen experiment version, loaded once per program run and read by
// every subsystem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ExperimentSetup {
  // Columns of the version's tblSetup row, in the order they are read.
  std::int32_t MaxTrial = 0;              // simulated years in a run
  double BaseMoney = 0;                   // base pay in dollars
  std::int16_t numMarks = 0;              // level marks on the tank, rows of tblLabels
  double CostCutValue = 0;                // held; no operation uses it
  std::int16_t numAbsMarks = 0;           // value marks of the absorptions graph
  std::int16_t numAmtMarks = 0;           // value marks of the concentration graph
  std::int16_t numEmmMarks = 0;           // value marks of the emissions graph
  double InitialFossilEmissions = 0;      // fossil emissions of the year before the run
  double InitialLandUseEmissions = 0;     // land-use emissions of the year before the run
  double PercentDownFossilEmissions = 0;  // % below the reference: lower fossil limit
  double PercentUpFossilEmissions = 0;    // % above the reference: upper fossil limit
  double PercentDownLandUseEmissions = 0; // the same for land use
  double PercentUpLandUseEmissions = 0;
  double InitialAmountInTank = 0;       // stock at the start of a fresh run; scaled in tank mode
  double GoalLinePoisition = 0;         // middle of the goal band; scaled in tank mode
  double InitialBackOrder = 0;          // inflow pipeline content at a fresh start
  double InitialForwardDischarge = 0;   // outflow pipeline content at a fresh start
  double simTimeForTP = 0;              // time-step factor of the environment's move
  std::int16_t ScenarioUsed = 0;        // held; no operation uses it
  std::int16_t DelayScenario = 0;       // key of the version's tblDelayScenarios rows
  double AbsorptionRate = 0;            // fraction of the excess over PreIndustryLevel per year
  double RetentionFactor = 0;           // multiplier of the participant's total emission
  std::int16_t TimePeriodForEnvMvt = 0; // decision period in years (decision-driven runs)
  std::int16_t StartYear = 0;           // calendar year of trial 0
  double PreIndustryLevel = 0;          // base of the absorption
  double EnvironmentDelay = 0;          // event-processing passes before the environment moves
  std::int16_t NumSegments = 0;         // segments of the graphs' time axes
  std::int16_t ScaleXMarks = 0;         // tick marks on the graphs' time axes
  double BonusAmount = 0;               // cost per unit outside the band, or bonus per year
  std::string YUnits;                   // unit name in captions, may be empty
  bool graphicalMode = false;           // true: tank drawn to scale; false: unit blocks
  std::int32_t userDelay = 0;           // ms from processing a decision to its effect
  std::int32_t envDelay = 0;            // ms from the environment's move to clearing it
  double RHEIGHT = 0;                   // unit block height, pixels
  double RWIDTH = 0;                    // unit block width, pixels
  double UpperBoundFromGoal = 0;        // upper edge of the band above the goal
  double LowerBoundFromGoal = 0;        // lower edge of the band below the goal
  std::int32_t ExperimentTimeForInstructions = 0; // written to every event row
  std::int16_t MaxNumberOfAScenarioType = 0; // capacity of the environment arrays and schedules
  bool IsTimeDriven = false;                 // years advance on a timer
  bool IsBonusOnTimeGap = false;             // the bonus depends on submission-to-move time
  bool ShowBackOrder = false;                // show the back-order caption and value
  bool ShowDischargeOrder = false;           // show the discharge-order caption and value
  bool ShowTimePeriods = false;              // show "Year", the year, "of", the last year
  double deltaTmeBetweenEnvUsr = 0;          // greatest rewarded gap, ms
  double TimeBetweenEnvTries = 0;            // length of a time-driven year, ms
  std::int32_t UsrMv = 0;                    // ms from the user flows to the year's cost
  std::int32_t EnvMv = 0;                    // ms from clearing the environment's display onwards
  std::string Language; // of the participant's texts (tblTexts); empty: the built-in English

  std::int16_t AfterEveryNTrials = 1; // user flows act in years that are multiples of it

  // The delay scenario: one entry per tblDelayScenarios row plus a spare 0 at index count.
  std::vector<double> inflowDelayValue;
  std::vector<double> inflowDelayLength;
  std::vector<double> outflowDelayValue;
  std::vector<double> outflowDelayLength;
  std::int16_t InflowSegmentCount = 0;
  std::int16_t OutflowSegmentCount = 0;
  // Entry i: the trial at which delay segment i ends (indices 0..MaxNumberOfAScenarioType).
  std::vector<std::int16_t> InflowSchedule;
  std::vector<std::int16_t> OutflowSchedule;

  // Label lists (tank mode only) and the scale values derived from them.
  std::vector<std::string> TankLabels;
  std::vector<std::string> AmountLabels;
  std::vector<std::string> EmissionLabels;
  std::vector<std::string> AbsorptionLabels;
  double TankTopValue = 0;
  double TankBottomValue = 0;
  std::int16_t AmountAxisTop = 0;
  std::int16_t AmountAxisBottom = 0;
  std::int16_t EmissionAxisTop = 0;
  std::int16_t AbsorptionAxisTop = 0;
};

// The configuration of the program's run (CurrentRun().setup, engine/Run.h).
ExperimentSetup &Setup();
