-- The experiment database: configuration tables (tbl...) read by the program and result tables
-- (dat...) written by it. Flags are 0/1 defaulting to 0, dates are ISO text (YYYY-MM-DD) and
-- times of day are text HH:MM:SS. Texts that the program looks up compare without letter case.

CREATE TABLE tblSetup (
  Version TEXT COLLATE NOCASE PRIMARY KEY NOT NULL,
  MaxTrial INTEGER, BaseMoney REAL, numMarks INTEGER, CostCutValue REAL,
  numAbsMarks INTEGER, numAmtMarks INTEGER, numEmmMarks INTEGER,
  InitialFossilEmissions REAL, InitialLandUseEmissions REAL,
  PercentDownFossilEmissions REAL, PercentUpFossilEmissions REAL,
  PercentDownLandUseEmissions REAL, PercentUpLandUseEmissions REAL,
  InitialAmountInTank REAL, GoalLinePoisition REAL, InitialBackOrder REAL,
  InitialForwardDischarge REAL, simTimeForTP REAL, ScenarioUsed INTEGER, DelayScenario INTEGER,
  AbsorptionRate REAL, RetentionFactor REAL, TimePeriodForEnvMvt INTEGER, StartYear INTEGER,
  PreIndustryLevel REAL, EnvironmentDelay REAL, NumSegments INTEGER, ScaleXMarks INTEGER,
  BonusAmount REAL, YUnits TEXT, graphicalMode INTEGER NOT NULL DEFAULT 0,
  userDelay INTEGER, envDelay INTEGER, RHEIGHT REAL, RWIDTH REAL,
  UpperBoundFromGoal REAL, LowerBoundFromGoal REAL, ExperimentTimeForInstructions INTEGER,
  MaxNumberOfAScenarioType INTEGER, IsTimeDriven INTEGER NOT NULL DEFAULT 0,
  IsBonusOnTimeGap INTEGER NOT NULL DEFAULT 0, ShowBackOrder INTEGER NOT NULL DEFAULT 0,
  ShowDischargeOrder INTEGER NOT NULL DEFAULT 0, ShowTimePeriods INTEGER NOT NULL DEFAULT 0,
  deltaTmeBetweenEnvUsr REAL, TimeBetweenEnvTries REAL, UsrMv INTEGER, EnvMv INTEGER
);

-- One row per delay segment, in schedule order (the order of insertion).
CREATE TABLE tblDelayScenarios (
  ID INTEGER PRIMARY KEY,
  DelayScenario INTEGER NOT NULL,
  inflowDelayValue REAL, inflowDelayLength REAL,
  outflowDelayValue REAL, outflowDelayLength REAL
);
CREATE INDEX tblDelayScenarios_scenario ON tblDelayScenarios (DelayScenario, ID);

CREATE TABLE tblLabels (LabelName TEXT, LabelNumber INTEGER, version TEXT COLLATE NOCASE);
CREATE TABLE tblAmtLabels (LabelName TEXT, LabelNumber INTEGER, version TEXT COLLATE NOCASE);
CREATE TABLE tblEmmLabels (LabelName TEXT, LabelNumber INTEGER, version TEXT COLLATE NOCASE);
CREATE TABLE tblAbsLabels (LabelName TEXT, LabelNumber INTEGER, version TEXT COLLATE NOCASE);
CREATE INDEX tblLabels_version ON tblLabels (version, LabelNumber);
CREATE INDEX tblAmtLabels_version ON tblAmtLabels (version, LabelNumber);
CREATE INDEX tblEmmLabels_version ON tblEmmLabels (version, LabelNumber);
CREATE INDEX tblAbsLabels_version ON tblAbsLabels (version, LabelNumber);

-- Experimenters' credentials: Password holds a salted slow hash, never the password itself.
CREATE TABLE tblPasswords (
  username TEXT COLLATE NOCASE PRIMARY KEY NOT NULL,
  Password TEXT NOT NULL
);

CREATE TABLE datSubject (
  ID INTEGER PRIMARY KEY,
  Subject TEXT COLLATE NOCASE, Version TEXT COLLATE NOCASE, Condition TEXT, Major TEXT,
  Gender TEXT, Age REAL, Date TEXT, Time TEXT, Education TEXT, Race TEXT, Country TEXT,
  PoliticalParty TEXT, SourceOfNews TEXT
);
CREATE INDEX datSubject_login ON datSubject (Version, Subject);

