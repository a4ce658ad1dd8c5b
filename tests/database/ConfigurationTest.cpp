// Loading a version's configuration, its delay scenario and its label lists, and stopping in
// order on a configuration the run cannot use.
#include "database/Configuration.h"
#include "database/ConfigurationCheck.h"

#include "engine/ExperimentSetup.h"
#include "engine/SimulationState.h"
#include "tests/support/TestDatabase.h"
#include "platform/headless/HeadlessUi.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using testing_support::TestDatabase;

// Opens a snapshot of the test database's file with a key made from the test password and returns
// the problems CheckVersionConfiguration finds for the version. If the snapshot cannot be opened,
// it records a non-fatal failure and returns an empty list. A caller that searches that list for a
// message then fails too. A caller that expects no findings still fails through the recorded
// failure.
std::vector<std::string> checkVersion(const TestDatabase &database, const std::string &version) {
  store::Key key(testing_support::Password);
  auto db = store::Database::OpenSnapshot(database.path(), key);
  // The error message is put into the failure so a broken snapshot path or key shows up in the
  // test output, not just an empty list of findings.
  if (!db.ok()) {
    ADD_FAILURE() << db.error().message;
    return {};
  }
  return CheckVersionConfiguration(db.value(), version);
}

// Each test gets a headless UI and a test database built fresh for it. ResetProgram runs before
// every test, so each test starts from the program state it sets up, not from the Version, Setup
// or State an earlier test left behind.
struct ConfigurationTest : ::testing::Test {
  headless::HeadlessUi ui;
  TestDatabase db;

  void SetUp() override { testing_support::ResetProgram(); }

  // Loads in the order the program depends on. The version is set first because every reader below
  // looks it up. The setup comes before the delay scenario, and the delay schedule is built only
  // after the scenario rows are read.
  void loadAll(const std::string &version) {
    Version() = version;
    LoadSetup();
    LoadDelayScenario();
    BuildDelaySchedule();
    // Label lists are read only for a graphical version. That is why version "C", whose
    // graphicalMode is false, ends with no tank labels and a zero amount axis top.
    if (::Setup().graphicalMode)
      LoadLabelLists();
  }
};

// A minimal login form with a single combo box named cboVersion gives LoadVersions a control to
// fill, so the test can check the list order and the selection that follow.
TEST_F(ConfigurationTest, VersionListIsSortedAndTheFirstIsSelected) {
  // Design is where the form adds its controls; cbo stays null until load() has run Design.
  class Login : public forms::Form {
  public:
    Login() : Form("frmLogin") {}
    forms::Control *cbo = nullptr;
    void Design() override { cbo = add(forms::Kind::ComboBox, "cboVersion"); }
  } login;
  // The form is loaded and filled inside ui.run, so both happen under the headless UI loop as they
  // would in the program.
  ui.run([&] {
    login.load();
    LoadVersions(*login.cbo);
  });
  // The expected order is plain byte order. "50Years" comes first because a digit sorts before a
  // letter, and "Delay3" sorts before "DelaySwitch" because '3' sorts before 'S'.
  std::vector<std::string> expected = {"50Years", "A",      "B",           "C",
                                       "D",       "Delay3", "DelaySwitch", "TimeDriven"};
  EXPECT_EQ(login.cbo->items, expected);
  // The first entry is selected, so the combo box's text is the first version name.
  EXPECT_EQ(login.cbo->listIndex(), 0);
  EXPECT_EQ(login.cbo->text(), "50Years");
}

