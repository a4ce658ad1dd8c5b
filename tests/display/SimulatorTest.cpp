// Runs of the simulator window played through its own handlers, checked against the rows the
// run leaves in a real experiment database.
#include "display/Simulator.h"
#include "database/Configuration.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "database/Resume.h"
#include "engine/SimulationState.h"
#include "tests/support/TestDatabase.h"
#include "database/Visit.h"
#include "display/YearCycle.h"
#include "platform/headless/HeadlessUi.h"
#include "platform/os/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

using forms::Answer;
using forms::Control;

namespace {

// The exact text of the refusal message for a submission outside the shown limits. Tests register
// an OK answer for it with ui.answer before it appears, so the headless run gets past the box.
const char *const Refusal = "Enter emissions within the range of values specified";

// Each test gets a fresh database and headless UI. The hooks installed in SetUp route the
// simulator's end, calculator, exit-confirmation and authentication calls into counters and
// switchable answers, so tests can both steer and observe them.
class SimulatorRun : public testing::Test {
protected:
  testing_support::TestDatabase db;
  headless::HeadlessUi ui;
  // Counts calls to the EndExperiment hook; a finished run is expected to raise it exactly once.
  int endings = 0;
  int authentications = 0;
  // Returned by the ConfirmExit hook; tests flip it to reach both branches of Ctrl+X.
  bool confirmAnswer = true;
  // Returned by Authenticate; it stays false, so a close or exit is refused unless a test changes
  // it.
  bool authenticateAnswer = false;

  void SetUp() override {
    // Program-wide state is reset before the hooks are installed, so nothing from an earlier test
    // carries into this one.
    testing_support::ResetProgram();
    SimulatorHooks hooks;
    hooks.EndExperiment = [this] {
      ++endings;
      // The call is counted before forms::EndProgram(0) is reached, so the count is in place when
      // a test checks endings after the run.
      forms::EndProgram(0);
    };
    // The calculator launch does nothing here; tests check only the focus that follows the click.
    hooks.LaunchCalculator = [] {};
    hooks.ConfirmExit = [this] { return confirmAnswer; };
    hooks.Authenticate = [this] {
      ++authentications;
      return authenticateAnswer;
    };
    SetSimulatorHooks(hooks);
  }

  // What Main does after the login for `version`, then the window is shown.
  // `afterLoad` changes the loaded setup where the configuration would refuse the value.
  void Start(const std::string &version, const std::string &tweaks = "",
             const std::function<void()> &afterLoad = {}) {
    // tweaks is an SQL SET list spliced in as text. For example, "MaxTrial = 6" for version "A"
    // gives UPDATE tblSetup SET MaxTrial = 6 WHERE Version = 'A'. It runs before loading, so the
    // loaded configuration includes it.
    if (!tweaks.empty())
      db.exec("UPDATE tblSetup SET " + tweaks + " WHERE Version = '" + version + "'");
    Version() = version;
    Subject() = "p1";
    // Order matters here. The configuration is loaded, afterLoad may then overwrite fields, and
    // only after that are the pipelines sized and the run state prepared from the result.
    LoadVersionConfiguration();
    if (afterLoad)
      afterLoad();
    SizePipelines();
    PrepareRunState();
    // From here the window's own handlers drive the run; tests steer them through ui.when and
    // ui.then scripts.
    ui.run([] { ShowSimulatorWindow(); }, 0);
  }

  // Finds a control by name and, for control arrays, by index (-1 for a single control). A lookup
  // that finds nothing is reported as a test failure carrying the name.
  Control &c(const char *name, int index = -1) {
    Control *found = SimulatorWindow().find(name, index);
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }

  // Types the two emissions into their boxes (which hold "0" or nothing) and submits.
  void Decide(const std::string &fossil, const std::string &defor) {
    // editText sets the text directly, while typeText goes key by key through the box's keyboard
    // filter. Emptying first means the filter always starts from an empty box.
    forms::editText(c("txtUsrInflowVal"), "");
    forms::editText(c("txtUsrInflowValDefor"), "");
    forms::typeText(c("txtUsrInflowVal"), fossil);
    forms::typeText(c("txtUsrInflowValDefor"), defor);
    forms::click(c("cmdNextTrial"));
  }

