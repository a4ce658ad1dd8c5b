// The visit as a person meets it at the glass: the real ventora (and through it quillmere) on an
// X desktop with a window manager, driven by real key presses, and checked by the windows on the
// screen and the rows in the experiment database.
#include "tests/desktop/Desktop.h"
#include "tests/desktop/DesktopSuite.h"
#include "tests/desktop/ProgramCopy.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::Desktop;
using desktop::DesktopSuite;
using desktop::LogIn;
using desktop::ProgramCopy;
using desktop::Questionnaire;
using desktop::Row;
using desktop::Settle;
using desktop::Simulator;
using desktop::StartTimeout;
using desktop::WaitFor;
using desktop::WindowInfo;
using desktop::WindowTimeout;
using desktop::YearTimeout;

// One visible window of a program, looked for by its title.
std::optional<WindowInfo> findWindow(const Desktop &d, const std::string &title, pid_t pid) {
  auto all = d.windowsTitled(title, pid);
  if (all.empty())
    return std::nullopt;
  return all.front();
}

class At1280x1024 : public DesktopSuite {
protected:
  static void SetUpTestSuite() { suite_.start(1280, 1024); }
  static void TearDownTestSuite() { suite_.stop(); }
};

class At1024x768 : public DesktopSuite {
protected:
  static void SetUpTestSuite() { suite_.start(1024, 768); }
  static void TearDownTestSuite() { suite_.stop(); }
};

// ---- A whole visit by keyboard alone --------------------------------------------------------

struct Decision {
  int year;
  const char *fossil, *deforestation; // as typed
  double fossilValue, deforestationValue;
};

// Each inside the range that the decision before it opens (-14 %…+22 % fossil fuel, -51 %…+55 %
// deforestation).
const Decision FiveDecisions[] = {
    {1, "6.88", "1.3", 6.88, 1.3}, {2, "7.5", "1.1", 7.5, 1.1}, {3, "7", "1.2", 7, 1.2},
    {4, "6.5", "1", 6.5, 1},       {5, "6", "0.9", 6, 0.9},
};

