// Opening the experiment database: the reactions to failures, the back-off and the dialogs.
#include "tests/support/OneShotWindow.h"
#include "tests/support/TestDatabase.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using forms::Answer;
using testing_support::TestDatabase;

struct OpenTableTest : ::testing::Test {
  headless::HeadlessUi ui;
  TestDatabase db;
  bool ended = false;

  void SetUp() override {
    testing_support::ResetProgram();
    ClearBackOffPasses();
    SetEndExperimentHandler([this] { ended = true; });
  }
  void TearDown() override {
    SetOpenFaultHook(nullptr);
    SetEndExperimentHandler(nullptr);
  }

  // Each attempted step takes the next error number; 0 lets the step run.
  void failWith(std::deque<int> numbers) {
    SetOpenFaultHook(
        [queue = std::move(numbers)](OpenStep) mutable -> std::optional<support::Error> {
          if (queue.empty())
            return std::nullopt;
          int n = queue.front();
          queue.pop_front();
          if (n == 0)
            return std::nullopt;
          return support::Error{n, "simulated failure " + std::to_string(n)};
        });
  }

  // Reads the versions as LoadVersions does; returns the number of rows seen.
  int readVersions(const std::string &context = "Loading versions") {
    Recordset rs = OpenTable(Source::query("select Version from tblSetup order by version"),
                             /*readOnly=*/true, context);
    int n = rs.RecordCount();
    rs.Close();
    CloseDatabase();
    return n;
  }
};

TEST_F(OpenTableTest, ReactionsToEachErrorNumber) {
  struct Case {
    const char *name;
    std::deque<int> failures;
    std::vector<Answer> answers; // dialogs expected, in order
    size_t backOffs;
  } cases[] = {
      {"no failure", {}, {}, 0},
      {"91 restarts the sequence at once", {91}, {}, 0},
      {"a failure of the restarted sequence asks", {91, 3260}, {Answer::Yes}, 0},
      {"lock conflicts back off", {3050, 3052, 3260, 3021, 6}, {}, 5},
      {"3197 is retried at once", {3197, 3197, 3197, 3197}, {}, 0},
      {"any other number asks at once", {3024}, {Answer::Yes}, 0},
      {"a second step's failure asks too", {0, 3078}, {Answer::Yes}, 0},
      {"eleven conflicts ask and count again", std::deque<int>(11, 3260), {Answer::Yes}, 11},
      {"No then Yes retries at once and asks again at the next conflict",
       std::deque<int>(12, 3260),
       {Answer::No, Answer::Yes, Answer::Yes},
       11},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ClearBackOffPasses();
    failWith(c.failures);
    for (Answer a : c.answers)
      ui.answer("", a);
    size_t shown = ui.messages().size();
    EXPECT_EQ(ui.run([&] { EXPECT_EQ(readVersions(), 8); }), -1);
    EXPECT_EQ(ui.messages().size() - shown, c.answers.size());
    EXPECT_EQ(BackOffPasses().size(), c.backOffs);
    EXPECT_EQ(OpenConnections(), 0);
    EXPECT_TRUE(ui.scriptDone());
  }
}

// The retry policy reads the store's numbers only: an errno of the same value (6 is ENXIO, a
// device gone) is no lock to wait for, and is put to the person at once.
TEST_F(OpenTableTest, AnIoErrorNumberedLikeALockConflictIsNotWaitedFor) {
  for (int number : {store::errors::LockOverflow, store::errors::FileLocked}) {
    SCOPED_TRACE(number);
    ClearBackOffPasses();
    bool failed = false;
    SetOpenFaultHook([&](OpenStep) -> std::optional<support::Error> {
      if (std::exchange(failed, true))
        return std::nullopt;
      return support::Error::io(number, "device gone");
    });
    ui.answer("device gone", Answer::Yes);
    EXPECT_EQ(ui.run([&] { EXPECT_EQ(readVersions(), 8); }), -1);
    EXPECT_TRUE(BackOffPasses().empty());
    EXPECT_TRUE(ui.scriptDone());
  }
}

TEST_F(OpenTableTest, BackOffGrowsWithTheSquareOfTheCountAndRestartsAfterYes) {
  failWith(std::deque<int>(11, 3260));
  ui.answer("Retry? (No to quit)", Answer::Yes);
  ui.run([&] { readVersions(); });
  const auto &passes = BackOffPasses();
  ASSERT_EQ(passes.size(), 11u);
  for (size_t i = 0; i < 10; ++i) {
    long c2 = long((i + 1) * (i + 1));
    EXPECT_GE(passes[i], 1000 * c2);
    EXPECT_LE(passes[i], 3999 * c2);
  }
  // Yes in the dialog counts from 1 again.
  EXPECT_GE(passes[10], 1000);
  EXPECT_LE(passes[10], 3999);
}

