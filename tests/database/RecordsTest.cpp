// The run's records as they land in the tables: event snapshots, summary rows and their
// completion, timing rows.
#include "engine/ExperimentSetup.h"
#include "database/Records.h"
#include "engine/SimulationState.h"
#include "tests/support/TestDatabase.h"
#include "database/Visit.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class Records : public testing::Test {
protected:
  testing_support::TestDatabase db;
  headless::HeadlessUi ui;

  void SetUp() override {
    testing_support::ResetProgram();
    Subject() = "p1";
    Version() = "A";
    ExperimentSetup &x = ::Setup();
    x.RetentionFactor = 0.5;
    x.graphicalMode = true;
    x.PreIndustryLevel = 600;
    x.AbsorptionRate = 0.02;
    x.GoalLinePoisition = 950 * 358.5;
    SimulationState &s = State();
    s.TankScale = 358.5;
    s.AmountInTank = 850 * 358.5;
    for (auto *v : {&s.UserInFlow, &s.UserInFlowDefor, &s.UserInFlowTotal, &s.UserOutFlow,
                    &s.BackOrder, &s.ForwardDischarge, &s.EnvInFlow, &s.EnvOutFlow})
      v->assign(5, 0.0);
    s.Trial = 1;
  }
};

TEST_F(Records, EventRowIsASnapshotInConfigurationUnits) {
  SimulationState &s = State();
  s.UserInFlow[1] = 8;
  s.UserInFlowDefor[1] = 2;
  s.UserInFlowTotal[1] = 5; // retained: 0.5 x (8 + 2)
  s.IsUserInFlow = true;
  s.EventID = 1;
  RecordEvent("Submit Clicked");
  auto row =
      db.rows("SELECT eventType, EventID, Trial, UserInFlowTotal, AmountInTank, GoalAmount, "
              "EnvOutFlow, IsUserInFlow, IsEnvInFlow, graphicalMode, IsTimeDriven, Time FROM "
              "datExperimentTrials");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], "Submit Clicked");
  EXPECT_EQ(row[0][1], "1");
  EXPECT_EQ(row[0][2], "1");
  EXPECT_EQ(row[0][3], "10");
  EXPECT_EQ(row[0][4], "850");
  EXPECT_EQ(row[0][5], "950");
  EXPECT_EQ(row[0][6], "5");
  EXPECT_EQ(row[0][7], "1"); // flags true are 1, false keep the default
  EXPECT_EQ(row[0][8], "0");
  EXPECT_EQ(row[0][9], "1");
  EXPECT_EQ(row[0][10], "0");
  EXPECT_EQ(row[0][11], "10:00:00");
}

TEST_F(Records, SummaryRowIsAppendedThenCompleted) {
  SimulationState &s = State();
  s.Trial = 0;
  s.UserInFlow[1] = 7;
  s.UserInFlowDefor[1] = 1.3;
  s.UserInFlowTotal[1] = 8.3;
  s.startTime = 0.5;
  DecisionBoxTexts boxes{"", "8.3", "7", "0", "05.917", "08.394", "00.637", "02.015"};
  RecordTrialSummary(boxes);
  EXPECT_EQ(s.startTime, 0);
  EXPECT_EQ(s.endTime, 0);
  auto row = db.rows("SELECT Trial, UserInFlowDefor, UserInFlow, startTime, UserInflowTotalFrom, "
                     "UserInflowTotalTo FROM datTrialSummary");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], "1");
  EXPECT_EQ(row[0][1], "0"); // the deforestation box was empty
  EXPECT_EQ(row[0][2], "7");
  EXPECT_EQ(row[0][3], "12:00:00");
  EXPECT_EQ(row[0][4], "6.554");
  EXPECT_EQ(row[0][5], "10.409");

  // A second row for the same year (a repeated year after a resume): only the first is edited.
  RecordTrialSummary(boxes);
  s.Trial = 1;
  s.CurrentBonus = 0.5;
  s.TotBonus = 2;
  RecordAmount();
  auto done =
      db.rows("SELECT AmountInTank, CurrentBonus, TotBonus FROM datTrialSummary ORDER BY ID");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0], (std::vector<std::string>{"850", "0.5", "2"}));
  EXPECT_EQ(done[1][1], "<null>");
}