TEST_F(At1280x1024, WholeVisitOfVersionAByKeyboardAlone) {
  const std::string login = "glass-a";
  const pid_t v = startVentora();
  ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout)) << "the login form" << shot("login");
  keep("login");
  LogIn(screen(), login, "A");
  ASSERT_TRUE(screen().waitActive("Subject Info: " + login, v))
      << "the details form" << shot("details");
  keep("details");
  fillInDetails();
  ASSERT_TRUE(screen().waitActive("Instructions", v))
      << "the instruction pages" << detailsStuck(v) << shot("instructions");
  EXPECT_EQ(count("SELECT * FROM datSubject"), 1) << "Begin records the participant";

  // Space presses the focused button: ">" on pages 1 to 7, Continue on page 8.
  for (int page = 1; page <= 7; ++page) {
    std::this_thread::sleep_for(300ms); // a glance at the page
    if (page == 1 || page == 4)
      keep("page" + std::to_string(page));
    screen().key("space");
    ASSERT_TRUE(screen().isActive("Instructions", v)) << "page " << page << shot("page");
  }
  std::this_thread::sleep_for(300ms);
  keep("page8");
  screen().key("space");
  ASSERT_TRUE(screen().waitShown("Calderon", v))
      << "Space on page 8 presses Continue, which shows the message before the simulator"
      << shot("continue");

  // Continue started the demonstration, whose window opens while the message waits: the
  // message stays in front of it, so the participant sees where to go next.
  ASSERT_TRUE(
      WaitFor([&] { return copy().quillmereRunning() && screen().shows(Simulator, 0); }, 60s))
      << "the demonstration's window" << shot("demonstration-window");
  {
    const auto message = findWindow(screen(), "Calderon", v);
    std::optional<WindowInfo> demonstration;
    for (const auto &w : screen().windowsTitled(Simulator))
      if (w.pid != v)
        demonstration = w;
    ASSERT_TRUE(message && demonstration) << shot("message-and-demonstration");
    std::this_thread::sleep_for(Settle); // the demonstration's window has settled in its place
    keep("message-over-demonstration");
    // On a loaded machine the demonstration may have played its quick years out meanwhile, and
    // a window that has gone hides nothing.
    EXPECT_NE(stackedAbove(message->id, demonstration->id), std::optional<bool>(false))
        << "the message is hidden behind the demonstration" << shot("message-hidden");
  }
  EXPECT_TRUE(WaitFor(
      [&] {
        return !copy()
                    .rows("SELECT ID FROM datExperimentTrials LIMIT 1", {}, /*demonstration=*/true)
                    .empty();
      },
      60s, 200ms))
      << "quillmere records its years in its own database" << shot("demonstration");
  waitForDemonstrationEnd();
  EXPECT_EQ(count("SELECT * FROM datExperimentTrials"), 0) << "ventora has played no year yet";

  ASSERT_TRUE(screen().bringForward("Calderon", v)) << shot("message");
  screen().key("Return");
  ASSERT_TRUE(screen().waitActive(Simulator, v))
      << "the simulator window after the message" << shot("simulator");
  keep("simulator-start");

  for (const Decision &d : FiveDecisions) {
    SCOPED_TRACE("year " + std::to_string(d.year));
    decide(d.fossil, d.deforestation);
    ASSERT_TRUE(waitYearEnd(login, d.year))
        << "the decision " << d.fossil << " / " << d.deforestation << " typed "
        << (d.year == 1 ? "when the window opened" : "straight after the year before ended")
        << " does not play its year" << eventLog(login) << shot("year" + std::to_string(d.year));
  }
  keep("simulator-after-five-years");

  // The experimenter ends the run: Ctrl+X, Yes, a wrong password, then the right one.
  screen().key("ctrl+x");
  ASSERT_TRUE(screen().waitActive("Exit Application", v))
      << "Ctrl+X asks for confirmation" << shot("exit");
  screen().key("Return"); // Yes
  ASSERT_TRUE(screen().waitActive("Authentication", v)) << shot("authentication");
  keep("authentication");
  screen().type(desktop::ExperimenterName);
  screen().key("Tab");
  screen().type("not-the-password");
  screen().key("Tab space");
  ASSERT_TRUE(screen().waitActive("Password Incorrect", v)) << shot("wrong-password");
  screen().key("Return");
  ASSERT_TRUE(screen().waitActive("Authentication", v))
      << "another try" << shot("authentication-again");
  EXPECT_FALSE(copy().ventoraEnded()) << "a wrong password does not end the program";
  screen().type(desktop::ExperimenterName);
  screen().key("Tab");
  screen().type(desktop::ExperimenterPassword);
  screen().key("Tab space");
  ASSERT_TRUE(copy().waitForVentoraEnd(WindowTimeout))
      << "the right password ends the program" << shot("right-password");
  EXPECT_EQ(copy().ventoraExitCode(), 0);
  EXPECT_TRUE(screen().windowsTitled(Simulator, v).empty());

  // What the database holds: the participant, five played years, nothing after them.
  auto subjects = copy().rows("SELECT * FROM datSubject");
  ASSERT_EQ(subjects.size(), 1u);
  const std::pair<const char *, const char *> answers[] = {
      {"Subject", "glass-a"},      {"Version", "A"},      {"Condition", "continuous"},
      {"Gender", "Female"},        {"Major", "Physics"},  {"Education", "Masters"},
      {"Race", "Other"},           {"Country", "Norway"}, {"PoliticalParty", "Independent"},
      {"SourceOfNews", "Website"},
  };
  for (const auto &[column, expected] : answers)
    EXPECT_EQ(subjects[0].at(column).asText(), expected) << column;
  EXPECT_EQ(subjects[0].at("Age").asDouble(), 34);

  for (const Decision &d : FiveDecisions) {
    SCOPED_TRACE("year " + std::to_string(d.year));
    auto submitted =
        copy().rows("SELECT * FROM datExperimentTrials WHERE Subject = ? AND Trial = ? "
                    "AND eventType = 'Submit Clicked'",
                    {store::Value(login), store::Value(d.year)});
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_NEAR(submitted[0].at("UserInFlow").asDouble(), d.fossilValue, 1e-9);
    EXPECT_NEAR(submitted[0].at("UserInFlowDefor").asDouble(), d.deforestationValue, 1e-9);
    EXPECT_EQ(submitted[0].at("Version").asText(), "A");
    auto summary = copy().rows("SELECT * FROM datTrialSummary WHERE Subject = ? AND Trial = ?",
                               {store::Value(login), store::Value(d.year)});
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NEAR(summary[0].at("UserInFlow").asDouble(), d.fossilValue, 1e-9);
    EXPECT_NEAR(summary[0].at("UserInFlowDefor").asDouble(), d.deforestationValue, 1e-9);
  }
  EXPECT_EQ(count("SELECT * FROM datExperimentTrials WHERE Trial > 5"), 0) << eventLog(login);
  EXPECT_EQ(count("SELECT * FROM datTrialSummary WHERE Trial > 5"), 0);
  EXPECT_EQ(count("SELECT * FROM datUserTimesSummary"), 5);
  EXPECT_EQ(count("SELECT * FROM datQuestionnaire"), 0) << "an early exit skips the questionnaire";
}

// ---- The details form, paste and a shutdown -------------------------------------------------

// Cancel after every answer leads back to the login; Enter there opens the details form afresh,
// where Enter in the age box registers nobody until the eight answers are given again.
TEST_F(At1280x1024, CancelOnTheDetailsFormThenEnterRegistersNobody) {
  const pid_t v = startVentora();
  const std::string details = "Subject Info: glass-cancel";
  ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout)) << shot("login");
  LogIn(screen(), "glass-cancel", "A");
  ASSERT_TRUE(screen().waitActive(details, v)) << shot("details");
  fillInDetails(/*typeAge=*/true, /*last=*/"Tab Tab space"); // past Begin to Cancel
  ASSERT_TRUE(screen().waitActive("Welcome", v))
      << "Cancel leads back to the login" << shot("cancel");
  screen().key("Return");
  ASSERT_TRUE(screen().waitActive(details, v)) << "Enter on the login" << shot("details-again");
  keep("details-after-cancel");
  screen().key("Return");
  std::this_thread::sleep_for(Settle);
  EXPECT_EQ(count("SELECT * FROM datSubject"), 0)
      << "Enter in the empty age box registers nobody" << shot("enter");
  ASSERT_TRUE(screen().shows(details, v) && !screen().shows("Instructions", v))
      << shot("still-details");

  fillInDetails();
  ASSERT_TRUE(screen().waitActive("Instructions", v)) << detailsStuck(v) << shot("instructions");
  auto subjects = copy().rows("SELECT Age, Major, Education FROM datSubject");
  ASSERT_EQ(subjects.size(), 1u);
  EXPECT_EQ(subjects[0].at("Age").asDouble(), 34);
  EXPECT_EQ(subjects[0].at("Major").asText(), "Physics");
  EXPECT_EQ(subjects[0].at("Education").asText(), "Masters");
}

