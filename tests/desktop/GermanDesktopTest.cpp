// A whole visit in German at the glass: a lab gives its versions the Language de the way a
// researcher does (the shipped German through `ventora-admin texts import`, the Language through
// `config export` and `config import`), and a participant on a seat with German regional
// settings plays it by keys: the details with a German-only gender answer, the instruction
// pages, some years, the questionnaire and the earnings. The windows' titles show the German,
// the rows hold what was chosen, and the screenshots of every stage stay with the artifacts.
#include "results/Csv.h"
#include "tests/desktop/DesktopSuite.h"
#include "tests/support/RunCommand.h"
#include "tests/desktop/ProgramCopy.h"
#include "tests/support/Locales.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace {

using testing_support::ReadWholeFile;
using testing_support::ShellQuoted;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::DesktopSuite;
using desktop::Simulator;
using desktop::StartTimeout;
using desktop::WaitFor;
using desktop::WindowTimeout;
using desktop::YearTimeout;

const char *const Login = "glass-de";

class GermanVisit : public DesktopSuite {
protected:
  static void SetUpTestSuite() { suite_.start(1280, 1024); }
  static void TearDownTestSuite() { suite_.stop(); }

  // ventora-admin on one of the copy's databases, as the researcher runs it.
  int admin(const std::string &args, bool demonstration, std::string &output) {
    const fs::path folder = demonstration ? copy_->folder() / "quillhold" : copy_->folder();
    const fs::path database =
        demonstration ? folder / "data" / "TarnwellDemo.db" : folder / "data" / "Tarnwell.db";
    const std::string command = ShellQuoted(ADMIN_PATH) + " --settings " +
                                ShellQuoted((folder / "ventora.ini").string()) + " " + args +
                                " --db " + ShellQuoted(database.string()) + " </dev/null >" +
                                ShellQuoted((artifacts_ / "admin.log").string()) + " 2>&1";
    const int status = std::system(command.c_str());
    output = ReadWholeFile(artifacts_ / "admin.log");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The shipped German into a database, and every version's Language set to de in the
  // configuration's own file.
  void makeGerman(bool demonstration) {
    const fs::path work = copy_->folder() / (demonstration ? "lab-demo" : "lab");
    fs::create_directories(work / "texts");
    fs::copy_file(SHIPPED_GERMAN, work / "texts" / "texts.csv");
    std::string out;
    ASSERT_EQ(admin("texts import " + ShellQuoted((work / "texts").string()), demonstration, out),
              0)
        << out;
    ASSERT_EQ(admin("config export " + ShellQuoted((work / "config").string()), demonstration, out),
              0)
        << out;
    const fs::path setup = work / "config" / "tblSetup.csv";
    auto records = ParseCsv(ReadWholeFile(setup), setup.string());
    ASSERT_TRUE(records.ok()) << records.error().message;
    auto &rows = records.value();
    const auto language = std::find(rows[0].begin(), rows[0].end(), "Language");
    ASSERT_NE(language, rows[0].end()) << "tblSetup.csv has a column Language";
    std::string text;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].size() == 1 && rows[r][0].empty())
        continue;
      if (r > 0)
        rows[r][size_t(language - rows[0].begin())] = "de";
      for (size_t c = 0; c < rows[r].size(); ++c)
        text += (c ? "," : "") + CsvQuote(rows[r][c], CsvQuoting::SeparatorsAndBlanks);
      text += "\r\n";
    }
    std::ofstream(setup, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(admin("config import " + ShellQuoted((work / "config").string()), demonstration, out),
              0)
        << out;
    ASSERT_EQ(admin("check", demonstration, out), 0) << out;
    std::istringstream lines(out);
    // The texts' warnings name a language, a version's texts or tblTexts; the design's begin
    // `Version "A", table` and may quote a path, which can hold any word.
    const auto aboutTexts = [](const std::string &line) {
      for (const char *start :
           {"warning: language ", "warning: version ", "warning: table tblTexts"})
        if (line.rfind(start, 0) == 0)
          return true;
      return false;
    };
    for (std::string line; std::getline(lines, line);)
      EXPECT_FALSE(aboutTexts(line))
          << "the German as shipped is whole and fits the sample's goal: " << line;
  }
};

