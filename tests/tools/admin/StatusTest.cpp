// ventora-admin status run as a process while a participant's run goes on in this process,
// driven headless with the program's own window and engine.
#include "database/Configuration.h"
#include "engine/ExperimentSetup.h"
#include "database/Participants.h"
#include "database/Resume.h"
#include "database/Settings.h"
#include "engine/SimulationState.h"
#include "display/Simulator.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/UnattendedSimulator.h"
#include "database/Visit.h"
#include "platform/forms/Input.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"

#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Subtracts secondsAgo from the current wall-clock time and breaks the result down in local time,
// so 7200 gives the moment two hours ago; localtime_r fills the caller's struct instead of shared
// static storage.
std::tm localNow(int secondsAgo = 0) {
  std::time_t t = std::time(nullptr) - secondsAgo;
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

// Formats as YYYY-MM-DD, the form written to the rows' Date column and expected back in the status
// screen.
std::string date(const std::tm &t) {
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &t);
  return text;
}

// Formats as HH:MM:SS, matching the rows' Time column; the gone row's last-event cell is checked
// as date plus a space plus this.
std::string timeOfDay(const std::tm &t) {
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &t);
  return text;
}

std::string run(const std::string &command) {
  return testing_support::RunCommand(command).output;
}

// The cells of each line of the status screen, by login.
std::map<std::string, std::vector<std::string>> cellsByLogin(const std::string &screen) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in(screen);
  // Cells are split on runs of two or more spaces, so single spaces inside a cell, as in "5 of 50"
  // or "reading instructions", keep that cell whole.
  const std::regex gap(" {2,}");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells(std::sregex_token_iterator(line.begin(), line.end(), gap, -1),
                                   std::sregex_token_iterator());
    // Lines are keyed by their first cell, so the header lands under its first heading and a later
    // line with the same first cell replaces an earlier one.
    if (!cells.empty())
      out[cells[0]] = cells;
  }
  return out;
}