// Text pasted with Ctrl+V meets the same filter as typed text: "7abc", copied from the login
// box, becomes the age 7 and a fossil-fuel decision of 7.
TEST_F(At1280x1024, PastedTextPassesTheSameFilterAsTypedText) {
  const std::string login = "7abc";
  const pid_t v = startVentora();
  ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout)) << shot("login");
  screen().type(login);
  screen().key("ctrl+a ctrl+c");
  screen().key("Tab");
  screen().type("50Years");
  screen().key("Return");
  ASSERT_TRUE(screen().waitActive("Subject Info: " + login, v)) << shot("details");
  screen().key("ctrl+v"); // into the age box
  fillInDetails(/*typeAge=*/false);
  ASSERT_TRUE(screen().waitActive(Simulator, v)) << detailsStuck(v) << shot("simulator");
  auto subjects = copy().rows("SELECT Age FROM datSubject");
  ASSERT_EQ(subjects.size(), 1u);
  EXPECT_EQ(subjects[0].at("Age").asDouble(), 7);

  screen().key("ctrl+v"); // into the fossil-fuel box
  screen().key("Tab");
  screen().type("1.3");
  screen().key("Return");
  ASSERT_TRUE(waitYearEnd(login, 1)) << eventLog(login) << shot("year1");
  auto submitted = copy().rows("SELECT UserInFlow FROM datExperimentTrials WHERE Subject = ? AND "
                               "Trial = 1 AND eventType = 'Submit Clicked'",
                               {store::Value(login)});
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].at("UserInFlow").asDouble(), 7);
}

// A lab shutting its computers down sends SIGTERM: the program ends within a second with every
// row of the run written, and the participant's next login continues the run.
TEST_F(At1280x1024, ShutdownSignalEndsTheRunWithinASecondAndItResumes) {
  const std::string login = "glass-shutdown";
  reachSimulatorAs(login);
  decide("6.88", "1.3");
  ASSERT_TRUE(waitYearEnd(login, 1)) << eventLog(login) << shot("year1");
  const int rowsBefore = count("SELECT * FROM datExperimentTrials");
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(ventora(), SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return copy().ventoraEnded(); }, 1s, 10ms))
      << "the program obeys SIGTERM within a second" << shot("after-sigterm");
  std::cout << "ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - sent)
                   .count()
            << " ms after SIGTERM\n";
  EXPECT_EQ(copy().ventoraState(), "exited with code 0");
  // The run may have gone on writing until the signal arrived; nothing written goes.
  EXPECT_GE(count("SELECT * FROM datExperimentTrials"), rowsBefore) << "every row stays";
  EXPECT_EQ(count("SELECT * FROM datTrialSummary WHERE Trial = 1"), 1);

  // The next login continues with year 2.
  const pid_t again = startVentora();
  ASSERT_TRUE(screen().waitActive("Welcome", again, StartTimeout)) << shot("login-again");
  LogIn(screen(), login, "50Years");
  ASSERT_TRUE(screen().waitActive("Login " + login + " already used", again))
      << shot("resume-question");
  screen().key("Return"); // Yes
  ASSERT_TRUE(screen().waitActive(Simulator, again)) << shot("simulator-again");
  decide("7", "1.2");
  ASSERT_TRUE(waitYearEnd(login, 2)) << eventLog(login) << shot("year2");
  auto year2 = copy().rows("SELECT UserInFlow FROM datExperimentTrials WHERE Subject = ? AND "
                           "Trial = 2 AND eventType = 'Submit Clicked'",
                           {store::Value(login)});
  EXPECT_EQ(year2.size(), 1u) << "the resumed run plays year 2 once" << eventLog(login);
}

// ---- Close requests to every window of the visit ---------------------------------------------

TEST_F(At1280x1024, CloseRequestOnTheLoginFormIsRefused) {
  const pid_t v = startVentora();
  ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout)) << shot("login");
  requestClose();
  EXPECT_EQ(tableCounts(), "datSubject 0; datExperimentTrials 0; datTrialSummary 0; "
                           "datUserTimesSummary 0; datQuestionnaire 0; ");
  ASSERT_TRUE(screen().shows("Welcome", v) && !screen().shows(Simulator, v))
      << "the login form stays open, and no simulator window opens without a login"
      << shot("login-closed");
  ASSERT_FALSE(copy().ventoraEnded()) << "the program goes on";

  // The visit goes on from the login as if nothing had happened.
  ASSERT_TRUE(screen().bringForward("Welcome", v)) << shot("login-again");
  LogIn(screen(), "glass-login", "A");
  EXPECT_TRUE(screen().waitActive("Subject Info: glass-login", v)) << shot("details");
}

TEST_F(At1280x1024, CloseRequestOnTheResumeQuestionIsRefused) {
  // A registered login that has played no year yet is offered to continue with year 1.
  copy().exec("INSERT INTO datSubject (Subject, Version, Condition) "
              "VALUES ('glass-back', 'A', 'continuous')");
  const pid_t v = startVentora();
  ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout)) << shot("login");
  LogIn(screen(), "glass-back", "A");
  const std::string question = "Login glass-back already used";
  ASSERT_TRUE(screen().waitActive(question, v)) << "the resume question" << shot("resume-question");
  keep("resume-question");
  requestClose();
  EXPECT_EQ(tableCounts(), "datSubject 1; datExperimentTrials 0; datTrialSummary 0; "
                           "datUserTimesSummary 0; datQuestionnaire 0; ");
  ASSERT_TRUE(screen().shows(question, v) && !screen().shows(Simulator, v))
      << "a Yes/No question stays until it is answered" << shot("resume-question-closed");
  ASSERT_TRUE(screen().bringForward(question, v));
  screen().key("alt+n"); // No: the login form stays, with the login selected
  ASSERT_TRUE(screen().waitActive("Welcome", v)) << shot("after-no");
  EXPECT_FALSE(screen().shows(Simulator, v));
  EXPECT_FALSE(copy().ventoraEnded());
}