TEST_F(OpenTableTest, DialogTextsNameTheErrorTheContextAndTheSource) {
  failWith(std::deque<int>(11, 3260));
  ui.answer("", Answer::No);  // dialog A
  ui.answer("", Answer::Yes); // dialog B: retry at once, which succeeds
  ui.run([&] {
    Recordset rs =
        OpenTable(Source::table("datExperimentTrials"), /*readOnly=*/false, "Recording data");
    rs.Close();
    CloseDatabase();
  });
  ASSERT_EQ(ui.messages().size(), 2u);
  const auto &a = ui.messages()[0];
  EXPECT_EQ(a.caption, "Error 3260: Recording data");
  EXPECT_EQ(a.text, "simulated failure 3260\r\ndatExperimentTrials\r\nRetry? (No to quit)");
  EXPECT_EQ(a.buttons, forms::Buttons::YesNo);
  EXPECT_EQ(a.icon, forms::Icon::Question);
  const auto &b = ui.messages()[1];
  EXPECT_EQ(b.caption, "Problems opening table");
  EXPECT_EQ(b.text, "Error 3260: simulated failure 3260\r\nStatus was Recording data\r\nRetry?");
  EXPECT_EQ(b.icon, forms::Icon::None);
}

TEST_F(OpenTableTest, NoInTheLastDialogEndsTheExperiment) {
  failWith({3024});
  ui.answer("Status was Loading versions", Answer::No);
  int code = ui.run([&] {
    readVersions();
    ADD_FAILURE() << "OpenTable returned after No";
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(code, 1);
}

TEST_F(OpenTableTest, ImmediateRetriesOfAConcurrentChangeAreBounded) {
  failWith(std::deque<int>(101, 3197));
  ui.answer("Error 3197", Answer::Yes);
  ui.run([&] { readVersions(); });
  EXPECT_EQ(ui.messages().size(), 1u);
}

// The failures of a real file: each becomes dialog B with the store's own message.
TEST_F(OpenTableTest, RealFailuresAskWithTheStoresMessage) {
  struct Case {
    const char *name;
    std::function<void()> breakIt;
    const char *source;
    const char *expected;
  } cases[] = {
      {"missing table", [] {}, "tblNowhere", "Error 3078"},
      {"wrong key", [&] { ConfigureDatabase(db.path(), "not the password"); }, "tblSetup",
       "Error 3031"},
      {"missing file", [&] { ConfigureDatabase(db.folder() + "/data/Gone.db", "x"); }, "tblSetup",
       "Error 3024"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ended = false;
    c.breakIt();
    ui.answer(c.expected, Answer::No);
    ui.run([&] {
      Recordset rs = OpenTable(Source::table(c.source), /*readOnly=*/true, "Checking");
      ADD_FAILURE() << "opened";
    });
    EXPECT_TRUE(ended);
    ConfigureDatabase(db.path(), testing_support::Password);
  }
}

// Another connection really holds the lock on the rows a write changes (on the file: its write
// lock; on a server: the rows' locks): the writer backs off, the window keeps processing events
// meanwhile, and the write goes through once the lock is released.
TEST_F(OpenTableTest, ALockHeldByAnotherConnectionIsWaitedOut) {
  db.exec("INSERT INTO datQuestionnaire (Subject, QuestionNumber) VALUES ('s1', 1)");
  const Source rows =
      Source::query("select * from datQuestionnaire where Subject=?", {Value("s1")});
  store::Key key(testing_support::Password);
  auto other = store::Database::Open(db.path(), key, store::Access::ReadWrite);
  ASSERT_TRUE(other.ok());
  auto held = other->OpenRecordset(rows, store::RecordsetType::Dynaset);
  ASSERT_TRUE(held.ok()) << held.error().message;

  testing_support::OneShotWindow window;
  ui.run([&] {
    window.runOnceAfter(5, [&] {
      held->Close();
      other->Close();
    });
    Recordset rs = OpenTable(rows, /*readOnly=*/false, "Recording Questionnaire");
    ASSERT_TRUE(rs.Edit().ok());
    ASSERT_TRUE(rs.SetField("QuestionAnswer", Value("after the wait")).ok());
    UpdateRecord(rs, "Recording Questionnaire");
    rs.Close();
    CloseDatabase();
  });
  EXPECT_FALSE(BackOffPasses().empty());
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_EQ(db.scalar("select QuestionAnswer from datQuestionnaire").asText(), "after the wait");
}

// The connection kept between operations meets the same reactions as a fresh one: a lock held
// by another connection is waited out, and a file moved away or replaced is opened again (and
// missed, when it is gone).
TEST_F(OpenTableTest, AKeptConnectionMeetsTheSameReactions) {
  if (testing_support::OnServer())
    GTEST_SKIP() << "moving the file away; the server's kept connection is tested in ServerTest";
  auto writeOne = [&] {
    Recordset rs =
        OpenTable(Source::table("datQuestionnaire"), /*readOnly=*/false, "Recording Questionnaire");
    ASSERT_TRUE(rs.AddNew().ok());
    UpdateRecord(rs, "Recording Questionnaire");
    rs.Close();
    CloseDatabase();
  };
  ui.run(writeOne); // from here a connection is kept
  {
    store::Key key(testing_support::Password);
    auto other = store::Database::Open(db.path(), key, store::Access::ReadWrite);
    ASSERT_TRUE(other.ok());
    auto held =
        other->OpenRecordset(Source::table("datQuestionnaire"), store::RecordsetType::Dynaset);
    ASSERT_TRUE(held.ok());
    testing_support::OneShotWindow window;
    ui.run([&] {
      window.runOnceAfter(5, [&] { held->Close(); });
      writeOne();
      window.unload();
    });
    EXPECT_FALSE(BackOffPasses().empty());
  }
  EXPECT_EQ(db.scalar("select count(*) from datQuestionnaire").asInteger(), 2);

  ui.run([&] { readVersions(); }); // a reading connection is kept too
  const std::string moved = db.path() + ".moved";
  ASSERT_EQ(std::rename(db.path().c_str(), moved.c_str()), 0);
  ui.answer("Error 3024", Answer::No);
  ui.run([&] {
    readVersions();
    ADD_FAILURE() << "read a file that is gone";
  });
  EXPECT_TRUE(ended);
  ASSERT_EQ(std::rename(moved.c_str(), db.path().c_str()), 0);
  EXPECT_TRUE(ui.scriptDone());
}

// Rows appended as RecordEvent does, each under its own Subject so that a test can count them.
void appendAnswer(const std::string &subject) {
  Recordset rs =
      OpenTable(Source::table("datQuestionnaire"), /*readOnly=*/false, "Recording Questionnaire");
  RequireStep(
      rs, [&] { return rs.AddNew(); }, "Recording Questionnaire");
  RequireStep(
      rs, [&] { return rs.SetField("Subject", Value(subject)); }, "Recording Questionnaire");
  UpdateRecord(rs, "Recording Questionnaire");
  rs.Close();
  CloseDatabase();
}

// The file under the connections kept between operations changes: the person is asked before
// anything is written, and after Yes the row goes, once, to the file now at the path, with
// nothing of the old file's log mixed into it. A file still damaged at the Yes is asked about
// again.
TEST_F(OpenTableTest, AFileChangedUnderAKeptConnectionIsAskedAboutAndYesWritesToTheFileAtThePath) {
  if (testing_support::OnServer())
    GTEST_SKIP() << "files only; the server's broken connection is tested in ServerTest";
  const std::string path = db.path();
  const std::string backup = path + ".backup", moved = path + ".moved";
  struct Question {
    const char *asked;                // in the question
    std::function<void()> whileAsked; // what the person mends before Yes
  };
  const std::function<void()> nothing = [] {};
  const std::function<void()> putBack = [&] { std::filesystem::rename(backup, path); };
  struct Case {
    const char *name;
    std::function<void()> change; // while the program holds the file
    std::vector<Question> questions;
  } cases[] = {
      {"replaced by a copy", putBack, {{"Error 3049: The database file", nothing}}},
      {"cut short",
       [&] { std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2); },
       {{"was cut short", nothing}, {"Error 3049", putBack}}},
      {"moved away",
       [&] { std::filesystem::rename(path, moved); },
       {{"Error 3024", [&] { std::filesystem::rename(moved, path); }}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseDatabase(); // the copy is taken of a file without a log
    std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing);
    const std::string before = std::string(c.name) + " before",
                      after = std::string(c.name) + " after";
    ui.run([&] {
      appendAnswer(before); // from here the program keeps its connections
      readVersions();
    });
    c.change();
    const size_t shown = ui.messages().size();
    for (const Question &q : c.questions)
      ui.answer(q.asked, Answer::Yes, q.whileAsked);
    ui.run([&] { appendAnswer(after); });
    EXPECT_TRUE(ui.scriptDone());
    EXPECT_EQ(ui.messages().size() - shown, c.questions.size());
    EXPECT_FALSE(ended);
    EXPECT_EQ(OpenConnections(), 0);
    ReleaseDatabase();
    EXPECT_EQ(db.scalar("select count(*) from datQuestionnaire where Subject=?", {Value(after)})
                  .asInteger(),
              1);
    if (std::string(c.name) != "moved away") { // the file at the path is the copy, without it
      EXPECT_EQ(db.scalar("select count(*) from datQuestionnaire where Subject=?", {Value(before)})
                    .asInteger(),
                0);
    }
  }
}

// A file the program may only read when the run starts, made writable while the question is
// shown: Yes opens it again and the row is written once. Root may write any file, so as root
// the program runs as another user, and the test comes back to root after.
// (Not in a child made by fork: the store's background thread may hold the allocator's lock at
// the fork, and a child that allocates then waits for it for ever.)
TEST_F(OpenTableTest, AFileMadeWritableBeforeYesTakesTheRowOnce) {
  if (testing_support::OnServer())
    GTEST_SKIP() << "file permissions";
  ReleaseDatabase();
  const std::string path = db.path();
  const uid_t nobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(db.folder().c_str(), nobody, nobody), 0);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(db.folder()))
      ASSERT_EQ(::chown(entry.path().c_str(), nobody, nobody), 0);
    // Real and effective, as a program started by that user has them; the saved root lets
    // the test come back.
    ASSERT_EQ(::setresgid(nobody, nobody, 0), 0);
    ASSERT_EQ(::setresuid(nobody, nobody, 0), 0);
  }
  auto play = [&]() -> int {
    if (::chmod(path.c_str(), 0444) != 0)
      return 10;
    ui.answer("Error 3027", Answer::Yes, [&] { ::chmod(path.c_str(), 0644); });
    ui.run([&] {
      readVersions(); // as at the start: the program reads before it writes
      appendAnswer("made writable");
    });
    if (!ui.scriptDone())
      return 11; // not asked
    if (ui.messages().size() != 1)
      return 12; // asked again after Yes
    return ended ? 13 : 0;
  };
  int outcome = 14; // a question nothing was scripted for
  try {
    outcome = play();
  } catch (const std::exception &e) {
    ADD_FAILURE() << e.what();
  }
  ReleaseDatabase();
  if (root) {
    ASSERT_EQ(::setresuid(0, 0, 0), 0);
    ASSERT_EQ(::setresgid(0, 0, 0), 0);
  }
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(
      db.scalar("select count(*) from datQuestionnaire where Subject='made writable'").asInteger(),
      1);
}