TEST_F(Records, AmountWithoutItsSummaryRowIsKeptInARowOfItsOwn) {
  State().Trial = 3;
  RecordAmount();
  auto row = db.rows("SELECT Subject, Trial, AmountInTank FROM datTrialSummary");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], (std::vector<std::string>{"p1", "3", "850"}));
}

TEST_F(Records, TimingRowTakesTheSubmissionTimeOfTheRunKind) {
  State().endTime = 0.25;
  State().submitTime = 0.75;
  RecordUserTimes();
  ::Setup().IsTimeDriven = true;
  RecordUserTimes();
  auto rows = db.rows("SELECT Trial, SubmitClickTime FROM datUserTimesSummary ORDER BY ID");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "06:00:00"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "18:00:00"}));
}

// A write that fails is put to the person through the retry dialog, with no lock held while
// the dialog waits (timers under it write too). Yes after a repair stores the row once and
// whole; a column that stays missing asks again, and No ends with no row stored without it.
TEST_F(Records, FailedWritesAskWithTheLockReleasedAndNeverDropAColumn) {
  if (testing_support::OnServer())
    GTEST_SKIP() << "the sabotage is written in the file's SQL (triggers); the server's refusals "
                    "are tested in ServerTest";
  struct Case {
    const char *name;
    const char *sabotage; // makes the write fail
    const char *repair;   // lets the retry succeed; empty: the failure stays
    std::function<void()> write;
    const char *count; // the rows stored whole
    int stored;
  } cases[] = {
      {"a refused insert",
       "CREATE TRIGGER refuse BEFORE INSERT ON datUserTimesSummary BEGIN "
       "SELECT RAISE(ABORT, 'refused'); END",
       "DROP TRIGGER refuse", [] { RecordUserTimes(); },
       "SELECT COUNT(*) FROM datUserTimesSummary WHERE SubmitClickTime = '06:00:00'", 1},
      {"a refused event row",
       "CREATE TRIGGER refuse BEFORE INSERT ON datExperimentTrials BEGIN "
       "SELECT RAISE(ABORT, 'refused'); END",
       "DROP TRIGGER refuse", [] { RecordEvent("Submit Clicked"); },
       "SELECT COUNT(*) FROM datExperimentTrials WHERE Time = '10:00:00'", 1},
      {"a missing column",
       "ALTER TABLE datUserTimesSummary RENAME TO kept; CREATE TABLE datUserTimesSummary "
       "(ID INTEGER PRIMARY KEY, Subject TEXT, Version TEXT, Trial INTEGER, Date TEXT)",
       "", [] { RecordUserTimes(); }, "SELECT COUNT(*) FROM datUserTimesSummary", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TestDatabase fresh;
    fresh.exec(c.sabotage);
    State().endTime = 0.25;
    bool lockFree = false;
    const bool repairs = *c.repair != 0;
    ui.answer("Retry?", forms::Answer::Yes, [&] {
      store::Key key(testing_support::Password);
      auto other = store::Database::Open(fresh.path(), key, store::Access::ReadWrite);
      lockFree = other && other->Execute("BEGIN IMMEDIATE; ROLLBACK;");
      if (other)
        other->Close();
      if (repairs)
        fresh.exec(c.repair);
    });
    if (!repairs)
      ui.answer("Retry?", forms::Answer::No);
    int code = ui.run([&] { c.write(); });
    EXPECT_EQ(code, repairs ? -1 : 1);
    EXPECT_TRUE(ui.scriptDone());
    EXPECT_TRUE(lockFree);
    EXPECT_EQ(ui.messages().back().caption, "Problems opening table");
    EXPECT_EQ(fresh.scalar(c.count).asInteger(), c.stored);
  }
}

} // namespace