// Two programs started on one file with one new login: the second is told that the login is
// being played, stays at the login and writes nothing; once the first program dies, the second
// is offered to continue the run.
TEST_F(At1280x1024, ALoginPlayedByAnotherProgramIsRefusedUntilThatProgramDies) {
  reachSimulatorAs("glass-twice");
  const pid_t first = ventora();
  const pid_t second = startVentora();
  ASSERT_TRUE(screen().waitActive("Welcome", second, StartTimeout)) << shot("second-login");
  LogIn(screen(), "glass-twice", "50Years");
  const std::string refusal = "Login glass-twice in use";
  ASSERT_TRUE(screen().waitActive(refusal, second)) << "the refusal" << shot("refusal");
  keep("login-in-use");
  EXPECT_EQ(count("SELECT * FROM datSubject"), 1) << "registered once";
  screen().key("Return"); // OK: back at the login, with the login selected
  ASSERT_TRUE(screen().waitActive("Welcome", second)) << shot("after-refusal");
  EXPECT_FALSE(screen().shows(Simulator, second));

  ::kill(-first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  screen().key("Return"); // Start again
  EXPECT_TRUE(screen().waitActive("Login glass-twice already used", second))
      << "the resume question" << shot("resume-question");
  EXPECT_EQ(count("SELECT * FROM datSubject"), 1);
}

TEST_F(At1280x1024, CloseRequestOnTheDetailsFormIsRefused) {
  const pid_t v = startVentora();
  ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout)) << shot("login");
  LogIn(screen(), "glass-details", "A");
  ASSERT_TRUE(screen().waitActive("Subject Info: glass-details", v)) << shot("details");
  screen().type("34");
  requestClose();
  EXPECT_EQ(count("SELECT * FROM datSubject"), 0) << "nothing is recorded before Begin";
  ASSERT_TRUE(screen().shows("Subject Info: glass-details", v) && !screen().shows("Welcome", v) &&
              !screen().shows("Instructions", v) && !screen().shows(Simulator, v))
      << "the details form stays open; only Cancel leads back to the login, only Begin on"
      << shot("details-closed");
  ASSERT_FALSE(copy().ventoraEnded());

  // The answers go on where they were: Begin records the participant once.
  ASSERT_TRUE(screen().bringForward("Subject Info: glass-details", v)) << shot("details-again");
  fillInDetails(/*typeAge=*/false);
  ASSERT_TRUE(screen().waitActive("Instructions", v))
      << "the instruction pages" << detailsStuck(v) << shot("instructions");
  auto subjects = copy().rows("SELECT Subject, Age FROM datSubject");
  ASSERT_EQ(subjects.size(), 1u);
  EXPECT_EQ(subjects[0].at("Age").asDouble(), 34);
}

TEST_F(At1280x1024, CloseRequestOnEveryInstructionPageIsRefused) {
  const pid_t v = startVentora();
  ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout)) << shot("login");
  LogIn(screen(), "glass-pages", "A");
  ASSERT_TRUE(screen().waitActive("Subject Info: glass-pages", v)) << shot("details");
  fillInDetails();
  ASSERT_TRUE(screen().waitActive("Instructions", v))
      << "the instruction pages" << detailsStuck(v) << shot("instructions");

  for (int page = 1; page <= 8; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    requestClose();
    ASSERT_TRUE(screen().shows("Instructions", v))
        << "the page stays open" << shot("page" + std::to_string(page));
    ASSERT_FALSE(screen().shows(Simulator, v)) << "the remaining pages are not skipped";
    ASSERT_FALSE(screen().shows("Calderon", v))
        << "the demonstration and the message are not skipped";
    ASSERT_TRUE(screen().bringForward("Instructions", v));
    if (page == 3) {
      // The exit confirmation (Yes/No) refuses the close; No leaves the page as it was.
      screen().key("ctrl+x");
      ASSERT_TRUE(screen().waitActive("Exit Application", v)) << shot("exit-question");
      requestClose();
      EXPECT_TRUE(screen().shows("Exit Application", v))
          << "a Yes/No question stays until answered" << shot("exit-question-closed");
      EXPECT_FALSE(copy().ventoraEnded());
      if (screen().shows("Exit Application", v)) {
        ASSERT_TRUE(screen().bringForward("Exit Application", v));
        screen().key("alt+n"); // No
      }
      ASSERT_TRUE(screen().waitActive("Instructions", v)) << shot("after-no");
    }
    if (page < 8)
      screen().key("space");
  }
  // Had any close moved the pages on, Continue would not be where page 8 has it.
  screen().key("space");
  ASSERT_TRUE(screen().waitShown("Calderon", v)) << "Continue on page 8" << shot("continue");
  waitForDemonstrationEnd();
  ASSERT_TRUE(screen().bringForward("Calderon", v)) << shot("message");
  // An OK message may be closed as OK.
  requestClose();
  if (screen().shows("Calderon", v) && screen().bringForward("Calderon", v))
    screen().key("Return");
  EXPECT_TRUE(screen().waitShown(Simulator, v))
      << "the simulator follows the message" << shot("simulator");
  EXPECT_FALSE(screen().shows("Instructions", v));
  EXPECT_EQ(count("SELECT * FROM datExperimentTrials"), 0);
  EXPECT_FALSE(copy().ventoraEnded());
}

