// The real ventora-web-visit, started from a copy of the program folder with its channel on a
// socket pair: the test plays the page by messages, and the rows land in the database.
#include "database/Schema.h"
#include "database/Texts.h"
#include "platform/store/Store.h"
#include "tests/platform/web/Page.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Used both as the database password in the ini file and to build the key the databases are opened
// with.
constexpr const char *Password = "web-visit-test";
// How long every wait for the visit lasts before giving up.
constexpr auto Patience = 20s;

class VisitProgram : public ::testing::Test {
protected:
  // Function-local statics hold the folder and key for the whole suite: set once in SetUpTestSuite
  // and read by every test.
  static fs::path &folder() {
    static fs::path f;
    return f;
  }
  static store::Key &key() {
    static store::Key k(Password);
    return k;
  }
  // The demonstration database lives under the quillhold folder, the main one under data.
  static fs::path database(bool demonstration = false) {
    return demonstration ? folder() / "quillhold" / "data" / "TarnwellDemo.db"
                         : folder() / "data" / "Tarnwell.db";
  }

  static void SetUpTestSuite() {
    // mkdtemp replaces the trailing XXXXXX with a unique name, creates the directory and writes
    // the name back into tmpl.
    char tmpl[] = "/tmp/ventora-web-visit-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder() = tmpl;
    fs::create_directories(folder() / "data");
    fs::create_directories(folder() / "quillhold" / "data");
    // The program runs from a copy, so what it reads and writes beside itself stays inside the
    // temporary folder.
    fs::copy_file(fs::path(PROGRAM_DIR) / "ventora-web-visit", folder() / "ventora-web-visit");
    if (fs::exists(fs::path(PROGRAM_DIR) / "Images"))
      fs::create_directory_symlink(fs::path(PROGRAM_DIR) / "Images", folder() / "Images");
    std::ofstream(folder() / "ventora.ini")
        << "DatabasePassword = " << Password
        << "\nCompletionUrl = https://study.example.org/done?p={login}\n";
    // The ini file holds the database password, so it is made readable and writable by its owner
    // alone before being copied under quillhold.
    fs::permissions(folder() / "ventora.ini", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    fs::copy_file(folder() / "ventora.ini", folder() / "quillhold" / "ventora.ini");
    // Both databases get the same password: the main one with the main sample, the demonstration
    // one with the demo sample.
    for (bool demonstration : {false, true}) {
      auto made = CreateExperimentDatabase(database(demonstration).string(), Password,
                                           demonstration ? SampleKind::Demo : SampleKind::Main);
      ASSERT_TRUE(made.ok()) << made.error().message;
    }
    // Years that take the shortest time the timers allow.
    auto db = store::Database::Open(database().string(), key(), store::Access::ReadWrite);
    ASSERT_TRUE(db.ok()) << db.error().message;
    ASSERT_TRUE(db->Execute("UPDATE tblSetup SET userDelay = 1, envDelay = 1, UsrMv = 1, "
                            "EnvMv = 1, EnvironmentDelay = 0")
                    .ok());
    // Version B ends after two years, for a run played to its end.
    ASSERT_TRUE(db->Execute("UPDATE tblSetup SET MaxTrial = 2 WHERE Version = 'B'").ok());
    // Version C is German; of the page's texts the language gives two, and one it has no
    // business giving: the page's other words stay English.
    ASSERT_TRUE(db->Execute("UPDATE tblSetup SET Language = 'de' WHERE Version = 'C'").ok());
    // Only Page.Stopped and Page.Yes get German rows, so Page.No, also checked, stays English for
    // version C.
    auto wrote = WriteTextRows(
        *db, {{"de", "Page.Stopped", "Diese Sitzung wurde unterbrochen. \"<b>\" bleibt Text."},
              {"de", "Page.Yes", "Ja"}});
    ASSERT_TRUE(wrote.ok()) << wrote.error().message;
    db->Close();
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
  }

  // Resetting the page first shuts the channel down and joins its reader; then any visit still
  // running is killed and reaped, so no child outlives the test. A pid of -1 marks one never
  // started or already reaped.
  void TearDown() override {
    page_.reset();
    for (pid_t pid : {pid_, otherPid_}) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  // Starts the visit and says the `start` and `attached` a server would.
  void startVisit(const std::string &start) { pid_ = spawn(start, page_); }
  // Another visit beside it.
  void startOther(const std::string &start) { otherPid_ = spawn(start, other_); }

  // Returns -1 and leaves page untouched when no socket pair can be made. SOCK_CLOEXEC keeps the
  // test's own end out of the child; the child's end is put at descriptor 3 and its standard error
  // appended to visit.log. Exit status 127 marks a failed exec.
  pid_t spawn(const std::string &start, std::unique_ptr<webtest::Page> &page) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      return -1;
    const std::string program = (folder() / "ventora-web-visit").string();
    const std::string log = (folder() / "visit.log").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 3); // dup2 clears close-on-exec on the copy
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out >= 0)
        ::dup2(out, 2);
      ::execl(program.c_str(), program.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    // With the child's end closed in this process, the page sees end of stream as soon as the
    // child is gone.
    page = std::make_unique<webtest::Page>(fds[0]);
    page->sendFromServer(start);
    page->sendFromServer(R"({"t":"attached"})");
    return pid;
  }