  // The window counts as waiting for a decision while the submit button is enabled and Timer1 is
  // stopped. An accepted submission starts Timer1.
  bool Waiting() { return c("cmdNextTrial").enabled && !c("Timer1").timerEnabled(); }

  // Returns the event types of one year in EventID order, which is the order the simulator wrote
  // them.
  std::vector<std::string> EventsOfYear(int year) {
    std::vector<std::string> out;
    for (auto &row :
         db.rows("SELECT eventType FROM datExperimentTrials WHERE Trial = ? ORDER BY EventID",
                 {store::Value(year)}))
      out.push_back(row[0]);
    return out;
  }

  // Reads a single query value as a double. Count reads one as an integer and takes no parameters.
  double Number(const std::string &sql, const std::vector<store::Value> &params = {}) {
    return db.scalar(sql, params).asDouble();
  }
  long long Count(const std::string &sql) { return db.scalar(sql).asInteger(); }
};

// The stock after the environment's move of one year, in configuration units.
double AfterMove(double p) {
  // The stock moves 1% of its distance toward 590. For example, 783 becomes 783 - 0.01 * 193 =
  // 781.07.
  return p - 0.01 * (p - 590);
}
// The year's cost in tank mode for the sample band 923..953 and BonusAmount 0.1.
double Cost(double p) {
  // The stock is rounded with RoundTo(p, 1000) before the band test. Outside the band the cost is
  // 0.1 per unit of distance: 960 gives 0.7, 900 gives 2.3, and 940 gives 0.
  double a = RoundTo(p, 1000);
  if (a < 923)
    return (923 - a) * 0.1;
  if (a > 953)
    return (a - 953) * 0.1;
  return 0;
}

TEST_F(SimulatorRun, DecisionDrivenRunWithDecisionsEveryFiveYears) {
  // Decisions are scripted only for years 0, 5, ..., 45. The checks below still expect one "Submit
  // Clicked" row in each of the 50 years.
  Start("A", "TimePeriodForEnvMvt = 5, MaxTrial = 50");
  // Each step fires only when the window waits and State().Trial equals its year, so a step can
  // never answer the wrong year.
  for (int year = 0; year < 50; year += 5)
    ui.when([this, year] { return Waiting() && State().Trial == year; },
            [this] { Decide("7", "1.3"); }, "decision");
  // The time limit is far beyond 50 years; the end hook finishes the program first.
  ui.runFor(1e9);

  EXPECT_EQ(endings, 1);
  EXPECT_EQ(State().Trial, 50);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM datUserTimesSummary"), 50);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM datTrialSummary"), 50);
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT Trial) FROM datTrialSummary"), 50);
  const std::vector<std::string> year = {"Submit Clicked", "Environment Effect", "No User Effect",
                                         "User Inflow", "After Cost Calculation"};
  for (int t : {1, 2, 6, 50}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(EventsOfYear(t), year);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM datExperimentTrials WHERE eventType = 'Submit Clicked'"),
            50);
  // Fifty years of five events each give EventIDs 1 to 250 with no gaps.
  EXPECT_EQ(Count("SELECT MIN(EventID) FROM datExperimentTrials"), 1);
  EXPECT_EQ(Count("SELECT MAX(EventID) FROM datExperimentTrials"), 250);

  // Every year: the move, then the decision of the year (delay 1) arrives.
  double p = 783, total = 0;
  for (int t = 1; t <= 50; ++t) {
    p = AfterMove(p);
    double cost1 = Cost(p + 8.3);
    p += 8.3;
    total += cost1;
    SCOPED_TRACE(t);
    EXPECT_NEAR(Number("SELECT AmountInTank FROM datExperimentTrials WHERE Trial = ? AND "
                       "eventType = 'After Cost Calculation'",
                       {store::Value(t)}),
                p, 1e-9);
    EXPECT_NEAR(
        Number("SELECT AmountInTank FROM datTrialSummary WHERE Trial = ?", {store::Value(t)}), p,
        1e-9);
    EXPECT_NEAR(Number("SELECT TotBonus FROM datTrialSummary WHERE Trial = ?", {store::Value(t)}),
                total, 1e-9);
    EXPECT_EQ(Number("SELECT UserInFlow FROM datTrialSummary WHERE Trial = ?", {store::Value(t)}),
              7);
  }
  // The first submission: its timing equals the summary row's end time.
  EXPECT_EQ(db.scalar("SELECT SubmitClickTime FROM datUserTimesSummary WHERE Trial = 0").asText(),
            db.scalar("SELECT endTime FROM datTrialSummary WHERE Trial = 1").asText());
}