TEST_F(At1280x1024, CloseRequestOnTheSimulatorAsksForTheExperimenter) {
  const std::string login = "glass-sim";
  ASSERT_NO_FATAL_FAILURE(reachSimulatorAs(login));
  const pid_t v = ventora();

  requestClose();
  ASSERT_TRUE(screen().waitActive("Authentication", v))
      << "closing the simulator asks for the experimenter" << shot("authentication");
  EXPECT_TRUE(screen().shows(Simulator, v));
  // The authentication form has no control box: it refuses the close.
  requestClose();
  ASSERT_TRUE(screen().shows("Authentication", v) && screen().shows(Simulator, v))
      << "the authentication form stays open until Cancel or the right password"
      << shot("authentication-closed");
  ASSERT_TRUE(screen().bringForward("Authentication", v));
  // A wrong password, and its OK message closed by the window manager.
  screen().type(desktop::ExperimenterName);
  screen().key("Tab");
  screen().type("not-the-password");
  screen().key("Tab space");
  ASSERT_TRUE(screen().waitActive("Password Incorrect", v)) << shot("wrong-password");
  requestClose();
  if (screen().shows("Password Incorrect", v) && screen().bringForward("Password Incorrect", v))
    screen().key("Return");
  ASSERT_TRUE(screen().waitActive("Authentication", v)) << shot("authentication-again");
  EXPECT_FALSE(copy().ventoraEnded());
  // Cancel (the fourth stop from the user name) keeps the window open.
  screen().key("Tab Tab Tab space");
  ASSERT_TRUE(screen().waitGone("Authentication", v)) << shot("cancel");
  ASSERT_TRUE(screen().waitActive(Simulator, v)) << shot("simulator-again");
  EXPECT_EQ(tableCounts(), "datSubject 1; datExperimentTrials 0; datTrialSummary 0; "
                           "datUserTimesSummary 0; datQuestionnaire 0; ");

  // Ctrl+X in the fossil-fuel box: the Yes/No question refuses the close; No goes back.
  screen().key("ctrl+x");
  ASSERT_TRUE(screen().waitActive("Exit Application", v)) << shot("exit-question");
  requestClose();
  EXPECT_TRUE(screen().shows("Exit Application", v))
      << "a Yes/No question stays until answered" << shot("exit-question-closed");
  EXPECT_FALSE(screen().shows("Authentication", v)) << "no authentication without a Yes";
  if (screen().shows("Exit Application", v) && screen().bringForward("Exit Application", v))
    screen().key("alt+n"); // No
  ASSERT_TRUE(screen().waitActive(Simulator, v)) << shot("after-no");

  // A decision out of range: the OK message may be closed as OK; nothing is recorded.
  ASSERT_TRUE(screen().bringForward(Simulator, v));
  decide("99", "1.3");
  ASSERT_TRUE(screen().waitActive("Calderon", v)) << "the range message" << shot("range-message");
  requestClose();
  if (screen().shows("Calderon", v) && screen().bringForward("Calderon", v))
    screen().key("Return");
  ASSERT_TRUE(screen().waitActive(Simulator, v)) << shot("after-range-message");
  EXPECT_EQ(count("SELECT * FROM datUserTimesSummary"), 0) << "a refused decision records nothing";

  // The run goes on where it was.
  decide("6.88", "1.3");
  EXPECT_TRUE(waitYearEnd(login, 1)) << eventLog(login) << shot("year1");
  auto first = copy().rows("SELECT * FROM datExperimentTrials WHERE eventType = 'Submit Clicked' "
                           "AND Trial = 1");
  ASSERT_EQ(first.size(), 1u) << eventLog(login);
  EXPECT_EQ(first[0].at("Subject").asText(), login);
  EXPECT_EQ(first[0].at("Version").asText(), "50Years");
  EXPECT_NEAR(first[0].at("UserInFlow").asDouble(), 6.88, 1e-9);
}

TEST_F(At1280x1024, CloseRequestsAtTheEndOfTheRunKeepTheQuestionnaire) {
  const std::string login = "glass-end";
  // One decision, then a second year that repeats it, and the run is over.
  copy().exec("UPDATE tblSetup SET MaxTrial = 2 WHERE Version = '50Years'");
  ASSERT_NO_FATAL_FAILURE(reachSimulatorAs(login));
  const pid_t v = ventora();
  decide("6.88", "1.3");
  ASSERT_TRUE(screen().waitActive(Questionnaire, v, YearTimeout))
      << eventLog(login) << shot("questionnaire");
  keep("questionnaire");

  requestClose();
  EXPECT_EQ(count("SELECT * FROM datQuestionnaire"), 0);
  ASSERT_FALSE(copy().ventoraEnded()) << "the program goes on" << shot("ended");
  ASSERT_TRUE(screen().shows(Questionnaire, v) && !screen().shows("Calderon", v))
      << "the questions are not skipped: no earnings before the answers"
      << shot("questionnaire-closed");
  ASSERT_TRUE(screen().bringForward(Questionnaire, v));

  // Submit with no answers (it has the focus): the OK message may be closed as OK.
  screen().key("space");
  ASSERT_TRUE(screen().waitActive("Questionnaire", v))
      << "Please answer Question 1" << shot("missing-answer");
  requestClose();
  if (screen().shows("Questionnaire", v) && screen().bringForward("Questionnaire", v))
    screen().key("Return");
  ASSERT_TRUE(screen().waitActive(Questionnaire, v)) << shot("questionnaire-again");
  EXPECT_EQ(count("SELECT * FROM datQuestionnaire"), 0);

  const char *const answers[] = {"The tank kept filling.", "Lower emissions sooner.",
                                 "About 8 GtC"};
  desktop::AnswerQuestionnaire(screen(), answers);
  screen().key("Tab space");
  ASSERT_TRUE(screen().waitActive("Calderon", v)) << "the earnings" << shot("earnings");
  keep("earnings");
  requestClose();
  if (screen().shows("Calderon", v) && screen().bringForward("Calderon", v))
    screen().key("Return");
  ASSERT_TRUE(copy().waitForVentoraEnd(WindowTimeout))
      << "the program ends after the earnings" << shot("end");
  EXPECT_EQ(copy().ventoraExitCode(), 0);

  auto rows = copy().rows("SELECT * FROM datQuestionnaire ORDER BY ID");
  ASSERT_EQ(rows.size(), 3u);
  for (int q = 0; q < 3; ++q) {
    EXPECT_EQ(rows[q].at("QuestionNumber").asInteger(), q + 1);
    EXPECT_EQ(rows[q].at("QuestionAnswer").asText(), answers[q]);
    EXPECT_EQ(rows[q].at("Subject").asText(), login);
  }
  EXPECT_EQ(count("SELECT DISTINCT Trial FROM datTrialSummary"), 2);
}