  webtest::Page &page() { return *page_; }
  // True once the named form is on top of the stack and no message box covers it.
  bool formActive(const std::string &name) {
    return page().waitFor(
        [&] {
          auto s = page().stack();
          return !s.empty() && s.back() == name && !page().messageBox();
        },
        Patience);
  }
  // Waits until the page knows such a control; an empty id comes back after Patience.
  std::string id(const std::string &form, const std::string &name, int index = -1) {
    std::string found;
    page().waitFor([&] { return !(found = page().idOf(form, name, index)).empty(); }, Patience);
    return found;
  }
  // One key message per byte, its code the byte's value: "6.88" becomes codes 54, 46, 56, 56.
  void type(const std::string &form, const std::string &box, const std::string &text) {
    const std::string c = id(form, box);
    for (char ch : text)
      page().send(R"({"t":"key","c":")" + c + R"(","code":)" + std::to_string(int(ch)) + "}");
  }
  void click(const std::string &form, const std::string &name) {
    page().send(R"({"t":"click","c":")" + id(form, name) + R"("})");
  }
  // Sends the index of every item whose text matches; an item not in the list sends nothing.
  void choose(const std::string &form, const std::string &combo, const std::string &item) {
    const std::string c = id(form, combo);
    const auto items = page().control(c)->find("items")->items;
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].text == item)
        page().send(R"({"t":"choose","c":")" + c + R"(","i":)" + std::to_string(i) + "}");
  }
  // The id is looked up again on each check, so a control not yet in the page is waited for too.
  bool enabled(const std::string &form, const std::string &name) {
    return page().waitFor(
        [&] {
          auto c = page().control(id(form, name));
          return c && c->find("e")->boolean;
        },
        Patience);
  }
  // Once a box whose text contains textPart is open, the answer names it by the id the page has
  // for it.
  void answer(const std::string &textPart, const char *a) {
    ASSERT_TRUE(page().waitFor(
        [&] {
          return page().messageBox() && page().messageText().find(textPart) != std::string::npos;
        },
        Patience))
        << "no message \"" << textPart << "\"; stack " << page().stack().size();
    page().send(R"({"t":"answer","id":)" + std::to_string(*page().messageBox()) + R"(,"a":")" + a +
                R"("})");
  }
  // The database is opened anew, read-only, for every count, so rows the visit has written since
  // are seen. A non-empty login is bound to the query's single ?; an empty one binds nothing. -1
  // means the database or the query failed.
  long long count(const std::string &sql, const std::string &login, bool demonstration = false) {
    auto db =
        store::Database::Open(database(demonstration).string(), key(), store::Access::ReadOnly);
    EXPECT_TRUE(db.ok());
    if (!db)
      return -1;
    std::vector<store::Value> params;
    if (!login.empty())
      params.push_back(store::Value(login));
    auto rs = db->OpenRecordset(store::Source::query(sql, params), store::RecordsetType::Snapshot);
    EXPECT_TRUE(rs.ok());
    // The count is the first column of the first row.
    long long n = rs.ok() ? rs->Field(rs->Columns().at(0)).value().asInteger() : -1;
    if (rs.ok())
      rs->Close();
    db->Close();
    return n;
  }
  // Relies on waitFor's 20 ms wake-ups to re-run the query, since no page message comes when a row
  // is written.
  bool waitRows(const std::string &sql, const std::string &login, long long n) {
    return page().waitFor([&] { return count(sql, login) >= n; }, Patience);
  }
  // With no messages, count()-1 wraps around and message answers an empty string.
  std::string lastMessage() { return page().message(page().count() - 1); }
  // Compares each message's whole text, so the same members in another order do not match.
  bool received(const std::string &message) {
    return page().waitFor(
        [&] {
          for (const std::string &m : page().messages())
            if (m == message)
              return true;
          return false;
        },
        Patience);
  }

  // The details form, then the instructions to their end, as the participant goes through them.
  void detailsAndInstructions() {
    ASSERT_TRUE(formActive("frmNewSubject")) << "the link's login skips the login form";
    type("frmNewSubject", "txtAge", "23");
    click("frmNewSubject", "optFemale");
    choose("frmNewSubject", "cboMajor", "Physics");
    choose("frmNewSubject", "cboEducation", "Bachelors");
    choose("frmNewSubject", "cboRace", "Other");
    type("frmNewSubject", "txtOrigin", "Chile");
    choose("frmNewSubject", "cboParty", "Independent");
    choose("frmNewSubject", "cboNews", "Website");
    click("frmNewSubject", "btnBegin");
    ASSERT_TRUE(formActive("frmInstructions"));
    // Seven clicks of cmdRight, i running from 1 to 7, before cmdContinue.
    for (int i = 1; i < 8; ++i)
      click("frmInstructions", "cmdRight");
    click("frmInstructions", "cmdContinue");
    answer("If you have any questions", "ok");
    ASSERT_TRUE(received(R"({"t":"open","what":"demo","blocks":false})"))
        << "the version's demonstration opens in the page";
  }

  // Years played by typing both emissions and clicking the decision button.
  void playYears(const std::string &login, int years) {
    ASSERT_TRUE(formActive("frmTarnwell"));
    for (int year = 1; year <= years; ++year) {
      SCOPED_TRACE("year " + std::to_string(year));
      // Waits for the decision button to be usable before typing each year's numbers.
      ASSERT_TRUE(enabled("frmTarnwell", "cmdNextTrial"));
      type("frmTarnwell", "txtUsrInflowVal", "6.88");
      type("frmTarnwell", "txtUsrInflowValDefor", "1.3");
      click("frmTarnwell", "cmdNextTrial");
      // Each year waits until that year's cost row is in the database, so the next year's typing
      // never races the last year's decision.
      ASSERT_TRUE(waitRows("SELECT count(*) FROM datExperimentTrials WHERE Subject = ? AND "
                           "eventType = 'After Cost Calculation'",
                           login, year));
    }
  }

  // The pid is set to -1 so TearDown does not signal a reaped process; a visit ended by a signal
  // counts as -1.
  static int waitForExit(pid_t &pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int waitForExit() { return waitForExit(pid_); }

  pid_t pid_ = -1, otherPid_ = -1;
  std::unique_ptr<webtest::Page> page_, other_;
};

