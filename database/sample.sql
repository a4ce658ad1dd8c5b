-- Sample configuration of the experiment database. Versions A to D are the instruction
-- conditions (A and B draw the tank, C and D the unit blocks; A and C decide every year, B and D
-- every five years); 50Years shows no instructions; TimeDriven advances the years on a timer;
-- Delay3 decides every five years with a three-year delay and a filled pipeline; DelaySwitch
-- lengthens the delay from 3 to 5 years in year 10.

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
VALUES ('A', 50, 5, 10, 0, 10,
  10, 10, 6.88, 1.30,
  14, 22, 51,
  55, 783, 938, 0,
  0, 1, 1, 1, 0.01,
  1, 1, 2000, 590, 100,
  8, 7, 0.1, 'GtC', 1, 500, 500, 10,
  10, 15, 15, 0,
  60, 0, 0, 0, 0,
  1, 3000, 10000, 500, 500, '');

CREATE TEMP TABLE variant AS SELECT * FROM tblSetup WHERE Version = 'A';

UPDATE variant SET Version = 'B', TimePeriodForEnvMvt = 5;
INSERT INTO tblSetup SELECT * FROM variant;

UPDATE variant SET Version = 'C', graphicalMode = 0, TimePeriodForEnvMvt = 1;
INSERT INTO tblSetup SELECT * FROM variant;

UPDATE variant SET Version = 'D', TimePeriodForEnvMvt = 5;
INSERT INTO tblSetup SELECT * FROM variant;

-- While no decision of the participant has reached the stock the allowed range is 0 to 0, so a
-- delay longer than a year asks for zero emissions in the first years.
UPDATE variant SET Version = 'Delay3', graphicalMode = 1, TimePeriodForEnvMvt = 5,
  DelayScenario = 2, InitialBackOrder = 16.36, ShowBackOrder = 1;
INSERT INTO tblSetup SELECT * FROM variant;

UPDATE variant SET Version = '50Years', TimePeriodForEnvMvt = 50, DelayScenario = 1,
  InitialBackOrder = 0, ShowBackOrder = 0;
INSERT INTO tblSetup SELECT * FROM variant;

UPDATE variant SET Version = 'TimeDriven', TimePeriodForEnvMvt = 1, IsTimeDriven = 1,
  TimeBetweenEnvTries = 6000;
INSERT INTO tblSetup SELECT * FROM variant;

UPDATE variant SET Version = 'DelaySwitch', IsTimeDriven = 0, DelayScenario = 3,
  InitialBackOrder = 16.36, ShowBackOrder = 1;
INSERT INTO tblSetup SELECT * FROM variant;

DROP TABLE variant;

-- Delay scenarios: 1 acts at once, 2 takes three years, 3 switches from three to five years in
-- year 10.
INSERT INTO tblDelayScenarios (DelayScenario, inflowDelayValue, inflowDelayLength,
  outflowDelayValue, outflowDelayLength) VALUES
  (1, 1, 1000, 1, 1000),
  (2, 3, 1000, 1, 1000),
  (3, 3, 10, 1, 10),
  (3, 5, 1000, 1, 1000);