TEST_F(SimulatorRun, DelayThreeDeliversThePipelineFirst) {
  // Version B: delay 3, 16.36 in the pipeline; the participant decides every year.
  Start("Delay3", "TimePeriodForEnvMvt = 1, MaxTrial = 6");
  const std::vector<std::pair<std::string, std::string>> decisions = {
      {"7", "1.3"}, {"0", "0"}, {"0", "0"}, {"7", "1.3"}, {"0", "0"}, {"0", "0"}};
  for (int year = 0; year < 6; ++year)
    ui.when([this, year] { return Waiting() && State().Trial == year; },
            [this, d = decisions[size_t(year)]] { Decide(d.first, d.second); }, "decision");
  ui.runFor(1e9);
  ASSERT_EQ(endings, 1);

  struct Year {
    int trial;
    bool inflow;      // a "User Inflow" row
    double delivered; // what reached the stock
    double backOrder; // TotalBackOrder at the end of the year
  };
  // Trace: year 1 delivers 8.18 and still owes 8.18 + 8.3 = 16.48. Year 2 delivers 8.18 and owes
  // 8.3. Year 3 delivers year 0's 8.3. The zero decisions of years 1 and 2 leave years 4 and 5
  // with no "User Inflow" row, and year 6 receives year 3's 8.3.
  const Year table[] = {{1, true, 8.18, 16.48}, {2, true, 8.18, 8.3}, {3, true, 8.3, 0},
                        {4, false, 0, 0},       {5, false, 0, 0},     {6, true, 8.3, -8.3}};
  for (const Year &y : table) {
    SCOPED_TRACE(y.trial);
    auto events = EventsOfYear(y.trial);
    bool hasInflow = std::find(events.begin(), events.end(), "User Inflow") != events.end();
    EXPECT_EQ(hasInflow, y.inflow);
    double before = Number("SELECT AmountInTank FROM datExperimentTrials WHERE Trial = ? AND "
                           "eventType = 'No User Effect'",
                           {store::Value(y.trial)});
    double after = Number("SELECT AmountInTank FROM datExperimentTrials WHERE Trial = ? AND "
                          "eventType = 'After Cost Calculation'",
                          {store::Value(y.trial)});
    EXPECT_NEAR(after - before, y.delivered, 1e-9);
    EXPECT_NEAR(Number("SELECT TotalBackOrder FROM datTrialSummary WHERE Trial = ?",
                       {store::Value(y.trial)}),
                y.backOrder, 1e-9);
  }
}

TEST_F(SimulatorRun, LengtheningDelayDeliversDecisionsTwice) {
  // 3 years until year 10, 5 from then on. Each decision takes the top of its fossil range and
  // the bottom of its deforestation range, whatever they are.
  Start("DelaySwitch", "MaxTrial = 12");
  for (int year = 0; year < 12; ++year)
    ui.when([this, year] { return Waiting() && State().Trial == year; },
            [this] {
              // Reads the shown upper fossil limit and lower deforestation limit back from their
              // labels and types them in shortest form, so every decision sits on the range edges
              // whatever values the configuration gives.
              Decide(ShortestText(NumericValue(c("txtEmmFossToVal").text())),
                     ShortestText(NumericValue(c("txtEmmDeforFromVal").text())));
            },
            "decision");
  ui.runFor(1e9);
  ASSERT_EQ(endings, 1);

  auto decision = [&](int t) {
    return Number("SELECT UserInFlowTotal FROM datTrialSummary WHERE Trial = ?", {store::Value(t)});
  };
  auto delivered = [&](int t) {
    return Number("SELECT AmountInTank FROM datExperimentTrials WHERE Trial = ? AND eventType = "
                  "'After Cost Calculation'",
                  {store::Value(t)}) -
           Number("SELECT AmountInTank FROM datExperimentTrials WHERE Trial = ? AND eventType = "
                  "'No User Effect'",
                  {store::Value(t)});
  };
  // Under delay 3, year t receives the total recorded for year t-2. From year 10, under delay 5,
  // it receives the total for year t-4. Year 7's total therefore arrives in both year 9 and year
  // 11.
  EXPECT_GT(decision(7), 0);
  for (int t : {8, 9})
    EXPECT_NEAR(delivered(t), decision(t - 2), 1e-9) << t;
  for (int t : {10, 11, 12})
    EXPECT_NEAR(delivered(t), decision(t - 4), 1e-9) << t;
  EXPECT_NEAR(delivered(11), delivered(9), 1e-9); // year 7's decision, again
  // UserInflowTP records the delay in force for the year: 3 in year 9 and 5 from year 10.
  EXPECT_EQ(Number("SELECT UserInflowTP FROM datExperimentTrials WHERE Trial = 9 AND eventType = "
                   "'No User Effect'"),
            3);
  EXPECT_EQ(Number("SELECT UserInflowTP FROM datExperimentTrials WHERE Trial = 10 AND eventType = "
                   "'No User Effect'"),
            5);
}