// Version DelaySwitch with its sample rows: a graphical, event-driven version with two delay
// segments. inflowDelayValue holds the two segment values 3 and 5 plus a zero spare entry after
// the last segment. The user's starting inflow and outflow delays come from the first scenario
// row.
TEST_F(ConfigurationTest, SampleVersionLoadsWithItsScenarioAndLabels) {
  ui.run([&] { loadAll("DelaySwitch"); });
  const ExperimentSetup &s = ::Setup();
  EXPECT_EQ(s.MaxTrial, 50);
  EXPECT_DOUBLE_EQ(s.InitialFossilEmissions, 6.88);
  EXPECT_DOUBLE_EQ(s.InitialLandUseEmissions, 1.30);
  EXPECT_DOUBLE_EQ(s.GoalLinePoisition, 938);
  EXPECT_DOUBLE_EQ(s.InitialBackOrder, 16.36);
  EXPECT_EQ(s.YUnits, "GtC");
  EXPECT_TRUE(s.graphicalMode);
  EXPECT_FALSE(s.IsTimeDriven);
  EXPECT_TRUE(s.ShowBackOrder);
  EXPECT_EQ(s.AfterEveryNTrials, 1);
  EXPECT_EQ(s.InflowSegmentCount, 2);
  // Three entries for two segments: the third is the spare entry after the last segment, as in the
  // one-segment test below.
  EXPECT_EQ(s.inflowDelayValue, (std::vector<double>{3, 5, 0}));
  EXPECT_EQ(s.InflowSchedule[0], 10);
  EXPECT_EQ(s.InflowSchedule[1], 1010);
  EXPECT_EQ(State().UserInflowTP, 3);
  EXPECT_EQ(State().UserOutflowTP, 1);
  // Ten tank labels run from 650 to 1100, a step of (1100 - 650) / 9 = 50. The scale top is the
  // last label, 1100. The bottom lies one step below the first label: 650 - 50 = 600.
  ASSERT_EQ(s.TankLabels.size(), 10u);
  EXPECT_EQ(s.TankLabels.front(), "650");
  EXPECT_EQ(s.TankLabels.back(), "1100");
  EXPECT_DOUBLE_EQ(s.TankTopValue, 1100);
  EXPECT_DOUBLE_EQ(s.TankBottomValue, 600);
  // The amount axis repeats the tank scale's top and bottom, 1100 and 600.
  EXPECT_EQ(s.AmountAxisTop, 1100);
  EXPECT_EQ(s.AmountAxisBottom, 600);
  EXPECT_EQ(s.EmissionAxisTop, 20);
  EXPECT_EQ(s.AbsorptionAxisTop, 5);
  EXPECT_EQ(s.AbsorptionLabels.front(), "0.5");
}

// Version C is not graphical, so loadAll never reads its labels and the axis top keeps its reset
// value of 0.
TEST_F(ConfigurationTest, UnitBlockVersionLoadsNoLabels) {
  // Runs the full load of version "C" under the fixture's UI before checking that nothing
  // label-related was filled.
  ui.run([&] { loadAll("C"); });
  EXPECT_FALSE(::Setup().graphicalMode);
  EXPECT_TRUE(::Setup().TankLabels.empty());
  EXPECT_EQ(::Setup().AmountAxisTop, 0);
}

// Each case changes version A's setup row with one SQL assignment, loads the version, and checks
// how the stored value arrived in Setup. It shows that NULL text becomes empty, that 1, -1 and
// 'True' are true flags, and that text holding a number is parsed.
TEST_F(ConfigurationTest, ColumnValuesAreConvertedAsRead) {
  if (testing_support::OnServer())
    GTEST_SKIP()
        << "texts and numbers stored in columns of another type need the file's dynamic typing";
  // name labels the case in the trace, update is the SET clause for version A's row, and check
  // asserts on Setup after the load.
  struct Case {
    const char *name;
    const char *update;
    std::function<void()> check;
  } cases[] = {
      {"empty units", "YUnits = NULL", [] { EXPECT_EQ(::Setup().YUnits, ""); }},
      {"flag 1 is true", "IsTimeDriven = 1", [] { EXPECT_TRUE(::Setup().IsTimeDriven); }},
      {"flag -1 is true", "IsTimeDriven = -1", [] { EXPECT_TRUE(::Setup().IsTimeDriven); }},
      {"flag 0 is false", "IsTimeDriven = 0", [] { EXPECT_FALSE(::Setup().IsTimeDriven); }},
      {"flag text true is true", "IsTimeDriven = 'True'",
       [] { EXPECT_TRUE(::Setup().IsTimeDriven); }},
      {"whole numbers round halves to even", "MaxTrial = 48.5, StartYear = 1999.5",
       [] {
         // Whole-number columns round halves to even: 48.5 goes down to 48, while 1999.5 goes up
         // to 2000.
         EXPECT_EQ(::Setup().MaxTrial, 48);
         EXPECT_EQ(::Setup().StartYear, 2000);
       }},
      {"numbers stored as text", "BaseMoney = ' 7.5 ', AbsorptionRate = '1e-2'",
       [] {
         // The spaces around ' 7.5 ' do not stop the parse, and exponent notation '1e-2' gives
         // 0.01.
         EXPECT_DOUBLE_EQ(::Setup().BaseMoney, 7.5);
         EXPECT_DOUBLE_EQ(::Setup().AbsorptionRate, 0.01);
       }},
      {"flag as the text false or a number", "IsTimeDriven = 'FALSE', ShowBackOrder = '1'",
       [] {
         // The text 'FALSE' reads as false regardless of case, and a flag stored as the text '1'
         // reads as true.
         EXPECT_FALSE(::Setup().IsTimeDriven);
         EXPECT_TRUE(::Setup().ShowBackOrder);
       }},
  };
  // Each case works on its own TestDatabase and resets the program after the UPDATE, so one case's
  // change and loaded values do not carry into the next.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase fresh;
    fresh.exec("UPDATE tblSetup SET " + std::string(c.update) + " WHERE Version='A'");
    testing_support::ResetProgram();
    ui.run([&] { loadAll("A"); });
    c.check();
  }
}