CREATE TABLE datExperimentTrials (
  ID INTEGER PRIMARY KEY,
  Subject TEXT COLLATE NOCASE, Version TEXT COLLATE NOCASE, eventType TEXT, EventID INTEGER,
  Trial INTEGER, Date TEXT, Time TEXT,
  UserInFlowDefor REAL, UserInFlowTotal REAL, UserInFlow REAL, UserOutFlow REAL,
  EnvInFlow REAL, EnvOutFlow REAL, BackOrder REAL, ForwardDischarge REAL,
  TotalBackOrder REAL, TotalForwardDischarge REAL, AmountInTank REAL, GoalAmount REAL,
  SimulationTime REAL, BaseMoney REAL, UserInflowTP INTEGER, UserOutflowTP INTEGER,
  AfterEveryNTrials INTEGER,
  IsUserInFlow INTEGER NOT NULL DEFAULT 0, IsUserOutFlow INTEGER NOT NULL DEFAULT 0,
  IsEnvInFlow INTEGER NOT NULL DEFAULT 0, IsEnvOutFlow INTEGER NOT NULL DEFAULT 0,
  graphicalMode INTEGER NOT NULL DEFAULT 0,
  BonusAmount REAL, CurrentBonus REAL, TotBonus REAL,
  LowerBoundFromGoal REAL, UpperBoundFromGoal REAL, ExperimentTimeForInstructions INTEGER,
  MaxNumberOfAScenarioType INTEGER,
  IsTimeDriven INTEGER NOT NULL DEFAULT 0, IsBonusOnTimeGap INTEGER NOT NULL DEFAULT 0,
  TimeBetweenEnvTries REAL, deltaTmeBetweenEnvUsr REAL
);
CREATE INDEX datExperimentTrials_event ON datExperimentTrials (Subject, Version, EventID);
CREATE INDEX datExperimentTrials_trial ON datExperimentTrials (Subject, Version, Trial, EventID);

CREATE TABLE datTrialSummary (
  ID INTEGER PRIMARY KEY,
  Subject TEXT COLLATE NOCASE, Version TEXT COLLATE NOCASE, Trial INTEGER, Date TEXT,
  startTime TEXT, endTime TEXT,
  UserInFlowDefor REAL, UserInFlowTotal REAL, UserInFlow REAL, UserOutFlow REAL,
  EnvInFlow REAL, EnvOutFlow REAL, AmountInTank REAL, GoalAmount REAL, SimulationTime REAL,
  BaseMoney REAL, UserInflowTP INTEGER, UserOutflowTP INTEGER,
  graphicalMode INTEGER NOT NULL DEFAULT 0, TotBonus REAL,
  LowerBoundFromGoal REAL, UpperBoundFromGoal REAL, AbsorptionRate REAL, RetentionFactor REAL,
  TimePeriodForEnvMvt INTEGER, StartYear INTEGER, PreIndustryLevel REAL,
  UserInflowFrom REAL, UserInflowTo REAL, UserInflowDeforFrom REAL, UserInflowDeforTo REAL,
  UserInflowTotalFrom REAL, UserInflowTotalTo REAL,
  CurrentBonus REAL, BackOrder REAL, ForwardDischarge REAL,
  TotalBackOrder REAL, TotalForwardDischarge REAL
);
CREATE INDEX datTrialSummary_trial ON datTrialSummary (Version, Subject, Trial, ID);

-- One row per submission, written at the click: the decision submitted and, in a run on the
-- clock, the steps of the year under way at that moment (SubmitPhase), which is what a resumed
-- run needs to repeat the submission at the same point of the year.
CREATE TABLE datUserTimesSummary (
  ID INTEGER PRIMARY KEY,
  Subject TEXT COLLATE NOCASE, Version TEXT COLLATE NOCASE, Trial INTEGER, Date TEXT,
  SubmitClickTime TEXT, UserInFlow REAL, UserInFlowDefor REAL, SubmitPhase TEXT
);

CREATE TABLE datQuestionnaire (
  ID INTEGER PRIMARY KEY,
  Subject TEXT COLLATE NOCASE, Version TEXT COLLATE NOCASE, QuestionNumber INTEGER,
  QuestionAnswer TEXT
);