TEST_F(VisitProgram, ALinkVisitPlaysYearsByMessagesAndEndsAtShutdownWithItsRows) {
  const std::string login = "web-e2e";
  startVisit(R"({"t":"start","page":"visit","blocks":false,"login":")" + login +
             R"(","version":"A"})");

  detailsAndInstructions();
  playYears(login, 2);
  EXPECT_EQ(count("SELECT count(*) FROM datExperimentTrials WHERE Subject = ? AND eventType = "
                  "'Submit Clicked' AND UserInFlow = 6.88 AND UserInFlowDefor = 1.3",
                  login),
            2);
  EXPECT_EQ(count("SELECT count(*) FROM datSubject WHERE Subject = ?", login), 1);

  // A server shutting down: the visit ends between events, every row stays, and a run not
  // finished leads to no completion link.
  const long long rows = count("SELECT count(*) FROM datExperimentTrials WHERE Subject = ?", login);
  // SIGTERM stands for the server shutting down; the visit must still end with status 0.
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(waitForExit(), 0);
  ASSERT_TRUE(page().waitFor([&] { return page().closed(); }, Patience));
  // completion is null because version A's run was not played to its end.
  EXPECT_EQ(lastMessage(), R"({"t":"end","code":0,"completion":null})");
  // Compared with the count taken before the signal: no row may be lost.
  EXPECT_GE(count("SELECT count(*) FROM datExperimentTrials WHERE Subject = ?", login), rows);
}