TEST_F(SimulatorRun, AutomaticResubmissionOutsideZeroRangeWaitsForTheParticipant) {
  Start("Delay3", "MaxTrial = 10");
  ui.when([this] { return Waiting(); }, [this] { Decide("7", "1.3"); }, "first decision");
  ui.answer(Refusal, Answer::OK);
  ui.runFor(1e9);

  // Only one message appears. In year 1 the repeated decision meets a fossil limit shown as 00.000
  // and is refused. The boxes are emptied and the window waits instead of submitting again, so
  // only year 1's summary row exists.
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].caption, "Calderon");
  EXPECT_EQ(State().Trial, 1);
  EXPECT_TRUE(Waiting());
  EXPECT_EQ(c("txtUsrInflowVal").text(), "");
  EXPECT_EQ(c("txtUsrInflowValDefor").text(), "");
  EXPECT_EQ(c("txtEmmFossToVal").text(), "00.000");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM datTrialSummary"), 1);

  // ui.then queues the zero decision after the script so far. The further run time is enough for
  // at least one more year to pass.
  ui.then([this] { Decide("0", "0"); }, "zero decision");
  ui.runFor(20000);
  EXPECT_GE(State().Trial, 2);
}

// With no submissions, each year is scored once before and once after the move. For year 1 that
// gives Cost(783) + Cost(781.07) = 14 + 14.193 = 28.193.
TEST_F(SimulatorRun, TimeDrivenYearsWithoutSubmissionsAreScoredTwice) {
  Start("TimeDriven", "MaxTrial = 3");
  ui.runFor(1e9);
  ASSERT_EQ(endings, 1);
  const std::vector<std::string> year = {"No User Effect", "After Cost Calculation",
                                         "Environment Effect", "After Cost Calculation"};
  for (int t = 1; t <= 3; ++t)
    EXPECT_EQ(EventsOfYear(t), year) << t;
  // Scored before and after the move.
  double p = 783, total = Cost(p);
  p = AfterMove(p);
  total += Cost(p);
  EXPECT_NEAR(Number("SELECT TotBonus FROM datTrialSummary WHERE Trial = 1"), total, 1e-9);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM datTrialSummary"), 3);
  // No participant ever submitted, so no user-time rows are written.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM datUserTimesSummary"), 0);
}