// Replaces scenario 1, the scenario version A uses, with a single row. Values are rounded half to
// even: inflow 2.5 becomes 2, outflow 3.5 becomes 4, and the inflow length 12.5 becomes 12. A
// single row gives a single segment.
TEST_F(ConfigurationTest, DelaysRoundHalvesToEvenAndOneRowGivesOneSegment) {
  db.exec("DELETE FROM tblDelayScenarios WHERE DelayScenario = 1;"
          "INSERT INTO tblDelayScenarios (DelayScenario, inflowDelayValue, inflowDelayLength, "
          "outflowDelayValue, outflowDelayLength) VALUES (1, 2.5, 12.5, 3.5, 7)");
  ui.run([&] { loadAll("A"); });
  EXPECT_EQ(State().UserInflowTP, 2);
  EXPECT_EQ(State().UserOutflowTP, 4);
  EXPECT_EQ(::Setup().InflowSegmentCount, 1);
  EXPECT_EQ(::Setup().InflowSchedule[0], 12);
  EXPECT_EQ(::Setup().OutflowSchedule[0], 7);
  EXPECT_EQ(::Setup().inflowDelayValue.size(), 2u); // the spare entry after the last segment
}

// The recursive CTE counts i from 0 to 9 and writes labels "900", "910" … "990" as text with
// LabelNumber i. The top is the last label, 990. The bottom is one step of 10 below the first: 900
// - 10 = 890.
TEST_F(ConfigurationTest, TenLabelsFrom900GiveTheTankScale) {
  // Version A's tank labels are deleted first, so the ten generated rows are the only ones the
  // loader sees.
  db.exec("DELETE FROM tblLabels WHERE version = 'A';"
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
          "INSERT INTO tblLabels (LabelName, LabelNumber, version) "
          "SELECT CAST(900 + 10 * i AS TEXT), i, 'A' FROM n");
  ui.run([&] { loadAll("A"); });
  EXPECT_DOUBLE_EQ(::Setup().TankTopValue, 990);
  EXPECT_DOUBLE_EQ(::Setup().TankBottomValue, 890);
}