TEST_F(VisitProgram, ALinksVersionTheDatabaseLacksEndsTheVisitAfterSayingSo) {
  startVisit(R"({"t":"start","page":"visit","blocks":false,"login":"web-x","version":"Z9"})");
  // The visit reports the unknown version in a message box and ends once it is answered.
  answer("There is no version \"Z9\"", "ok");
  EXPECT_EQ(waitForExit(), 0);
  ASSERT_TRUE(page().waitFor([&] { return page().closed(); }, Patience));
  EXPECT_EQ(lastMessage(), R"({"t":"end","code":0,"completion":null})");
  // No datSubject row is written for that login.
  EXPECT_EQ(count("SELECT count(*) FROM datSubject WHERE Subject = ?", "web-x"), 0);
}

TEST_F(VisitProgram, ARunPlayedToItsEndLeadsToTheCompletionLinkWithTheLoginEncoded) {
  // The login holds an ampersand and a space, so the completion URL's {login} becomes w%26b%201: &
  // is %26 and the space %20.
  const std::string login = "w&b 1";
  startVisit(R"({"t":"start","page":"visit","blocks":false,"login":")" + login +
             R"(","version":"B"})");
  detailsAndInstructions();
  playYears(login, 2);

  // MaxTrial is 2 for version B, so the questionnaire comes right after the second year.
  ASSERT_TRUE(formActive("Tasks1")) << "the questionnaire follows the last year";
  click("Tasks1", "cmdCalc");
  ASSERT_TRUE(received(R"({"t":"calculator"})")) << "the calculator opens in the page";
  for (const char *box : {"Text1", "Text2", "Text3"})
    page().send(R"({"t":"paste","c":")" + id("Tasks1", box) + R"(","text":"No."})");
  click("Tasks1", "Command1");
  answer("The game is over", "ok");
  EXPECT_EQ(waitForExit(), 0);
  ASSERT_TRUE(page().waitFor([&] { return page().closed(); }, Patience));
  EXPECT_EQ(lastMessage(),
            R"({"t":"end","code":0,"completion":"https://study.example.org/done?p=w%26b%201"})");
  EXPECT_EQ(count("SELECT count(*) FROM datQuestionnaire WHERE Subject = ?", login), 3)
      << "one row per answer";
}