// ---- Typing straight after a year ends ------------------------------------------------------

TEST_F(At1280x1024, TypingStraightAfterAYearEndsLandsInTheFossilBox) {
  const std::string login = "glass-focus";
  // Every year a decision, and ranges wide enough for 10.37 and 0.294 after 6.88 and 1.3.
  copy().exec("UPDATE tblSetup SET TimePeriodForEnvMvt = 1, MaxTrial = 5, "
              "PercentUpFossilEmissions = 100, PercentDownLandUseEmissions = 90 "
              "WHERE Version = '50Years'");
  ASSERT_NO_FATAL_FAILURE(reachSimulatorAs(login));
  const pid_t v = ventora();
  decide("6.88", "1.3");
  ASSERT_TRUE(waitYearEnd(login, 1))
      << "the first decision, typed when the window opened" << eventLog(login) << shot("year1");
  decide("10.37", ".294");
  const bool played = waitCount("SELECT * FROM datExperimentTrials WHERE Subject = ? AND Trial = 2 "
                                "AND eventType = 'Submit Clicked'",
                                {store::Value(login)}, 1, 5s);
  EXPECT_TRUE(played) << "\"10.37 Tab .294 Enter\" typed straight after the year ended submits "
                         "nothing"
                      << (screen().shows("Calderon", v) ? " (the range message is showing)" : "")
                      << eventLog(login) << shot("year2");
  EXPECT_FALSE(screen().shows("Calderon", v)) << "no range message";
  if (!played)
    return;
  auto second = copy().rows("SELECT * FROM datExperimentTrials WHERE Trial = 2 AND "
                            "eventType = 'Submit Clicked'");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NEAR(second[0].at("UserInFlow").asDouble(), 10.37, 1e-9) << "the fossil-fuel box";
  EXPECT_NEAR(second[0].at("UserInFlowDefor").asDouble(), 0.294, 1e-9) << "the deforestation box";
}

TEST_F(At1280x1024, TypingAfterTheCalculatorLandsInTheFossilBox) {
  const std::string login = "glass-calculator";
  // A stand-in calculator: a window that takes the focus and goes away by itself.
  {
    std::ofstream settings(copy().folder() / "ventora.ini", std::ios::app);
    settings << "Calculator = xmessage -timeout 3 calculator\n";
  }
  ASSERT_NO_FATAL_FAILURE(reachSimulatorAs(login));
  const pid_t v = ventora();
  auto calculatorShows = [&] { return !screen().windowsTitled("xmessage").empty(); };
  // From the fossil-fuel box: the deforestation box, Make Emission Decision, Require Calculator?
  screen().key("Tab Tab Tab space");
  ASSERT_TRUE(WaitFor(calculatorShows, WindowTimeout))
      << "the calculator starts" << shot("calculator");
  ASSERT_TRUE(WaitFor([&] { return !calculatorShows(); }, WindowTimeout))
      << shot("calculator-open");
  ASSERT_TRUE(screen().waitActive(Simulator, v))
      << "the simulator window takes the focus back" << shot("after-calculator");
  // Back from the calculator, the participant types the decision straight away.
  decide("7", "1.1");
  EXPECT_TRUE(waitYearEnd(login, 1)) << eventLog(login) << shot("year1");
  auto first = copy().rows("SELECT * FROM datExperimentTrials WHERE Trial = 1 AND "
                           "eventType = 'Submit Clicked'");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NEAR(first[0].at("UserInFlow").asDouble(), 7, 1e-9) << "the fossil-fuel box";
  EXPECT_NEAR(first[0].at("UserInFlowDefor").asDouble(), 1.1, 1e-9) << "the deforestation box";
}

// ---- A run killed and resumed -----------------------------------------------------------------