// Every configuration hole stops the program with a message naming the version, the table, the
// column and the problem.
TEST_F(ConfigurationTest, BrokenConfigurationsStopWithAMessage) {
  if (testing_support::OnServer())
    GTEST_SKIP()
        << "texts and numbers stored in columns of another type need the file's dynamic typing";
  // An empty sql leaves the sample database as it is; the "no row" case uses version "Z", which
  // has no setup row at all. mentions lists substrings that must each appear in the one message
  // shown.
  struct Case {
    const char *name;
    std::string sql;
    std::string version;
    std::vector<std::string> mentions;
  } cases[] = {
      {"no row", "", "Z", {"\"Z\"", "tblSetup", "no row"}},
      {"Null number",
       "UPDATE tblSetup SET BonusAmount = NULL WHERE Version = 'A'",
       "A",
       {"tblSetup", "BonusAmount", "empty"}},
      {"no scenario rows",
       "DELETE FROM tblDelayScenarios WHERE DelayScenario = 1",
       "A",
       {"tblDelayScenarios", "no rows", "DelayScenario"}},
      {"scenario longer than the schedule",
       "UPDATE tblSetup SET MaxTrial = 2, MaxNumberOfAScenarioType = 1 WHERE Version = 'A';"
       "INSERT INTO tblDelayScenarios (DelayScenario, inflowDelayValue, inflowDelayLength, "
       "outflowDelayValue, outflowDelayLength) VALUES (1, 1, 1, 1, 1), (1, 1, 1, 1, 1)",
       "A",
       {"tblDelayScenarios", "3 rows", "MaxNumberOfAScenarioType"}},
      {"too few labels",
       "DELETE FROM tblAmtLabels WHERE version = 'A' AND LabelNumber = 3",
       "A",
       {"tblAmtLabels", "9 label rows", "10"}},
      {"environment arrays too short",
       "UPDATE tblSetup SET MaxNumberOfAScenarioType = 10 WHERE Version = 'A'",
       "A",
       {"MaxNumberOfAScenarioType", "MaxTrial"}},
      {"mark count above ten",
       "UPDATE tblSetup SET numAmtMarks = 11 WHERE Version = 'A'",
       "A",
       {"numAmtMarks", "11"}},
      {"no tank marks",
       "UPDATE tblSetup SET numMarks = 0 WHERE Version = 'A'",
       "A",
       {"numMarks", "0"}},
      // The bottom of a scale lies one label step below its first label.
      {"one tank mark",
       "UPDATE tblSetup SET numMarks = 1 WHERE Version = 'A'",
       "A",
       {"numMarks", "holds 1", "2 or more"}},
      {"one label on the concentration graph",
       "UPDATE tblSetup SET numAmtMarks = 1 WHERE Version = 'A'",
       "A",
       {"numAmtMarks", "holds 1", "2 or more"}},
      {"no segments",
       "UPDATE tblSetup SET NumSegments = 0 WHERE Version = 'A'",
       "A",
       {"NumSegments"}},
      {"no ticks", "UPDATE tblSetup SET ScaleXMarks = 0 WHERE Version = 'A'", "A", {"ScaleXMarks"}},
      {"no years", "UPDATE tblSetup SET MaxTrial = 0 WHERE Version = 'A'", "A", {"MaxTrial"}},
      {"no decision period",
       "UPDATE tblSetup SET TimePeriodForEnvMvt = 0 WHERE Version = 'A'",
       "A",
       {"TimePeriodForEnvMvt"}},
      // Values outside what the model can mean, named with the value as stored.
      {"text in a number column",
       "UPDATE tblSetup SET AbsorptionRate = 'fast' WHERE Version = 'A'",
       "A",
       {"tblSetup", "AbsorptionRate", "\"fast\"", "not a number"}},
      {"a number spelled out",
       "UPDATE tblSetup SET MaxTrial = 'fifty' WHERE Version = 'A'",
       "A",
       {"MaxTrial", "\"fifty\"", "not a number"}},
      {"a number with a unit",
       "UPDATE tblSetup SET BaseMoney = '7.5 dollars' WHERE Version = 'A'",
       "A",
       {"BaseMoney", "\"7.5 dollars\""}},
      {"not finite",
       "UPDATE tblSetup SET GoalLinePoisition = 'inf' WHERE Version = 'A'",
       "A",
       {"GoalLinePoisition", "\"inf\""}},
      {"a word in a flag",
       "UPDATE tblSetup SET IsTimeDriven = 'sometimes' WHERE Version = 'A'",
       "A",
       {"IsTimeDriven", "\"sometimes\""}},
      {"negative timer interval",
       "UPDATE tblSetup SET UsrMv = -200 WHERE Version = 'A'",
       "A",
       {"UsrMv", "-200", "0 or more"}},
      {"negative animation delay",
       "UPDATE tblSetup SET envDelay = '-5' WHERE Version = 'A'",
       "A",
       {"envDelay", "holds -5", "0 or more"}},
      {"negative time between years",
       "UPDATE tblSetup SET TimeBetweenEnvTries = -1000 WHERE Version = 'A'",
       "A",
       {"TimeBetweenEnvTries", "-1000"}},
      {"negative environment wait",
       "UPDATE tblSetup SET EnvironmentDelay = -1 WHERE Version = 'A'",
       "A",
       {"EnvironmentDelay", "-1"}},
      {"negative emission delay",
       "UPDATE tblDelayScenarios SET inflowDelayValue = -2 WHERE DelayScenario = 1",
       "A",
       {"tblDelayScenarios", "inflowDelayValue", "-2", "1 or more"}},
      {"no emission delay",
       "UPDATE tblDelayScenarios SET outflowDelayValue = 0 WHERE DelayScenario = 1",
       "A",
       {"tblDelayScenarios", "outflowDelayValue", "holds 0"}},
      {"negative segment length",
       "UPDATE tblDelayScenarios SET inflowDelayLength = -3 WHERE DelayScenario = 1",
       "A",
       {"inflowDelayLength", "-3"}},
  };
  // For each case, the broken database is built, the version is loaded, and the test requires one
  // of three outcomes. The program stops with code 2 after showing exactly one "Configuration
  // error" message, nothing is written to datExperimentTrials, and the message's first line is one
  // of the check's findings.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase fresh;
    if (!c.sql.empty())
      fresh.exec(c.sql);
    testing_support::ResetProgram();
    // A local UI per case, so the messages and answers of one case are separate from the fixture's
    // UI and from other cases.
    headless::HeadlessUi local;
    local.answer("", forms::Answer::OK);
    int code = local.run([&] { loadAll(c.version); });
    // A configuration stop ends the run with code 2, the same number the readers' error carries in
    // the test that follows.
    EXPECT_EQ(code, 2);
    ASSERT_EQ(local.messages().size(), 1u);
    const auto &m = local.messages()[0];
    EXPECT_EQ(m.caption, "Configuration error");
    for (const auto &word : c.mentions)
      EXPECT_NE(m.text.find(word), std::string::npos)
          << "missing \"" << word << "\" in: " << m.text;
    // Besides the case's own words, every message names the version in quotes, for example Version
    // "Z" for the missing row.
    EXPECT_NE(m.text.find("Version \"" + c.version + "\""), std::string::npos) << m.text;
    // Asserts that no trial row was written to datExperimentTrials before the stop.
    EXPECT_EQ(fresh.scalar("select count(*) from datExperimentTrials").asInteger(), 0);
    // The researchers' check applies the same rules and names the problem in the same words.
    auto problems = checkVersion(fresh, c.version);
    // The comparison uses the message's first line only, up to the first "\r\n"; when there is no
    // line break, find gives npos and substr keeps the whole text.
    const std::string said = m.text.substr(0, m.text.find("\r\n"));
    EXPECT_NE(std::find(problems.begin(), problems.end(), said), problems.end())
        << said << "\nnot among the check's findings:\n"
        << testing::PrintToString(problems);
  }
}