TEST_F(SimulatorRun, TimeDrivenSubmissionDuringTheEnvironmentPhase) {
  Start("TimeDriven", "MaxTrial = 2");
  // The step fires while tmrEnvDelay runs in year 1, so the submission lands during the
  // environment phase.
  ui.when([this] { return State().Trial == 1 && c("tmrEnvDelay").timerEnabled(); },
          [this] { Decide("7", "1.3"); }, "submission while the environment moves");
  ui.runFor(1e9);
  ASSERT_EQ(endings, 1);
  // The mid-year submission inserts its own sequence after the environment row: a second "No User
  // Effect", the inflow, and two cost rows.
  EXPECT_EQ(EventsOfYear(1), (std::vector<std::string>{
                                 "No User Effect", "After Cost Calculation", "Environment Effect",
                                 "Submit Clicked", "No User Effect", "User Inflow",
                                 "After Cost Calculation", "After Cost Calculation"}));
  // The delivered flow makes the next year begin with the environment alone.
  EXPECT_EQ(EventsOfYear(2),
            (std::vector<std::string>{"Environment Effect", "After Cost Calculation"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM datUserTimesSummary WHERE Trial = 1"), 1);
  EXPECT_EQ(Number("SELECT UserInFlow FROM datTrialSummary WHERE Trial = 1"), 7);
}

TEST_F(SimulatorRun, UnitBlockModeIsUnscaledThroughout) {
  // Version C draws the stock as blocks: the scale is 1, the range labels show two digits with no
  // decimals, the picture is shown and the goal line is hidden.
  Start("C", "MaxTrial = 1");
  EXPECT_EQ(State().TankScale, 1);
  EXPECT_EQ(c("txtEmmFossFromVal").text(), "06");
  EXPECT_EQ(c("txtEmmFossToVal").text(), "08");
  EXPECT_EQ(c("txtEmmTotalFromVal").text(), "07");
  EXPECT_EQ(c("lblAmountStatusVal").caption, "783");
  EXPECT_TRUE(c("Picture1").visible);
  EXPECT_FALSE(c("lineGoal").visible);
  // The full stop is dropped, so the inflow is 7 + 1. The stock is then 781.07 + 8 = 789.07, and
  // EnvOutFlow is (789.07 - 590) * 0.01 = 1.9907.
  ui.then([this] { Decide("7.", "1"); }); // the full stop is not taken in this mode
  ui.runFor(1e9);
  ASSERT_EQ(endings, 1);
  double p = AfterMove(783) + 7 + 1;
  EXPECT_NEAR(Number("SELECT AmountInTank FROM datTrialSummary WHERE Trial = 1"), p, 1e-9);
  EXPECT_NEAR(Number("SELECT EnvOutFlow FROM datExperimentTrials WHERE eventType = 'After Cost "
                     "Calculation'"),
              (p - 590) * 0.01, 1e-9);
  EXPECT_EQ(Count("SELECT graphicalMode FROM datExperimentTrials LIMIT 1"), 0);
}

TEST_F(SimulatorRun, KeyboardFilterOfTheDecisionBoxes) {
  Start("A");
  struct Case {
    const char *before; // box text
    int key;
    const char *after;
  };
  // Each case gives the box text, a key code and the text expected after the key. A leading '0' is
  // dropped and a lone "0" is replaced. '/' and '.' are kept, and '.' after "0" leaves ".".
  // Letters, '-' and space are ignored, and key 8 (backspace) deletes.
  const Case cases[] = {
      {"", '0', ""},      {"0", '5', "5"}, {"", '1', "1"},    {"1", '/', "1/"},
      {"1/", '2', "1/2"}, {"5", 'a', "5"}, {"5", '-', "5"},   {"5", 8, ""},
      {"5", '.', "5."},   {"0", '.', "."}, {"12", ' ', "12"},
  };
  Control &box = c("txtUsrInflowValDefor");
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.before) + " + " + std::to_string(k.key));
    forms::editText(box, k.before);
    forms::pressKey(box, k.key);
    EXPECT_EQ(box.text(), k.after);
  }
  // Ctrl+X answered No: nothing happens; confirmed and cancelled: the key is left to the box.
  confirmAnswer = false;
  forms::editText(box, "1");
  forms::pressKey(box, forms::keys::CtrlX);
  EXPECT_EQ(authentications, 0);
  EXPECT_EQ(box.text(), "1");
  confirmAnswer = true;
  forms::pressKey(box, forms::keys::CtrlX);
  EXPECT_EQ(authentications, 1);
  EXPECT_EQ(box.text(), "1");
}

// The running total is read by the participant: binary noise of the sum never shows.
TEST_F(SimulatorRun, RunningTotalShowsTheSumWithoutBinaryNoise) {
  Start("A");
  // Each case pairs the two box texts with the expected total. Floating-point noise never shows:
  // 0.1 + 0.2 shows "0.3", and an empty deforestation box adds nothing, so "7" shows "7".
  const std::pair<const char *, const char *> cases[][2] = {
      {{"7.1", "1.2"}, {"8.3", ""}},
      {{"0.1", "0.2"}, {"0.3", ""}},
      {{"6.88", "1.30"}, {"8.18", ""}},
      {{"7", ""}, {"7", ""}},
  };
  for (auto &[in, out] : cases) {
    SCOPED_TRACE(std::string(in.first) + " + " + in.second);
    forms::editText(c("txtUsrInflowVal"), in.first);
    forms::editText(c("txtUsrInflowValDefor"), in.second);
    EXPECT_EQ(c("txtTotEmmVal").text(), out.first);
  }
}