// The page's own words follow the visit's language: English at the login, which names no
// language here, then the version's once its texts are loaded.
TEST_F(VisitProgram, ThePageGetsItsOwnTextsInTheLanguageOfTheVersion) {
  struct Case {
    const char *version;
    std::vector<std::string> languages; // of the texts messages, in order
    std::string stopped, yes, no;       // as the last texts message says them
  };
  const std::string englishStopped = "This visit has stopped. Everything so far is kept: load "
                                     "this page again to go on where you left off.";
  // Version A's texts come in one language, the empty one; version C's start with the empty one at
  // the login, then de, with only Page.No left in English.
  const Case cases[] = {
      {"A", {""}, englishStopped, "Yes", "No"},
      {"C", {"", "de"}, "Diese Sitzung wurde unterbrochen. \"<b>\" bleibt Text.", "Ja", "No"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("version ") + c.version);
    const std::string login = std::string("web-texts-") + c.version;
    startVisit(R"({"t":"start","page":"visit","blocks":false,"login":")" + login +
               R"(","version":")" + c.version + R"("})");
    ASSERT_TRUE(formActive("frmNewSubject"));
    // A page that claims to send texts changes nothing: only the visit says them.
    page().send(R"({"t":"texts","language":"xx","texts":{"Page.Yes":"Forged"}})");
    type("frmNewSubject", "txtAge", "23");
    ASSERT_TRUE(page().waitFor(
        [&] {
          auto box = page().control(id("frmNewSubject", "txtAge"));
          return box && box->find("text")->text == "23";
        },
        Patience));

    std::vector<web::Json> texts;
    for (const std::string &m : page().messages()) {
      auto parsed = web::parseJson(m);
      ASSERT_TRUE(parsed.ok());
      if (parsed->find("t")->text == "texts")
        texts.push_back(*parsed);
    }
    // The server's attach right after the start sends them again, as to any page attaching.
    std::vector<std::string> languages;
    for (const web::Json &t : texts)
      if (languages.empty() || languages.back() != t.find("language")->text)
        languages.push_back(t.find("language")->text);
    EXPECT_EQ(languages, c.languages);
    ASSERT_FALSE(texts.empty());
    auto first = web::parseJson(page().message(0));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->find("t")->text, "texts") << "the texts come before the first frame";
    const web::Json *last = texts.back().find("texts");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->find("Page.Stopped")->text, c.stopped);
    EXPECT_EQ(last->find("Page.Yes")->text, c.yes);
    EXPECT_EQ(last->find("Page.No")->text, c.no);
    // Every built-in text whose name starts with "Page." must be in the last texts message.
    for (const TextEntry &entry : BuiltInTexts()) {
      if (std::string(entry.name).rfind("Page.", 0) == 0) {
        EXPECT_NE(last->find(entry.name), nullptr) << entry.name << " is missing";
      }
    }

    // A page attached again (a reload) gets them again before its whole frame.
    const size_t before = page().count();
    page().sendFromServer(R"({"t":"attached"})");
    // Two more messages: the texts first, then the whole frame after them.
    ASSERT_TRUE(page().waitFor([&] { return page().count() >= before + 2; }, Patience));
    auto again = web::parseJson(page().message(before));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->find("t")->text, "texts");
    EXPECT_EQ(again->find("language")->text, c.languages.back());
    // Ends this case's visit before the next case starts one; pid_ is cleared so the fixture's own
    // TearDown does not signal it again.
    TearDown();
    pid_ = -1;
  }
}

TEST_F(VisitProgram, DemonstrationsStartedTogetherPlayUnderLoginsOfTheirOwn) {
  const std::string demo = R"({"t":"start","page":"demo","blocks":false,"login":"","version":""})";
  startVisit(demo);
  startOther(demo);
  // The demonstration registers nobody; its years' rows carry its login.
  const std::string logins = "SELECT count(DISTINCT Subject) FROM datExperimentTrials";
  // Counted in the demonstration database: two distinct Subject values mean the two visits play
  // under separate logins.
  ASSERT_TRUE(page().waitFor([&] { return count(logins, "", true) >= 2; }, Patience))
      << "each demonstration plays under a login of its own";
  ASSERT_TRUE(formActive("frmTarnwell"));
  // Both visits are ended by SIGTERM and must exit with status 0.
  for (pid_t *pid : {&pid_, &otherPid_}) {
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    EXPECT_EQ(waitForExit(*pid), 0);
  }
  // Checked in the main database: no row there may have a Subject with two or more commas.
  EXPECT_EQ(count("SELECT count(*) FROM datExperimentTrials WHERE Subject LIKE '%,%,%'", "", false),
            0)
      << "the experiment's database is left alone";
}

} // namespace