// An operation started by a timer while another waits in its back-off uses its own connection;
// the waiting one still gets its recordset afterwards.
TEST_F(OpenTableTest, ANestedOperationDuringTheBackOffKeepsItsOwnConnection) {
  testing_support::OneShotWindow window;
  int nested = 0;
  ui.run([&] {
    window.runOnceAfter(1, [&] {
      SetOpenFaultHook(nullptr);
      nested = readVersions("Nested");
    });
    failWith({0, 3260}); // the outer operation's source fails once, after its file is open
    Recordset rs = OpenTable(Source::query("select * from tblSetup where Version=?", {Value("A")}),
                             /*readOnly=*/true, "Outer");
    EXPECT_EQ(OpenConnections(), 1);
    EXPECT_EQ(rs.RecordCount(), 1);
    rs.Close();
    CloseDatabase();
  });
  EXPECT_EQ(nested, 8);
  EXPECT_EQ(OpenConnections(), 0);
}

TEST_F(OpenTableTest, ValuesWithAnApostropheAreBoundNotSpliced) {
  db.exec("INSERT INTO datSubject (Subject, Version) VALUES (?, ?)",
          {Value("O'Brien"), Value("A'1")});
  ui.run([&] {
    Recordset rs = OpenTable(Source::query("select * from datSubject where Version=? and Subject=?",
                                           {Value("a'1"), Value("o'brien")}),
                             /*readOnly=*/true, "Check New User");
    EXPECT_EQ(rs.RecordCount(), 1); // and letter case does not matter, as in the lookups
    rs.Close();
    CloseDatabase();
  });
  EXPECT_TRUE(ui.messages().empty());
}

} // namespace