// Before the first year of a time-driven run there is no year to decide for: the button waits
// for year 1, and no event or summary row of a year 0 is ever written.
TEST_F(SimulatorRun, TimeDrivenRunTakesNoDecisionBeforeItsFirstYear) {
  Start("TimeDriven", "MaxTrial = 1");
  EXPECT_FALSE(c("cmdNextTrial").enabled);
  ui.then([this] { Decide("7", "1.3"); }, "submission before year 1");
  ui.when([] { return State().Trial == 1; }, [this] { EXPECT_TRUE(c("cmdNextTrial").enabled); },
          "year 1 begins");
  ui.runFor(1e9);
  ASSERT_EQ(endings, 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM datTrialSummary WHERE Trial = 0"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM datExperimentTrials WHERE Trial = 0"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM datUserTimesSummary"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM datTrialSummary"), 1);
}

// A formula that fails stops the run with a message that names the version and the year, and
// the program ends as through a failure.
TEST_F(SimulatorRun, AnEngineStopNamesTheVersionAndEndsAsAFailure) {
  // The answer is registered before Start because the stop message appears while the window is
  // being shown, in year 0.
  ui.answer("Version \"A\": The simulation has stopped in year 0", Answer::OK);
  // AbsorptionRate is set in afterLoad, after loading, since the configuration would refuse such a
  // value.
  Start("A", "", [] { ::Setup().AbsorptionRate = 1e308; });
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_EQ(endings, 1);
  EXPECT_TRUE(Visit().EndedByFailure);
  EXPECT_EQ(ui.messages().back().caption, "Ondrava");
}

TEST_F(SimulatorRun, SubmissionsAreCheckedAgainstTheLimitsAsShown) {
  // The limits are the base values times the percentages. 6.88 * 0.86 = 5.9168, shown as 05.917,
  // and 6.88 * 1.22 = 8.3936, shown as 08.394. 1.30 * 0.49 = 0.637 and 1.30 * 1.55 = 2.015.
  Start("A");
  // Fossil range 05.917 .. 08.394, deforestation 00.637 .. 02.015 (6.88 and 1.30, -14/+22 and
  // -51/+55 per cent).
  ASSERT_EQ(c("txtEmmFossFromVal").text(), "05.917");
  ASSERT_EQ(c("txtEmmDeforToVal").text(), "02.015");
  struct Case {
    const char *fossil, *defor;
    bool accepted;
  };
  // The shown, rounded limits are accepted. The unrounded 5.9168 and anything past the shown edges
  // are refused, so submissions are compared with what the participant sees.
  const Case cases[] = {
      {"5.917", "0.637", true}, {"8.394", "2.015", true}, {"5.9168", "1", false},
      {"8.3941", "1", false},   {"7", "2.0151", false},   {"7", "1/2", true},
      {"9", "3", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.fossil) + " / " + k.defor);
    if (!k.accepted)
      ui.answer(Refusal, Answer::OK);
    size_t before = ui.messages().size();
    Decide(k.fossil, k.defor);
    EXPECT_EQ(ui.messages().size() - before, k.accepted ? 0u : 1u);
    EXPECT_EQ(c("Timer1").timerEnabled(), k.accepted);
    if (!k.accepted) {
      EXPECT_EQ(c("txtUsrInflowVal").text(), "");
      EXPECT_EQ(c("txtUsrInflowValDefor").text(), "");
    }
    // Take the submission back so that the next case meets the same window.
    c("Timer1").setTimerEnabled(false);
    c("cmdNextTrial").enabled = c("cmdCalc").enabled = true;
  }
  EXPECT_NEAR(Number("SELECT UserInFlowDefor FROM datTrialSummary WHERE UserInFlow = 7"), 1, 1e-12);
}