TEST_F(At1280x1024, RunKilledAfterAYearResumesAndTakesTheNextDecisionByKeys) {
  // The sample's own timers of version A: each phase half a second, and the environment moves
  // after a hundred passes of event processing.
  copy().exec("UPDATE tblSetup SET userDelay = 500, envDelay = 500, UsrMv = 500, EnvMv = 500, "
              "EnvironmentDelay = 100 WHERE Version = 'A'");
  const std::string login = "glass-resume";
  copy().exec("INSERT INTO datSubject (Subject, Version, Condition) "
              "VALUES ('glass-resume', 'A', 'continuous')");
  const std::string question = "Login " + login + " already used";
  pid_t v = startVentora();
  ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout)) << shot("login");
  LogIn(screen(), login, "A");
  ASSERT_TRUE(screen().waitActive(question, v)) << "the resume question" << shot("resume-question");
  screen().key("Return"); // Yes: continue with year 1
  ASSERT_TRUE(screen().waitActive(Simulator, v)) << shot("simulator");

  for (int k = 0; k < 3; ++k) {
    const Decision &d = FiveDecisions[k];
    SCOPED_TRACE("year " + std::to_string(d.year));
    decide(d.fossil, d.deforestation);
    ASSERT_TRUE(waitYearEnd(login, d.year)) << eventLog(login) << shot("year");
  }
  // Killed while the window waits for year 4: year 3's summary row is complete.
  ASSERT_TRUE(waitCount("SELECT * FROM datTrialSummary WHERE Subject = ? AND Trial = 3 AND "
                        "CurrentBonus IS NOT NULL",
                        {store::Value(login)}, 1, YearTimeout))
      << shot("year3");
  kill(v, SIGKILL);
  ASSERT_TRUE(copy().waitForVentoraEnd(WindowTimeout));
  const int rowsAtTheKill = count("SELECT * FROM datExperimentTrials");

  v = startVentora();
  ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout)) << shot("login-again");
  LogIn(screen(), login, "A");
  ASSERT_TRUE(screen().waitActive(question, v)) << "the resume question" << shot("resume-again");
  screen().key("Return"); // Yes: continue with year 4
  ASSERT_TRUE(screen().waitActive(Simulator, v)) << shot("resumed");
  keep("resumed");
  EXPECT_EQ(count("SELECT * FROM datExperimentTrials"), rowsAtTheKill)
      << "the resumed run writes nothing again" << eventLog(login);

  // The window waits for year 4 with the boxes enabled and the cursor in the fossil-fuel box:
  // the keys alone play the next two years.
  for (int k = 3; k < 5; ++k) {
    const Decision &d = FiveDecisions[k];
    SCOPED_TRACE("year " + std::to_string(d.year));
    decide(d.fossil, d.deforestation);
    ASSERT_TRUE(waitYearEnd(login, d.year))
        << "the decision typed " << (k == 3 ? "into the resumed window" : "after the year before")
        << eventLog(login) << shot("year" + std::to_string(d.year));
  }

  // One run without a gap or a second copy of any row: each year submitted once, with what
  // was typed.
  const int events = count("SELECT * FROM datExperimentTrials");
  EXPECT_EQ(count("SELECT DISTINCT EventID FROM datExperimentTrials"), events);
  auto last = copy().rows("SELECT MAX(EventID) AS n FROM datExperimentTrials");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].at("n").asInteger(), events);
  for (const Decision &d : FiveDecisions) {
    SCOPED_TRACE("year " + std::to_string(d.year));
    auto submitted =
        copy().rows("SELECT * FROM datExperimentTrials WHERE Subject = ? AND Trial = ? "
                    "AND eventType = 'Submit Clicked'",
                    {store::Value(login), store::Value(d.year)});
    ASSERT_EQ(submitted.size(), 1u) << eventLog(login);
    EXPECT_NEAR(submitted[0].at("UserInFlow").asDouble(), d.fossilValue, 1e-9);
    EXPECT_NEAR(submitted[0].at("UserInFlowDefor").asDouble(), d.deforestationValue, 1e-9);
    EXPECT_EQ(count("SELECT * FROM datTrialSummary WHERE Trial = ?", {store::Value(d.year)}), 1);
  }
  EXPECT_EQ(count("SELECT * FROM datUserTimesSummary"), 5);
  EXPECT_EQ(count("SELECT * FROM datExperimentTrials WHERE Trial > 5"), 0) << eventLog(login);
}

// ---- 1024 by 768 ------------------------------------------------------------------------------

// Runs of at least `length` pixels on row y between x0 and x1 that satisfy `is`: [start, end).
template <typename Is>
std::vector<std::pair<int, int>> runs(const QImage &image, int y, int x0, int x1, int length,
                                      Is is) {
  std::vector<std::pair<int, int>> out;
  int start = -1;
  for (int x = x0; x <= x1; ++x) {
    const bool in = x < x1 && is(image.pixel(x, y));
    if (in && start < 0)
      start = x;
    if (!in && start >= 0) {
      if (x - start >= length)
        out.emplace_back(start, x);
      start = -1;
    }
  }
  return out;
}

bool yellow(QRgb p) {
  return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 90;
}
bool black(QRgb p) {
  return qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) < 40;
}

std::string where(const desktop::Geometry &g) {
  std::ostringstream out;
  out << "client " << g.width << "x" << g.height << " at (" << g.x << ", " << g.y << "), frame "
      << g.outerLeft() << ".." << g.outerRight() << " x " << g.outerTop() << ".."
      << g.outerBottom();
  return out.str();
}