// The readers hand the first problem to their caller, in the words the program shows, and end
// nothing themselves: no message, the program goes on.
TEST_F(ConfigurationTest, TheReadersReturnTheFirstProblemAsAConfigurationError) {
  // Each case uses the same kind of broken database as above, but calls the readers directly
  // instead of loadAll.
  if (testing_support::OnServer())
    GTEST_SKIP() << "the broken tables are made with the file's statements";
  struct Case {
    const char *name;
    std::string sql;
    std::string version;
    std::string said;
  } cases[] = {
      {"no row", "", "Z", "there is no row for this version."},
      {"Null number", "UPDATE tblSetup SET BonusAmount = NULL WHERE Version = 'A'", "A",
       "the column BonusAmount is empty"},
      {"no scenario rows", "DELETE FROM tblDelayScenarios WHERE DelayScenario = 1", "A",
       "there are no rows for the delay scenario "},
      {"too few labels", "DELETE FROM tblAmtLabels WHERE version = 'A' AND LabelNumber = 3", "A",
       "9 label rows"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase fresh;
    if (!c.sql.empty())
      fresh.exec(c.sql);
    testing_support::ResetProgram();
    headless::HeadlessUi local;
    // read starts as success, so the label lists are read only when the setup read succeeded and
    // the version is graphical, the same condition loadAll uses.
    support::Status read = support::success();
    int code = local.run([&] {
      Version() = c.version;
      read = ReadVersionConfiguration();
      if (read && ::Setup().graphicalMode)
        read = ReadLabelLists();
    });
    // A run that nothing ended returns -1, as opposed to the code 2 of a stop; with no message
    // shown, this shows the readers only returned their error.
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(local.messages().empty());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, support::ErrorKind::Configuration);
    // The error carries kind Configuration and number 2, the same code the program stops with when
    // it shows such an error.
    EXPECT_EQ(read.error().number, 2);
    EXPECT_NE(read.error().message.find(c.said), std::string::npos) << read.error().message;
    auto problems = checkVersion(fresh, c.version);
    // Here the whole error message, not only its first line, must equal one of the check's
    // findings.
    EXPECT_NE(std::find(problems.begin(), problems.end(), read.error().message), problems.end())
        << read.error().message << "\nnot among the check's findings:\n"
        << testing::PrintToString(problems);
  }
}