TEST(AdminStatus, ShowsWhereEveryParticipantIsDuringARun) {
  testing_support::ResetProgram();
  headless::HeadlessUi ui;
  testing_support::TestDatabase db;
  const std::string settings = db.folder() + "/" + SettingsFileName;
  std::ofstream(settings) << "DatabasePassword = " << testing_support::Password << "\n";
  // As the tool wants it: others who may read it would be warned about on every run.
  std::filesystem::permissions(settings, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);

  // Both times are taken once, so the rows written here and the dates compared at the end agree.
  const std::tm now = localNow(), twoHoursAgo = localNow(7200);
  auto registered = [&](const char *login, const std::tm &at) {
    db.exec("INSERT INTO datSubject (Subject, Version, Condition, Date, Time) VALUES (?, 'A', "
            "'continuous', ?, ?)",
            {store::Value(login), store::Value(date(at)), store::Value(timeOfDay(at))});
  };
  auto event = [&](const char *login, int trial, const std::tm &at) {
    db.exec("INSERT INTO datExperimentTrials (Subject, Version, eventType, EventID, Trial, Date, "
            "Time) VALUES (?, 'A', 'After Cost Calculation', ?, ?, ?, ?)",
            {store::Value(login), store::Value(trial), store::Value(trial), store::Value(date(at)),
             store::Value(timeOfDay(at))});
  };
  // Each participant's rows give one state: reader has no event yet; answering reached year 50
  // just now without answers; done reached year 50 two hours ago and answered three questions.
  registered("p1", now);
  registered("reader", now);
  registered("answering", now);
  event("answering", 50, now);
  registered("done", twoHoursAgo);
  event("done", 50, twoHoursAgo);
  for (int q = 1; q <= 3; ++q)
    db.exec("INSERT INTO datQuestionnaire (Subject, Version, QuestionNumber, QuestionAnswer) "
            "VALUES ('done', 'A', ?, 'an answer')",
            {store::Value(q)});
  // Year 7 of 50, last touched two hours ago: a run stopped long before its end.
  registered("gone", twoHoursAgo);
  event("gone", 7, twoHoursAgo);
  // Every year played, then the program ended in the questionnaire before the first answer.
  registered("unanswered", twoHoursAgo);
  event("unanswered", 50, twoHoursAgo);

  // p1 plays version A from now on, in virtual time that starts at the wall clock's time.
  ui.clock().setStart(
      {now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec});
  testing_support::PlayUnattended();
  // The experiment's own end exits with 1, which the check on runFor below would tell apart from
  // the 0 used once the status screen is taken.
  SetEndExperimentHandler([] { forms::EndProgram(1); });
  Subject() = "p1";
  Version() = "A";
  int code = ui.run([] {
    LoadVersionConfiguration();
    SizePipelines();
    CheckNewUser();
    State().Trial = 0;
    PrepareRunState();
    ShowSimulatorWindow();
  });
  // A negative code is taken to mean the setup returned with the program still running; 0 or 1
  // would mean it already ended.
  ASSERT_LT(code, 0) << "the run ended before it began";

  forms::Form &window = SimulatorWindow();
  auto c = [&](const char *name) -> forms::Control & { return *window.find(name); };
  // A decision is due only once the window is loaded, the next-trial button is enabled and none of
  // the five timers runs, so edits never land while a year is still being played out.
  auto waiting = [&] {
    if (!window.loaded() || !c("cmdNextTrial").enabled)
      return false;
    for (const char *t : {"Timer1", "tmrUserDelay", "tmrUserMv", "tmrEnvDelay", "tmrEnvMv"})
      if (c(t).timerEnabled())
        return false;
    return true;
  };
  std::string screen;
  // Each decision registers the next one through ui.when, chaining year after year until the
  // fifth.
  std::function<void()> decide = [&] {
    ui.when(
        waiting,
        [&] {
          // At year 5 the tool runs as a separate process against the same database while this run
          // is still open, then the program is told to end with 0.
          if (State().Trial == 5) {
            screen = run("'" + std::string(ADMIN_PATH) + "' --settings '" + settings +
                         "' status --db '" + db.path() + "'");
            forms::EndProgram(0);
          }
          forms::editText(c("txtUsrInflowVal"), "7");
          forms::editText(c("txtUsrInflowValDefor"), "1.3");
          forms::click(c("cmdNextTrial"));
          decide();
        },
        "decision");
  };
  decide();
  // 0 confirms the run stopped at the status capture rather than through the experiment's end
  // handler.
  EXPECT_EQ(ui.runFor(1e9), 0);

  auto lines = cellsByLogin(screen);
  ASSERT_EQ(lines.size(), 7u) << screen; // the header and six participants
  struct Expected {
    const char *login;
    const char *year;
    const char *state;
  } expected[] = {
      {"p1", "5 of 50", "playing"},
      {"reader", "0 of 50", "reading instructions"},
      {"answering", "50 of 50", "in the questionnaire"},
      {"done", "50 of 50", "finished"},
      {"gone", "7 of 50", "left early"},
      {"unanswered", "50 of 50", "finished without answers"},
  };
  for (const auto &e : expected) {
    SCOPED_TRACE(e.login);
    // Nine columns per row: index 1 is the version, 2 the condition, 6 the year, 7 the last event
    // and 8 the state.
    ASSERT_EQ(lines[e.login].size(), 9u) << screen;
    EXPECT_EQ(lines[e.login][1], "A");
    EXPECT_EQ(lines[e.login][2], "continuous");
    EXPECT_EQ(lines[e.login][6], e.year);
    EXPECT_EQ(lines[e.login][8], e.state);
  }
  // p1's newest event was written moments ago, on the clock the run started from.
  EXPECT_EQ(lines["p1"][7].substr(0, 10), date(now));
  EXPECT_EQ(lines["gone"][7], date(twoHoursAgo) + " " + timeOfDay(twoHoursAgo));
}

} // namespace