TEST_F(At1024x768, SimulatorWindowAndEveryControlLieInsideTheScreen) {
  ASSERT_NO_FATAL_FAILURE(reachSimulatorAs("glass-small"));
  const pid_t v = ventora();
  auto w = findWindow(screen(), Simulator, v);
  ASSERT_TRUE(w);
  std::this_thread::sleep_for(500ms); // the first paint
  const desktop::Geometry g = screen().geometry(w->id);
  keep("simulator");
  EXPECT_GE(g.outerLeft(), 0) << where(g) << shot("simulator-geometry");
  EXPECT_GE(g.outerTop(), 0) << where(g);
  EXPECT_LE(g.outerRight(), screen().width()) << where(g);
  EXPECT_LE(g.outerBottom(), screen().height()) << where(g);

  // The controls: the window's content must be scaled into it, not cut off by it. The rows of
  // the range boxes end with the "To" column at the window's right edge, and the three graph
  // panels stand side by side at its bottom (their lower part lies below the client area by
  // design); the "To" column and the third graph must end inside the window and the screen.
  const std::string file = (artifacts_ / "simulator-1024.png").string();
  ASSERT_TRUE(screen().screenshot(file));
  QImage image(QString::fromStdString(file));
  ASSERT_FALSE(image.isNull());
  const int left = std::max(0, g.x), top = std::max(0, g.y);
  const int right = std::min(screen().width(), g.x + g.width);
  const int bottom = std::min(screen().height(), g.y + g.height);
  ASSERT_GT(right - left, 100) << where(g);
  ASSERT_GT(bottom - top, 100) << where(g);

  int rangeRows = 0, rangeEnd = 0;
  int graphRows = 0, graphEnd = 0;
  for (int y = top; y < bottom; ++y) {
    auto boxes = runs(image, y, left, right, 12, yellow);
    // The row of the totals: the total, its "From" and its "To" box.
    if (boxes.size() >= 3) {
      ++rangeRows;
      rangeEnd = std::max(rangeEnd, boxes.back().second);
    }
    auto panels = runs(image, y, left, right, 100, black);
    if (panels.size() == 3) {
      ++graphRows;
      graphEnd = std::max(graphEnd, panels.back().second);
    }
  }
  EXPECT_GT(rangeRows, 5) << "the total emissions row with its From and To boxes, whole on the "
                             "screen"
                          << shot("range-boxes");
  EXPECT_LT(rangeEnd, right - 1) << "the \"To\" column ends inside the window";
  EXPECT_GT(graphRows, 20) << "the three graphs side by side" << shot("graphs");
  EXPECT_LT(graphEnd, right - 1) << "the third graph ends inside the window";
}

// Fails the test when the window's frame reaches outside the screen.
void ExpectInside(const Desktop &d, const WindowInfo &w, const std::string &what) {
  const desktop::Geometry g = d.geometry(w.id);
  EXPECT_TRUE(g.outerLeft() >= 0 && g.outerTop() >= 0 && g.outerRight() <= d.width() &&
              g.outerBottom() <= d.height())
      << what << " \"" << w.name << "\": " << where(g);
}

TEST_F(At1024x768, EveryWindowOfAShortVisitLiesInsideTheScreen) {
  const std::string login = "glass-small-visit";
  copy().exec("UPDATE tblSetup SET MaxTrial = 1 WHERE Version = 'A'");
  const pid_t v = startVentora();
  auto inside = [&](const std::string &title, const std::string &view) {
    auto w = findWindow(screen(), title, v);
    ASSERT_TRUE(w) << title << shot(view);
    keep(view);
    ExpectInside(screen(), *w, view);
    if (HasFailure())
      std::cout << shot(view);
  };
  ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout)) << shot("login");
  inside("Welcome", "login");
  LogIn(screen(), login, "A");
  ASSERT_TRUE(screen().waitActive("Subject Info: " + login, v)) << shot("details");
  inside("Subject Info: " + login, "details");
  fillInDetails();
  ASSERT_TRUE(screen().waitActive("Instructions", v))
      << "the instruction pages" << detailsStuck(v) << shot("instructions");
  for (int page = 1; page <= 7; ++page) {
    std::this_thread::sleep_for(300ms);
    if (page == 1 || page == 4)
      inside("Instructions", "page" + std::to_string(page));
    screen().key("space");
  }
  ASSERT_TRUE(screen().isActive("Instructions", v)) << shot("page8");
  screen().key("space");
  ASSERT_TRUE(screen().waitShown("Calderon", v)) << "Continue on page 8" << shot("continue");
  waitForDemonstrationEnd();
  inside("Calderon", "message");
  ASSERT_TRUE(screen().bringForward("Calderon", v)) << shot("message");
  screen().key("Return");
  ASSERT_TRUE(screen().waitShown(Simulator, v)) << shot("simulator");
  ASSERT_TRUE(screen().bringForward(Simulator, v)) << shot("simulator");
  inside(Simulator, "simulator");
  decide("6.88", "1.3");
  ASSERT_TRUE(screen().waitShown(Questionnaire, v, YearTimeout))
      << eventLog(login) << shot("questionnaire");
  inside(Questionnaire, "questionnaire");
}

TEST_F(At1024x768, DemonstrationWindowLiesInsideTheScreen) {
  const pid_t q = copy().startQuillmere(screen().environment());
  ASSERT_TRUE(screen().waitShown(Simulator, q, StartTimeout)) << shot("demonstration");
  auto w = findWindow(screen(), Simulator, q);
  ASSERT_TRUE(w);
  const desktop::Geometry g = screen().geometry(w->id);
  keep("demonstration");
  EXPECT_GE(g.outerLeft(), 0) << where(g) << shot("demonstration-geometry");
  EXPECT_GE(g.outerTop(), 0) << where(g);
  EXPECT_LE(g.outerRight(), screen().width()) << where(g);
  EXPECT_LE(g.outerBottom(), screen().height()) << where(g);
}

} // namespace