TEST_F(GermanVisit, AWholeVisitInGermanByKeys) {
  ASSERT_NO_FATAL_FAILURE(makeGerman(/*demonstration=*/false));
  ASSERT_NO_FATAL_FAILURE(makeGerman(/*demonstration=*/true));
  // Three years, one decision each, before the questionnaire.
  copy_->exec("UPDATE tblSetup SET MaxTrial = 3 WHERE Version = 'A'");

  // A seat with German regional settings.
  std::string why;
  const std::string locpath = testing_support::CompiledLocales(why);
  ASSERT_FALSE(locpath.empty()) << why;
  screen().pointerAway();
  // And a German keyboard, on which Ö is a key of its own.
  ASSERT_TRUE(screen().setKeyboard("de"))
      << "setxkbmap (of x11-xkb-utils) sets the German keyboard";
  const pid_t v = copy_->startVentora(screen().environmentIn(locpath, "de_DE.UTF-8"));

  // The login speaks the language of the versions the seat's settings assign; the copy's
  // settings assign none, so it greets in English until a version is chosen.
  ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout)) << "the login form" << shot("login");
  keep("1-login");
  desktop::LogIn(screen(), Login, "A");

  ASSERT_TRUE(screen().waitActive(std::string("Angaben zur Person: ") + Login, v))
      << "the details form in German" << shot("details");
  keep("2-details");
  // The age; the third of the four German gender options (weiblich, männlich, divers, keine
  // Angabe), past the fourth; then the German lists, typed.
  screen().type("34");
  screen().key("Tab Tab Tab space Tab Tab");
  for (const char *answer : {"Physik", "Promotion", "Keine Angabe", "Österreich", "Eher links"}) {
    screen().type(answer);
    screen().key("Tab");
  }
  screen().type("Soziale Medien");
  keep("3-details-filled");
  screen().key("Tab space");

  ASSERT_TRUE(screen().waitActive("Anleitung", v))
      << "the instruction pages in German" << shot("pages");
  for (int page = 1; page <= 8; ++page) {
    std::this_thread::sleep_for(400ms); // a glance at the page, and its paint
    keep("4-page" + std::to_string(page));
    ASSERT_TRUE(screen().isActive("Anleitung", v)) << "page " << page << shot("page");
    screen().key("space"); // ">" on pages 1 to 7, "Weiter" on page 8
  }
  ASSERT_TRUE(screen().waitShown("Calderon", v)) << "Weiter on page 8" << shot("continue");
  // The demonstration plays its quick years in German as well, in its own database.
  bool demonstrationSeen = WaitFor(
      [&] {
        for (const auto &w : screen().windowsTitled(Simulator))
          if (w.pid != v)
            return true;
        return false;
      },
      60s, 100ms);
  if (demonstrationSeen) {
    std::this_thread::sleep_for(1500ms);
    keep("5-demonstration");
  }
  ASSERT_TRUE(WaitFor([&] { return !copy_->quillmereRunning(); }, 120s, 200ms))
      << "quillmere ends by itself" << shot("demonstration");
  ASSERT_TRUE(screen().bringForward("Calderon", v)) << shot("message");
  std::this_thread::sleep_for(300ms);
  keep("6-message");
  screen().key("Return");

  ASSERT_TRUE(screen().waitActive(Simulator, v)) << "the simulator window" << shot("simulator");
  std::this_thread::sleep_for(500ms);
  keep("7-simulator-start");
  const std::pair<const char *, const char *> decisions[] = {
      {"6.88", "1.3"}, {"7.5", "1.1"}, {"7", "1.2"}};
  for (int year = 1; year <= 3; ++year) {
    SCOPED_TRACE("year " + std::to_string(year));
    screen().type(decisions[year - 1].first);
    screen().key("Tab");
    screen().type(decisions[year - 1].second);
    if (year == 3)
      keep("8-simulator-after-two-years");
    screen().key("Return");
    ASSERT_TRUE(waitYearEnd(Login, year)) << shot("year" + std::to_string(year));
  }

  ASSERT_TRUE(screen().waitActive("Fragebogen zur Aufgabe", v, YearTimeout))
      << "the questionnaire in German" << shot("questionnaire");
  keep("9-questionnaire");
  const char *const answers[] = {"Die Menge stieg immer weiter.", "Früher weniger ausstoßen.",
                                 "Etwa 9 GtC"};
  desktop::AnswerQuestionnaire(screen(), answers);
  keep("10-questionnaire-answered");
  screen().key("Tab space");
  ASSERT_TRUE(screen().waitActive("Calderon", v)) << "the earnings" << shot("earnings");
  std::this_thread::sleep_for(300ms);
  keep("11-earnings");
  screen().key("Return");
  ASSERT_TRUE(copy_->waitForVentoraEnd(WindowTimeout))
      << "the program ends after the earnings" << shot("end");
  EXPECT_EQ(copy_->ventoraExitCode(), 0);

  // The rows hold the German answers as chosen and typed.
  auto subjects = copy_->rows("SELECT * FROM datSubject");
  ASSERT_EQ(subjects.size(), 1u);
  const std::pair<const char *, const char *> details[] = {
      {"Subject", Login},
      {"Version", "A"},
      {"Gender", "divers"},
      {"Major", "Physik"},
      {"Education", "Promotion"},
      {"Race", "Keine Angabe"},
      {"Country", "Österreich"},
      {"PoliticalParty", "Eher links"},
      {"SourceOfNews", "Soziale Medien"},
  };
  for (const auto &[column, expected] : details)
    EXPECT_EQ(subjects[0].at(column).asText(), expected) << column;
  EXPECT_EQ(subjects[0].at("Age").asDouble(), 34);
  auto questionnaire = copy_->rows("SELECT * FROM datQuestionnaire ORDER BY ID");
  ASSERT_EQ(questionnaire.size(), 3u);
  for (int q = 0; q < 3; ++q) {
    EXPECT_EQ(questionnaire[q].at("QuestionNumber").asInteger(), q + 1);
    EXPECT_EQ(questionnaire[q].at("QuestionAnswer").asText(), answers[q]);
  }
  EXPECT_EQ(count("SELECT DISTINCT Trial FROM datTrialSummary"), 3);
  auto first = copy_->rows("SELECT UserInFlow, UserInFlowDefor FROM datTrialSummary WHERE "
                           "Trial = 1");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].at("UserInFlow").asText(), "6.88");
  EXPECT_EQ(first[0].at("UserInFlowDefor").asText(), "1.3");
}

} // namespace