TEST_F(SimulatorRun, TankGeometryForAKnownStockAndGoal) {
  // This repeats Start's loading steps by hand so the labels, limits, stock and goal can be
  // replaced before the window is shown.
  testing_support::ResetProgram();
  Version() = "A";
  Subject() = "p1";
  LoadVersionConfiguration();
  SizePipelines();
  LoadLabelLists();
  ::Setup().TankLabels.clear();
  for (int v = 900; v <= 990; v += 10)
    ::Setup().TankLabels.push_back(std::to_string(v));
  ::Setup().TankTopValue = 990;
  ::Setup().TankBottomValue = 890;
  ::Setup().InitialAmountInTank = 940;
  ::Setup().GoalLinePoisition = 940;
  AllocateEnvironmentArrays();
  RestoreLastDecisions();
  ui.run([] { ShowSimulatorWindow(); }, 0);

  // The tank spans 3360 to 6945, which is 3585 for the 100 units from 890 to 990, or 35.85 per
  // unit. Mark 900 therefore sits 358.5 above the bottom, and goal 940 sits 50 * 35.85 = 1792.5
  // above it.
  const double bottom = 3360 + 3585;
  EXPECT_DOUBLE_EQ(State().TankScale, 358.5);
  EXPECT_DOUBLE_EQ(State().UnitsPerMark, 10);
  EXPECT_DOUBLE_EQ(c("markY", 0).y1, bottom - 358.5);
  EXPECT_DOUBLE_EQ(c("markY", 9).y1, 3360);
  EXPECT_EQ(c("lblMarkY", 0).caption, "900");
  EXPECT_EQ(c("lblMarkY", 9).caption, "990");
  EXPECT_DOUBLE_EQ(c("TankFill", 0).height, 1792);
  EXPECT_DOUBLE_EQ(c("TankFill", 0).top + c("TankFill", 0).height, 6975);
  EXPECT_DOUBLE_EQ(c("lineGoal").y1, bottom - 1792.5);
  EXPECT_DOUBLE_EQ(c("lblGoal").top, bottom - 1792.5);
  EXPECT_EQ(c("lblAmountStatusVal").caption, "940.000");
  // The stock is held scaled by TankScale, so 940 configuration units become 940 * 358.5.
  EXPECT_DOUBLE_EQ(State().AmountInTank, 940 * 358.5);
}

TEST_F(SimulatorRun, CostAndBonusCases) {
  Start("A");
  // Builds a time of day from a date and a time. Only the hour, minute and second matter to the
  // bonus.
  auto at = [](int h, int m, int sec) {
    return os::timeOfDay(os::DateTime{2026, 1, 1, h, m, sec});
  };
  struct Case {
    const char *what;
    bool tank, timeGap;
    double stock;        // configuration units
    double submit, move; // times of day (time-gap mode)
    double absorption;   // EnvOutFlow of the year (time-gap mode)
    double cost;         // CurrentBonus expected
  };
  // The band is the goal 950 plus or minus 15, so 935 to 965. In tank mode the cost is 0.1 per
  // unit outside it: 970 gives 0.5, and 965.0006 rounds to 965.001, giving 0.0001. Outside tank
  // mode a bonus of 2 is paid inside the band. With the time gap on, the bonus is paid only for a
  // gap within 3000 ms and a nonzero absorption.
  const Case cases[] = {
      {"above the band", true, false, 970, 0, 0, 0, 0.5},
      {"rounds onto the edge", true, false, 965.0004, 0, 0, 0, 0},
      {"rounds past the edge", true, false, 965.0006, 0, 0, 0, 0.0001},
      {"below the band", true, false, 930, 0, 0, 0, 0.5},
      {"on the edge", true, false, 935, 0, 0, 0, 0},
      {"bonus inside", false, false, 950, 0, 0, 0, 2},
      {"no bonus outside", false, false, 966, 0, 0, 0, 0},
      {"gap of 3 s", true, true, 950, at(10, 0, 5), at(10, 0, 8), 5, 2},
      {"gap of 4 s", true, true, 950, at(10, 0, 5), at(10, 0, 9), 5, 0},
      {"no submission yet", true, true, 950, 0, at(10, 0, 1), 5, 0},
      {"no absorption", true, true, 950, at(10, 0, 5), at(10, 0, 6), 0, 0},
      {"across midnight", true, true, 950, at(23, 59, 59), at(0, 0, 2), 5, 0},
  };
  // Each case overwrites the setup and state it needs. TotBonus starts at 1, so its expected value
  // is 1 plus the case's amount.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ::Setup().graphicalMode = k.tank;
    ::Setup().IsBonusOnTimeGap = k.timeGap;
    ::Setup().deltaTmeBetweenEnvUsr = 3000;
    ::Setup().LowerBoundFromGoal = ::Setup().UpperBoundFromGoal = 15;
    ::Setup().BonusAmount = k.tank && !k.timeGap ? 0.1 : 2;
    State().TankScale = k.tank ? 358.5 : 1;
    ::Setup().GoalLinePoisition = 950 * State().TankScale;
    State().submitTime = k.submit;
    State().envMoveTime = k.move;
    State().EnvOutFlow[size_t(State().Trial)] = k.absorption;
    State().TotBonus = 1;
    double stock = k.stock * State().TankScale;
    CalCost(stock);
    EXPECT_NEAR(State().CurrentBonus, k.cost, 1e-12);
    EXPECT_NEAR(State().TotBonus, 1 + k.cost, 1e-12);
    EXPECT_EQ(c("lblCurrBonusVal").caption, Format000(k.cost));
  }
}