// Each numeric column just inside and just outside what the run can play. A value outside stops
// the program before anything is recorded, with the message the check gives too; a value inside
// passes both, whatever else the check may say of it.
TEST_F(ConfigurationTest, EveryNumericColumnIsRefusedJustOutsideWhatTheRunCanPlay) {
  // value is pasted into the SQL unchanged and must reappear unchanged after "the column X holds"
  // in the message. version defaults to "A". with appends further tblSetup assignments a value
  // needs: MaxTrial 30000 raises MaxNumberOfAScenarioType along with it, so the other rule linking
  // those two columns does not decide the case.
  struct Case {
    const char *table;
    const char *column;
    const char *value; // as the SQL text and as the message names it
    bool accepted;
    // Lower bounds of the mark counts are tried on version "C". There, numMarks 0 passes, while
    // the same 0 on the graphical version A is the "no tank marks" stop above.
    const char *version = "A";
    const char *with = ""; // further columns of tblSetup the value needs
  } cases[] = {
      {"tblSetup", "MaxTrial", "1", true},
      {"tblSetup", "MaxTrial", "0", false},
      {"tblSetup", "MaxTrial", "30000", true, "A", ", MaxNumberOfAScenarioType = 30000"},
      {"tblSetup", "MaxTrial", "30001", false, "A", ", MaxNumberOfAScenarioType = 30001"},
      {"tblSetup", "BaseMoney", "0", true},
      {"tblSetup", "BaseMoney", "-0.01", false},
      {"tblSetup", "BaseMoney", "1000000", true},
      {"tblSetup", "BaseMoney", "1000000.01", false},
      {"tblSetup", "numMarks", "0", true, "C"},
      {"tblSetup", "numMarks", "-1", false, "C"},
      {"tblSetup", "numMarks", "10", true},
      {"tblSetup", "numMarks", "11", false},
      {"tblSetup", "CostCutValue", "-1000000", true},
      {"tblSetup", "CostCutValue", "1000000.5", false},
      {"tblSetup", "numAbsMarks", "1", true, "C"},
      {"tblSetup", "numAbsMarks", "0", false, "C"},
      {"tblSetup", "numAbsMarks", "10", true},
      {"tblSetup", "numAbsMarks", "11", false},
      {"tblSetup", "numAmtMarks", "1", true, "C"},
      {"tblSetup", "numAmtMarks", "0", false, "C"},
      {"tblSetup", "numEmmMarks", "1", true, "C"},
      {"tblSetup", "numEmmMarks", "11", false},
      // Negative emissions or percentages would give ranges whose lower limit lies above the
      // upper one: no entry passes and the participant is stuck.
      {"tblSetup", "InitialFossilEmissions", "0", true},
      {"tblSetup", "InitialFossilEmissions", "-0.01", false},
      {"tblSetup", "InitialFossilEmissions", "1000000", true},
      {"tblSetup", "InitialFossilEmissions", "1000000.01", false},
      {"tblSetup", "InitialLandUseEmissions", "0", true},
      {"tblSetup", "InitialLandUseEmissions", "-0.01", false},
      {"tblSetup", "PercentDownFossilEmissions", "0", true},
      {"tblSetup", "PercentDownFossilEmissions", "-0.01", false},
      {"tblSetup", "PercentDownFossilEmissions", "100", true},
      {"tblSetup", "PercentDownFossilEmissions", "100.01", false},
      {"tblSetup", "PercentUpFossilEmissions", "0", true},
      {"tblSetup", "PercentUpFossilEmissions", "-50", false},
      {"tblSetup", "PercentUpFossilEmissions", "1000", true},
      {"tblSetup", "PercentUpFossilEmissions", "1000.01", false},
      {"tblSetup", "PercentDownLandUseEmissions", "100", true},
      {"tblSetup", "PercentDownLandUseEmissions", "100.01", false},
      {"tblSetup", "PercentUpLandUseEmissions", "0", true},
      {"tblSetup", "PercentUpLandUseEmissions", "-0.01", false},
      {"tblSetup", "InitialAmountInTank", "0", true},
      {"tblSetup", "InitialAmountInTank", "-0.01", false},
      {"tblSetup", "InitialAmountInTank", "1000000", true},
      {"tblSetup", "InitialAmountInTank", "1000000.01", false},
      {"tblSetup", "GoalLinePoisition", "0", true},
      {"tblSetup", "GoalLinePoisition", "-0.01", false},
      {"tblSetup", "InitialBackOrder", "0", true},
      {"tblSetup", "InitialBackOrder", "-0.01", false},
      {"tblSetup", "InitialBackOrder", "1000000", true, "Delay3"},
      {"tblSetup", "InitialBackOrder", "1000000.01", false, "Delay3"},
      {"tblSetup", "InitialForwardDischarge", "0", true},
      {"tblSetup", "InitialForwardDischarge", "-0.01", false},
      {"tblSetup", "simTimeForTP", "0", true},
      {"tblSetup", "simTimeForTP", "-0.01", false},
      {"tblSetup", "simTimeForTP", "1", true},
      {"tblSetup", "simTimeForTP", "1.01", false},
      {"tblSetup", "ScenarioUsed", "-32768", true},
      {"tblSetup", "ScenarioUsed", "32768", false},
      // A rate above 1 takes more than the whole excess, and the stock swings ever wider.
      {"tblSetup", "AbsorptionRate", "0", true},
      {"tblSetup", "AbsorptionRate", "-0.01", false},
      {"tblSetup", "AbsorptionRate", "1", true},
      {"tblSetup", "AbsorptionRate", "1.01", false},
      {"tblSetup", "RetentionFactor", "0.01", true},
      {"tblSetup", "RetentionFactor", "0", false},
      {"tblSetup", "RetentionFactor", "1", true},
      {"tblSetup", "RetentionFactor", "1.01", false},
      {"tblSetup", "TimePeriodForEnvMvt", "1", true},
      {"tblSetup", "TimePeriodForEnvMvt", "0", false},
      {"tblSetup", "TimePeriodForEnvMvt", "32767", true},
      {"tblSetup", "TimePeriodForEnvMvt", "32768", false},
      {"tblSetup", "StartYear", "0", true},
      {"tblSetup", "StartYear", "-1", false},
      {"tblSetup", "StartYear", "9999", true},
      {"tblSetup", "StartYear", "10000", false},
      {"tblSetup", "PreIndustryLevel", "0", true},
      {"tblSetup", "PreIndustryLevel", "-0.01", false},
      // Passes of event processing before the environment moves: 1e15 of them never end.
      {"tblSetup", "EnvironmentDelay", "0", true},
      {"tblSetup", "EnvironmentDelay", "-0.01", false},
      {"tblSetup", "EnvironmentDelay", "10000", true},
      {"tblSetup", "EnvironmentDelay", "1e+15", false},
      {"tblSetup", "NumSegments", "1", true},
      {"tblSetup", "NumSegments", "0", false},
      {"tblSetup", "ScaleXMarks", "7", true},
      {"tblSetup", "ScaleXMarks", "8", false},
      {"tblSetup", "BonusAmount", "0", true},
      {"tblSetup", "BonusAmount", "-0.01", false},
      {"tblSetup", "userDelay", "0", true},
      {"tblSetup", "userDelay", "-1", false},
      {"tblSetup", "userDelay", "60000", true},
      {"tblSetup", "userDelay", "60001", false},
      {"tblSetup", "envDelay", "60000", true},
      {"tblSetup", "envDelay", "60001", false},
      {"tblSetup", "UsrMv", "0", true},
      {"tblSetup", "UsrMv", "60001", false},
      {"tblSetup", "EnvMv", "60000", true},
      {"tblSetup", "EnvMv", "-1", false},
      {"tblSetup", "RHEIGHT", "1", true},
      {"tblSetup", "RHEIGHT", "0.99", false},
      {"tblSetup", "RWIDTH", "1000", true},
      {"tblSetup", "RWIDTH", "1000.01", false},
      {"tblSetup", "UpperBoundFromGoal", "0", true},
      {"tblSetup", "UpperBoundFromGoal", "-0.01", false},
      {"tblSetup", "LowerBoundFromGoal", "0", true},
      {"tblSetup", "LowerBoundFromGoal", "-0.01", false},
      {"tblSetup", "ExperimentTimeForInstructions", "0", true},
      {"tblSetup", "ExperimentTimeForInstructions", "-1", false},
      {"tblSetup", "MaxNumberOfAScenarioType", "32767", true},
      {"tblSetup", "MaxNumberOfAScenarioType", "32768", false},
      {"tblSetup", "deltaTmeBetweenEnvUsr", "0", true},
      {"tblSetup", "deltaTmeBetweenEnvUsr", "-0.01", false},
      {"tblSetup", "deltaTmeBetweenEnvUsr", "86400000", true},
      {"tblSetup", "deltaTmeBetweenEnvUsr", "86400000.5", false},
      {"tblSetup", "TimeBetweenEnvTries", "0", true},
      {"tblSetup", "TimeBetweenEnvTries", "-0.01", false},
      {"tblSetup", "TimeBetweenEnvTries", "600000", true},
      {"tblSetup", "TimeBetweenEnvTries", "600000.5", false},
      {"tblDelayScenarios", "inflowDelayValue", "1", true},
      {"tblDelayScenarios", "inflowDelayValue", "0.99", false},
      {"tblDelayScenarios", "inflowDelayValue", "1000", true},
      {"tblDelayScenarios", "inflowDelayValue", "1000.01", false},
      {"tblDelayScenarios", "outflowDelayValue", "1000", true},
      {"tblDelayScenarios", "outflowDelayValue", "0.99", false},
      {"tblDelayScenarios", "inflowDelayLength", "0", true},
      {"tblDelayScenarios", "inflowDelayLength", "-0.01", false},
      {"tblDelayScenarios", "outflowDelayLength", "32767", true},
      {"tblDelayScenarios", "outflowDelayLength", "32767.01", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.value + " in version " + c.version);
    TestDatabase fresh;
    // A setup value is written to the version's own row. A delay-scenario value is written to the
    // rows of whichever scenario that version's setup row names.
    if (std::string(c.table) == "tblSetup")
      fresh.exec(std::string("UPDATE tblSetup SET ") + c.column + " = " + c.value + c.with +
                 " WHERE Version = '" + c.version + "'");
    else
      fresh.exec(std::string("UPDATE tblDelayScenarios SET ") + c.column + " = " + c.value +
                 " WHERE DelayScenario = (SELECT DelayScenario FROM tblSetup WHERE Version = '" +
                 c.version + "')");
    testing_support::ResetProgram();
    headless::HeadlessUi local;
    local.answer("", forms::Answer::OK);
    // Load and check run on the same changed database, so the test can compare the program's stop
    // message with the check's findings.
    const int code = local.run([&] { loadAll(c.version); });
    const auto problems = checkVersion(fresh, c.version);
    // For example, for MaxTrial = 0 this is "the column MaxTrial holds" and the full phrase looked
    // for is "the column MaxTrial holds 0".
    const std::string named = "the column " + std::string(c.column) + " holds";
    if (c.accepted) {
      // An accepted value must load without a stop or any message, so the run returns the negative
      // code of a run nothing ended.
      EXPECT_LT(code, 0);
      EXPECT_TRUE(local.messages().empty())
          << (local.messages().empty() ? "" : local.messages()[0].text);
      // The check may still advise on the value (the graphs' ticks, the label rows); it does
      // not refuse it.
      for (const auto &p : problems)
        EXPECT_EQ(p.find(named + " " + c.value + "; it must"), std::string::npos) << p;
      continue;
    }
    // A refused value must stop with code 2 and exactly one message.
    EXPECT_EQ(code, 2);
    ASSERT_EQ(local.messages().size(), 1u);
    const std::string said =
        local.messages()[0].text.substr(0, local.messages()[0].text.find("\r\n"));
    // The first line must name the version, the table and the column with the value as written in
    // the SQL, such as: table tblDelayScenarios, the column inflowDelayValue holds 0.99.
    for (const std::string &word : {"Version \"" + std::string(c.version) + "\"",
                                    "table " + std::string(c.table), named + " " + c.value})
      EXPECT_NE(said.find(word), std::string::npos) << "missing \"" << word << "\" in: " << said;
    // Asserts that the stop comes before any trial row is written to datExperimentTrials.
    EXPECT_EQ(fresh.scalar("select count(*) from datExperimentTrials").asInteger(), 0);
    EXPECT_NE(std::find(problems.begin(), problems.end(), said), problems.end())
        << said << "\nnot among the check's findings:\n"
        << testing::PrintToString(problems);
  }
}

