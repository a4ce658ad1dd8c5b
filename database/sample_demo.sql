-- Configuration of the demonstration database: fifty years of the year-2000 emissions with a
-- delay of one year, no initial pipelines and one decision every fifty years, drawn as the tank
-- (50Years1_2) and as unit blocks (50Years2_2).

INSERT INTO tblSetup (Version, MaxTrial, BaseMoney, numMarks, CostCutValue, numAbsMarks,
  numAmtMarks, numEmmMarks, InitialFossilEmissions, InitialLandUseEmissions,
  PercentDownFossilEmissions, PercentUpFossilEmissions, PercentDownLandUseEmissions,
  PercentUpLandUseEmissions, InitialAmountInTank, GoalLinePoisition, InitialBackOrder,
  InitialForwardDischarge, simTimeForTP, ScenarioUsed, DelayScenario, AbsorptionRate,
  RetentionFactor, TimePeriodForEnvMvt, StartYear, PreIndustryLevel, EnvironmentDelay,
  NumSegments, ScaleXMarks, BonusAmount, YUnits, graphicalMode, userDelay, envDelay, RHEIGHT,
  RWIDTH, UpperBoundFromGoal, LowerBoundFromGoal, ExperimentTimeForInstructions,
  MaxNumberOfAScenarioType, IsTimeDriven, IsBonusOnTimeGap, ShowBackOrder, ShowDischargeOrder,
  ShowTimePeriods, deltaTmeBetweenEnvUsr, TimeBetweenEnvTries, UsrMv, EnvMv, Language)
VALUES ('50Years1_2', 50, 5, 10, 0, 10,
  10, 10, 6.88, 1.30,
  14, 22, 51,
  55, 783, 938, 0,
  0, 1, 1, 1, 0.01,
  1, 50, 2000, 590, 100,
  8, 7, 0.1, 'GtC', 1, 300, 300, 10,
  10, 15, 15, 0,
  60, 0, 0, 0, 0,
  1, 3000, 10000, 300, 300, '');

CREATE TEMP TABLE variant AS SELECT * FROM tblSetup WHERE Version = '50Years1_2';
UPDATE variant SET Version = '50Years2_2', graphicalMode = 0;
INSERT INTO tblSetup SELECT * FROM variant;
DROP TABLE variant;

INSERT INTO tblDelayScenarios (DelayScenario, inflowDelayValue, inflowDelayLength,
  outflowDelayValue, outflowDelayLength) VALUES (1, 1, 1000, 1, 1000);