TEST_F(SimulatorRun, TimeGapBonusAcrossMidnightInARun) {
  // The submission falls just before midnight and the environment moves just after it.
  ui.clock().setStart(os::DateTime{2026, 12, 13, 23, 59, 59});
  Start("A", "IsBonusOnTimeGap = 1, deltaTmeBetweenEnvUsr = 600000, BonusAmount = 2, "
             "MaxTrial = 1, EnvironmentDelay = 1500");
  // At 1 ms per pass, the 1500 ms environment delay ends after midnight.
  ui.passMs = 1; // the passes before the move take 1.5 s and carry it past midnight
  ui.then([this] { Decide("7", "1.3"); });
  ui.runFor(1e9);
  ASSERT_EQ(endings, 1);
  // Submitted at 23:59:59, moved at 00:00:00 or later: a whole day apart by the time of day.
  EXPECT_EQ(Number("SELECT TotBonus FROM datTrialSummary WHERE Trial = 1"), 0);
  // A gap of more than 80000 s is far beyond the 600000 ms limit, so no bonus is paid.
  EXPECT_GT(State().GapSeconds, 80000);
}

TEST_F(SimulatorRun, CtrlXOnTheDecisionButtonAsksAndNeverSubmits) {
  Start("A");
  Control &button = c("cmdNextTrial");
  confirmAnswer = false;
  // Ctrl+X on the button only asks for confirmation and then authentication. It never starts
  // Timer1 or moves the year.
  forms::pressKey(button, forms::keys::CtrlX);
  EXPECT_EQ(authentications, 0);
  confirmAnswer = true;
  forms::pressKey(button, forms::keys::CtrlX);
  EXPECT_EQ(authentications, 1);
  EXPECT_FALSE(c("Timer1").timerEnabled()) << "the key must not submit a decision";
  EXPECT_EQ(State().Trial, 0);
}

// The participant comes back from the calculator to type a decision: the cursor waits in the
// fossil-fuel box, and during a year (boxes disabled) the focus stays where it was.
TEST_F(SimulatorRun, TheCalculatorLeavesTheCursorInTheFossilBox) {
  Start("A");
  forms::Form &w = SimulatorWindow();
  ASSERT_TRUE(w.setFocus(&c("cmdCalc")));
  // Clicking the calculator puts the focus in the fossil box when that box is enabled.
  ASSERT_TRUE(forms::click(c("cmdCalc")));
  EXPECT_EQ(w.activeControl(), &c("txtUsrInflowVal"));

  ASSERT_TRUE(w.setFocus(&c("cmdCalc")));
  c("txtUsrInflowVal").enabled = false; // as while a year runs
  ASSERT_TRUE(forms::click(c("cmdCalc")));
  // With the fossil box disabled, the focus stays on the calculator button.
  EXPECT_EQ(w.activeControl(), &c("cmdCalc"));
}

TEST_F(SimulatorRun, ClosingTheWindowNeedsTheExperimenter) {
  Start("A");
  authenticateAnswer = false;
  // Authenticate refuses, so requestClose returns false and the window stays loaded.
  EXPECT_FALSE(SimulatorWindow().requestClose());
  EXPECT_EQ(authentications, 1);
  EXPECT_TRUE(SimulatorWindow().loaded());
}

} // namespace