// Each of the eight sample versions listed in the login test must load with no message and give no
// finding from the check. This shows that the check's rules do not refuse anything the program
// runs.
TEST_F(ConfigurationTest, EveryVersionTheProgramRunsPassesTheCheck) {
  for (const char *version :
       {"50Years", "A", "B", "C", "D", "Delay3", "DelaySwitch", "TimeDriven"}) {
    SCOPED_TRACE(version);
    testing_support::ResetProgram();
    headless::HeadlessUi local;
    EXPECT_LT(local.run([&] { loadAll(version); }), 0);
    EXPECT_TRUE(local.messages().empty());
    // Uses the fixture's unchanged database, since no case here edits it.
    EXPECT_EQ(checkVersion(db, version), std::vector<std::string>{});
  }
}

// Rebuilds tblSetup without the RHEIGHT column. keep joins every other column name with ", ". The
// old table is renamed, and a new tblSetup is created from a SELECT of the kept columns.
TEST_F(ConfigurationTest, AMissingColumnStopsWithItsName) {
  std::string keep;
  for (const auto &c : db.columns("tblSetup"))
    if (c != "RHEIGHT")
      keep += (keep.empty() ? "" : ", ") + c;
  db.exec("ALTER TABLE tblSetup RENAME TO oldSetup; CREATE TABLE tblSetup AS SELECT " + keep +
          " FROM oldSetup");
  // The OK answer is registered under RHEIGHT, the column the stop's message is expected to name,
  // before loading version A must end with code 2.
  ui.answer("RHEIGHT", forms::Answer::OK);
  EXPECT_EQ(ui.run([&] { loadAll("A"); }), 2);
}

} // namespace
