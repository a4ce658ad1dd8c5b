// Whole visits through Main, acted out through the forms' own handlers.
#include "tests/visit/VisitFixture.h"

#include "platform/os/System.h"

#include <ostream>
#include <string>
#include <vector>

namespace visittest {
namespace {

// Main returns once the simulator window is open; the window then waits for the participant.
// The walks stop a little later in virtual time, before anything else happens there.
constexpr double WindowOpenMs = 1000;

class VisitFlow : public VisitTest {
protected:
  int runMain() { return ui.run(Main, ui.now() + WindowOpenMs); }
};

TEST_F(VisitFlow, NewParticipantReachesTheSimulatorWindowPrepared) {
  exec("UPDATE tblSetup SET DelayScenario = 2, InitialBackOrder = 16.36 WHERE Version = 'B'");
  scriptLogin("  p01 ", "B");
  scriptDetails();
  scriptInstructionsContinue();
  EXPECT_EQ(runMain(), -1); // the program goes on in the simulator window

  EXPECT_TRUE(ui.scriptDone());
  EXPECT_TRUE(SimulatorWindow().visible());
  EXPECT_FALSE(FrmSplash().loaded());
  EXPECT_FALSE(FrmLogin().loaded());
  EXPECT_EQ(Subject(), "p01");
  EXPECT_EQ(Version(), "B");
  EXPECT_TRUE(Visit().IsNewSubject);
  EXPECT_EQ(Visit().Condition, "continuous");

  // Version B with delay 3 and an initial pipeline of 16.36, tank mode with its label lists.
  const SimulationState &st = State();
  EXPECT_EQ(st.Trial, 0);
  ASSERT_EQ(st.BackOrder.size(), 52u);
  EXPECT_DOUBLE_EQ(st.BackOrder[1], 8.18);
  EXPECT_DOUBLE_EQ(st.BackOrder[2], 8.18);
  EXPECT_DOUBLE_EQ(st.BackOrder[3], 0);
  EXPECT_DOUBLE_EQ(st.TotalBackOrder, 16.36);
  EXPECT_EQ(st.UserInFlow.size(), 52u);
  EXPECT_EQ(st.EnvOutFlow.size(), size_t(::Setup().MaxNumberOfAScenarioType + 2));
  EXPECT_EQ(::Setup().TankLabels.size(), size_t(::Setup().numMarks));

  auto subject = rows("SELECT Subject, Version, Condition, Major, Gender, Age, Education, Race, "
                      "Country, PoliticalParty, SourceOfNews, Date, Time FROM datSubject");
  ASSERT_EQ(subject.size(), 1u);
  EXPECT_EQ(subject[0][0].asText(), "p01");
  EXPECT_EQ(subject[0][1].asText(), "B");
  EXPECT_EQ(subject[0][2].asText(), "continuous");
  EXPECT_EQ(subject[0][3].asText(), "Physics");
  EXPECT_EQ(subject[0][4].asText(), "Female");
  EXPECT_DOUBLE_EQ(subject[0][5].asDouble(), 23);
  EXPECT_EQ(subject[0][8].asText(), "Chile");
  EXPECT_EQ(subject[0][11].asText(), "2026-12-13");
  EXPECT_EQ(subject[0][12].asText().size(), 8u);

  EXPECT_EQ(programs, std::vector<std::string>{os::programFolder() + "/quillhold/quillmere"});
  EXPECT_TRUE(SimulatorWindow().controlBox);
}

TEST_F(VisitFlow, CancelOnTheDetailsFormReturnsToTheLoginWithTheLoginKept) {
  scriptLogin("p02", "C");
  ui.when([] { return FrmNewSubject().visible(); }, [this] { forms::click(details("btnCancel")); });
  ui.when([] { return FrmLogin().visible(); },
          [this] {
            EXPECT_EQ(login("txtName").text(), "p02");
            EXPECT_TRUE(rows("SELECT * FROM datSubject").empty());
            forms::click(login("cmdStart"));
          });
  scriptDetails();
  scriptInstructionsContinue();
  EXPECT_EQ(runMain(), -1);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_TRUE(SimulatorWindow().visible());
  EXPECT_EQ(rows("SELECT * FROM datSubject").size(), 1u);
  EXPECT_EQ(Visit().Condition, "discrete");
  EXPECT_EQ(programs, std::vector<std::string>{os::programFolder() + "/quillhold/quillmerex"});
}

TEST_F(VisitFlow, ReturningParticipantContinuesAtTheNextYear) {
  registerParticipant("P03", "A");
  addEvent("P03", "A", 1, 1);
  addEvent("P03", "A", 2, 2);
  addEvent("P03", "A", 3, 3);
  scriptLogin("p03", "A");
  ui.answer("Continue with Trial #4", forms::Answer::Yes);
  EXPECT_EQ(runMain(), -1);

  EXPECT_TRUE(ui.scriptDone());
  EXPECT_EQ(ui.messages().at(0).caption, "Login p03 already used");
  EXPECT_FALSE(Visit().IsNewSubject);
  EXPECT_EQ(State().Trial, 3);
  EXPECT_EQ(State().EventID, 3);
  EXPECT_FALSE(FrmInstructions().loaded());
  EXPECT_TRUE(programs.empty());
  EXPECT_TRUE(SimulatorWindow().visible());
  EXPECT_EQ(rows("SELECT * FROM datSubject").size(), 1u);
}

TEST_F(VisitFlow, ReturningParticipantWhoSaysNoCanStartAsANewLogin) {
  registerParticipant("p04", "A");
  addEvent("p04", "A", 1, 3);
  // Another database's true (-1) reads as true; the new login must not inherit it.
  exec("UPDATE datExperimentTrials SET EventID = 37, IsUserInFlow = -1, IsEnvOutFlow = 1");
  scriptLogin("p04", "A");
  ui.answer("Continue with Trial #4", forms::Answer::No);
  ui.when([] { return FrmLogin().visible(); },
          [this] {
            EXPECT_EQ(login("txtName").selLength, 3); // selected for retyping
            forms::editText(login("txtName"), "p05");
            forms::click(login("cmdStart"));
          });
  scriptDetails();
  scriptInstructionsContinue();
  EXPECT_EQ(runMain(), -1);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_EQ(Subject(), "p05");
  EXPECT_EQ(State().Trial, 0);
  EXPECT_EQ(State().EventID, 0); // the new run's first row gets EventID 1
  EXPECT_FALSE(State().IsUserInFlow || State().IsEnvOutFlow);
  EXPECT_TRUE(Visit().IsNewSubject);
}

// Without a participant there is nobody to ask or pay: the database retry's No before any login
// ends the program at once, with a failure status and nothing written.
TEST_F(VisitFlow, DatabaseNoBeforeAnyLoginEndsWithNothingWritten) {
  SetOpenFaultHook([](OpenStep) -> std::optional<support::Error> {
    return support::Error{3043, "disk I/O error"};
  });
  ui.answer("Status was Loading versions", forms::Answer::No);
  int code = runMain();
  SetOpenFaultHook(nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_EQ(ui.messages().size(), 1u);
  EXPECT_TRUE(rows("SELECT * FROM datQuestionnaire").empty());
}

// A database No inside the questionnaire ends it, and the earnings still follow, as the end of a
// finished run prescribes; the program then exits with a failure status.
TEST_F(VisitFlow, DatabaseNoDuringTheQuestionnaireStillShowsTheEarnings) {
  SetEndExperimentHandler(EndExperimentAfterFailure);
  Subject() = "p09";
  Version() = "A";
  Visit().HasParticipant = true;
  ui.when([] { return Tasks1().visible(); },
          [] {
            forms::typeText(*Tasks1().find("Text1"), "yes");
            forms::typeText(*Tasks1().find("Text2"), "no");
            forms::typeText(*Tasks1().find("Text3"), "8");
            SetOpenFaultHook([](OpenStep) -> std::optional<support::Error> {
              return support::Error{3043, "disk I/O error"};
            });
            forms::click(*Tasks1().find("Command1"));
          });
  ui.answer("Status was Recording Questionnaire", forms::Answer::No);
  ui.answer("The game is over and you have earned", forms::Answer::OK);
  int code = ui.run([] { EndExperiment(); });
  SetOpenFaultHook(nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_EQ(ui.messages().size(), 2u);
  EXPECT_TRUE(rows("SELECT * FROM datQuestionnaire").empty());
}

// A run played to its end is finished for every kind of run, answered or not: the returning
// participant sees the earnings and is never offered to continue (nor to answer again).
struct FinishedCase {
  const char *name;
  const char *version;
  std::vector<const char *> lastEvents; // the newest rows of the run, all in its last year, 3
  bool answered;                        // the questionnaire's answers are recorded
};
void PrintTo(const FinishedCase &k, std::ostream *out) {
  *out << k.name;
}

class FinishedRun : public VisitFlow, public testing::WithParamInterface<FinishedCase> {};

TEST_P(FinishedRun, ParticipantWhoHadFinishedSeesOnlyTheEarnings) {
  const FinishedCase &k = GetParam();
  exec("UPDATE tblSetup SET MaxTrial = 3");
  registerParticipant("p06", k.version);
  // Events numbered 1..n without a gap, as a run writes them.
  int id = 0;
  for (const char *type : k.lastEvents)
    exec("INSERT INTO datExperimentTrials (Subject, Version, eventType, EventID, Trial, "
         "AmountInTank, TotBonus, CurrentBonus, UserInflowTP, UserOutflowTP, BonusAmount) "
         "VALUES ('p06', ?, ?, ?, 3, 800, 100, 0, 1, 1, 0.1)",
         {store::Value(k.version), store::Value(type), store::Value(++id)});
  // The year's summary row, completed with what the newest row holds.
  exec("INSERT INTO datTrialSummary (Subject, Version, Trial, AmountInTank, CurrentBonus, "
       "TotBonus) VALUES ('p06', ?, 3, 800, 0, 100)",
       {store::Value(k.version)});
  if (k.answered)
    exec("INSERT INTO datQuestionnaire (Subject, Version, QuestionNumber, QuestionAnswer) "
         "VALUES ('p06', ?, 1, 'Yes')",
         {store::Value(k.version)});
  scriptLogin("p06", k.version);
  ui.answer("The game is over", forms::Answer::OK);
  EXPECT_EQ(runMain(), 0);
  EXPECT_TRUE(ui.scriptDone());
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].caption, "Calderon");
  EXPECT_TRUE(Visit().IsRunComplete);
  EXPECT_FALSE(SimulatorWindow().loaded());
  EXPECT_EQ(rows("SELECT * FROM datQuestionnaire").size(), k.answered ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FinishedRun,
    testing::Values(
        FinishedCase{"DecisionDriven", "A", {"After Cost Calculation"}, false},
        FinishedCase{"DecisionDrivenAnswered", "A", {"After Cost Calculation"}, true},
        // On the clock the last year ends with the environment's phase; no year follows it.
        FinishedCase{
            "TimeDriven", "TimeDriven", {"Environment Effect", "After Cost Calculation"}, false},
        FinishedCase{"TimeDrivenAnswered",
                     "TimeDriven",
                     {"Environment Effect", "After Cost Calculation"},
                     true}),
    [](const testing::TestParamInfo<FinishedCase> &info) { return std::string(info.param.name); });

TEST_F(VisitFlow, QuitAtTheLoginEndsWithoutAnyMessage) {
  ui.when([] { return FrmLogin().visible(); }, [this] { forms::click(login("cmdQuit")); });
  EXPECT_EQ(runMain(), 0);
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_TRUE(Visit().IsQuitAtLogin);
  EXPECT_FALSE(SimulatorWindow().loaded());
}

TEST_F(VisitFlow, BrokenConfigurationEndsWithTheQuestionnaireAndTheEarnings) {
  // An initial pipeline with a delay of one year would never be delivered.
  copyVersion("C", "Broken", ", InitialBackOrder = 9, DelayScenario = 1");
  scriptLogin("p07", "Broken");
  ui.answer("Value of inFlowTPAfter or outFlowTPAfter is 1", forms::Answer::OK);
  ui.when([] { return Tasks1().visible(); },
          [] {
            forms::typeText(*Tasks1().find("Text1"), "yes");
            forms::typeText(*Tasks1().find("Text2"), "no");
            forms::typeText(*Tasks1().find("Text3"), "8");
            forms::click(*Tasks1().find("Command1"));
          });
  ui.answer("you have earned 9 dollars", forms::Answer::OK);
  EXPECT_EQ(runMain(), 0);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_EQ(ui.messages().at(0).caption, "Ventora"); // the program's own title
  EXPECT_EQ(rows("SELECT QuestionNumber FROM datQuestionnaire").size(), 3u);
  EXPECT_TRUE(rows("SELECT * FROM datSubject").empty());
}

TEST_F(VisitFlow, VersionFiftyYearsSkipsTheInstructionsOnlyWhenSpelledExactly) {
  struct Case {
    const char *version;
    bool instructions;
  } cases[] = {{"50Years", false}, {"50years", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    // Enter in the version box starts with the text as typed; the configuration is found
    // without letter case.
    ui.when([] { return FrmLogin().visible(); },
            [this, c] {
              forms::editText(login("txtName"),
                              std::string(c.instructions ? "p-second" : "p-first"));
              forms::editText(login("cboVersion"), c.version);
              forms::pressKey(login("cboVersion"), forms::keys::Enter);
            });
    scriptDetails();
    if (c.instructions)
      scriptInstructionsContinue();
    EXPECT_EQ(runMain(), -1);
    EXPECT_TRUE(ui.scriptDone());
    EXPECT_EQ(Version(), c.version);
    EXPECT_TRUE(SimulatorWindow().visible());
    discardForms();
    ResetProgramState();
    Visit() = VisitValues{};
  }
}

TEST_F(VisitFlow, CtrlXOnAnInstructionPageAsksAndEndsOnlyOnYes) {
  scriptLogin("p08", "A");
  scriptDetails();
  ui.when([] { return FrmInstructions().visible(); },
          [this] {
            forms::click(page("cmdRight"));
            forms::pressKey(page("cmdRight"), forms::keys::CtrlX);
          });
  ui.answer("Are you sure you want to exit?", forms::Answer::No);
  ui.then([this] {
    EXPECT_EQ(page("lblPage").caption, "2 of 8");
    EXPECT_TRUE(FrmInstructions().visible());
    EXPECT_FALSE(Visit().IsEarlyExit);
    forms::pressKey(page("cmdLeft"), forms::keys::CtrlX);
  });
  ui.answer("Are you sure you want to exit?", forms::Answer::Yes);
  EXPECT_EQ(runMain(), 0);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_EQ(ui.messages().size(), 2u); // no password, questionnaire or earnings
  EXPECT_EQ(ui.messages()[0].caption, "Exit Application");
  EXPECT_TRUE(Visit().IsEarlyExit);
  EXPECT_FALSE(SimulatorWindow().loaded());
}

// A close request that reaches a form of the visit (the window manager's close button, Alt+F4)
// is refused on every form without a control box, so no stage can be skipped; the simulator
// window asks for the experimenter instead.
TEST_F(VisitFlow, CloseRequestsNeverSkipAStageOfTheVisit) {
  auto refused = [](forms::Form &form) {
    SCOPED_TRACE(form.name());
    EXPECT_FALSE(form.requestClose());
    EXPECT_TRUE(form.loaded());
    EXPECT_TRUE(form.visible());
  };
  ui.when([] { return FrmLogin().visible(); }, [&] { refused(FrmLogin()); });
  scriptLogin("p09", "A");
  ui.when([] { return FrmNewSubject().visible(); }, [&] { refused(FrmNewSubject()); });
  scriptDetails();
  ui.when([] { return FrmInstructions().visible(); },
          [&, this] {
            for (int i = 1; i <= 8; ++i) {
              refused(FrmInstructions());
              EXPECT_EQ(page("lblPage").caption, std::to_string(i) + " of 8");
              if (i < 8)
                forms::click(page("cmdRight"));
            }
            forms::click(page("cmdContinue"));
          });
  ui.answer("If you have any questions", forms::Answer::OK);
  int authentications = 0;
  ui.then([&] {
    ASSERT_TRUE(SimulatorWindow().visible());
    EXPECT_FALSE(SimulatorWindow().requestClose()) << "Cancel keeps the run going";
    EXPECT_TRUE(SimulatorWindow().visible());
  });
  ui.when([] { return FrmPasswordAuth().visible(); },
          [&] {
            ++authentications;
            refused(FrmPasswordAuth());
            forms::click(*FrmPasswordAuth().find("Command2")); // Cancel
          });
  EXPECT_EQ(runMain(), -1);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_EQ(authentications, 1);
  EXPECT_FALSE(Visit().IsEarlyExit);
  EXPECT_EQ(rows("SELECT Subject FROM datSubject").size(), 1u);
}

TEST_F(VisitFlow, DemonstrationLogsItselfInAndOpensTheWindowWithoutAControlBox) {
  exec(SampleDemoSql());
  for (const char *t : {"tblLabels", "tblAmtLabels", "tblEmmLabels", "tblAbsLabels"})
    exec(std::string("INSERT INTO ") + t + " SELECT LabelName, LabelNumber, '50Years1_2' FROM " +
         t + " WHERE version='A'");
  SetDeliverable(Deliverable::Quillmere, "50Years1_2");
  // The automatic decision's yields at their full count are checked below, on a plain window.
  SetCountedWaitScale(0.01);
  EXPECT_EQ(ui.run(Main, ui.now() + WindowOpenMs), -1);
  SetCountedWaitScale(1);

  EXPECT_TRUE(ui.messages().empty()); // no splash, details, instructions or question
  EXPECT_EQ(Version(), "50Years1_2");
  // user, computer, time of day, date and the process number
  EXPECT_EQ(std::count(Subject().begin(), Subject().end(), ','), 4);
  EXPECT_EQ(Subject().substr(Subject().rfind(',') + 1), std::to_string(os::processId()));
  EXPECT_TRUE(Visit().IsNewSubject);
  EXPECT_TRUE(rows("SELECT * FROM datSubject").empty());
  EXPECT_TRUE(SimulatorWindow().visible());
  EXPECT_FALSE(SimulatorWindow().controlBox);
  // The window's activation typed the year-2000 emissions and submitted them.
  auto submitted = rows("SELECT UserInFlow, UserInFlowDefor FROM datExperimentTrials WHERE "
                        "eventType = 'Submit Clicked'");
  ASSERT_FALSE(submitted.empty());
  EXPECT_DOUBLE_EQ(submitted[0][0].asDouble(), 6.88);
  EXPECT_DOUBLE_EQ(submitted[0][1].asDouble(), 1.30);
}

// The demonstration plays in front of a participant: closing its window ends it, with no
// password asked of anyone.
TEST_F(VisitFlow, ClosingTheDemonstrationEndsItWithoutAskingForAPassword) {
  exec(SampleDemoSql());
  for (const char *t : {"tblLabels", "tblAmtLabels", "tblEmmLabels", "tblAbsLabels"})
    exec(std::string("INSERT INTO ") + t + " SELECT LabelName, LabelNumber, '50Years1_2' FROM " +
         t + " WHERE version='A'");
  SetDeliverable(Deliverable::Quillmere, "50Years1_2");
  SetCountedWaitScale(0.01);
  bool closeRequested = false, askedForPassword = false;
  ui.when([] { return SimulatorWindow().visible(); },
          [&] {
            closeRequested = true;
            SimulatorWindow().requestClose();
          });
  ui.when([] { return FrmPasswordAuth().visible(); },
          [&] {
            askedForPassword = true;
            forms::click(*FrmPasswordAuth().find("Command2"));
          });
  EXPECT_EQ(ui.run(Main, ui.now() + WindowOpenMs), 0) << "the close ends the demonstration";
  SetCountedWaitScale(1);
  EXPECT_TRUE(closeRequested);
  EXPECT_FALSE(askedForPassword);
  EXPECT_EQ(rows("SELECT * FROM datExperimentTrials WHERE Trial > 1").size(), 0u)
      << "the demonstration ended when its window was closed, not at the end of its run";
  EXPECT_FALSE(FrmPasswordAuth().loaded());
  EXPECT_TRUE(ui.messages().empty());
}

// A window with the controls the demonstration types into; every activation decides.
class DecisionWindow : public forms::Form {
public:
  DecisionWindow() : forms::Form("frmTarnwell") {}
  void Design() override {
    add(forms::Kind::TextBox, "txtUsrInflowVal");
    add(forms::Kind::TextBox, "txtUsrInflowValDefor");
    add(forms::Kind::CommandButton, "cmdNextTrial")->onClick = [this] {
      submitted.emplace_back(find("txtUsrInflowVal")->text(), find("txtUsrInflowValDefor")->text());
    };
  }
  void Activate() override { AutomaticDecision(*this); }
  std::vector<std::pair<std::string, std::string>> submitted;
};

TEST_F(VisitFlow, AutomaticDecisionTypesAndSubmitsOnEveryActivation) {
  DecisionWindow window;
  ui.then([] { ShowAuthentication(); });
  ui.when([] { return FrmPasswordAuth().visible(); },
          [] { forms::click(*FrmPasswordAuth().find("Command2")); });
  EXPECT_EQ(ui.run([&] { window.show(); }), -1);
  EXPECT_TRUE(ui.scriptDone());
  // Once when shown, once more when the cancelled authentication gave the focus back.
  using Submission = std::pair<std::string, std::string>;
  EXPECT_EQ(window.submitted, (std::vector<Submission>{{"6.88", "1.30"}, {"6.88", "1.30"}}));
  EXPECT_EQ(window.activeControl(), window.find("cmdNextTrial"));
  EXPECT_NEAR(ui.now(), 2 * 3e6 * ui.passMs, 1);
  window.discard();
}

TEST_F(VisitFlow, DemonstrationEndsAtOnceWhateverTheFlagsSay) {
  SetDeliverable(Deliverable::Quillmere, "50Years1_2");
  EXPECT_EQ(ui.run([] { EndExperiment(); }), 0);
  EXPECT_TRUE(ui.messages().empty());
}

} // namespace
} // namespace visittest
