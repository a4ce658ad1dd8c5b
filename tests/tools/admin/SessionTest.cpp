// ventora-admin session, run as a process on a test database: one open session at a time,
// recorded with the participants who log in while it is, and listed with their number. On a file,
// and in admin_tests.OnServer on a server.
#include "database/Assignment.h"
#include "database/Schema.h"
#include "database/Settings.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace {

using testing_support::ReadWholeFile;
using testing_support::ShellQuoted;

namespace fs = std::filesystem;

class AdminSession : public testing::Test {
protected:
  void SetUp() override {
    settings_ = db.folder() + "/" + SettingsFileName;
    server_ = testing_support::OnServer();
    Settings s;
    s.DatabasePassword = testing_support::Password;
    if (server_) {
      // The tool takes a server's password only from settings that name that server.
      s.Database = db.path();
      auto roles = GrantServerRoles(db.path(), testing_support::Password);
      ASSERT_TRUE(roles.ok()) << roles.error().message;
    }
    ASSERT_TRUE(WriteSettings(settings_, s).ok());
  }
  struct Run {
    int code = -1;
    std::string out, err;
  };
  Run session(const std::string &args) {
    const std::string folder = db.folder();
    const std::string command = "cd " + ShellQuoted(folder) + " && " + ShellQuoted(ADMIN_PATH) +
                                " --settings " + ShellQuoted(settings_) + " session " + args +
                                (server_ ? " --server " : " --db ") + ShellQuoted(db.path()) +
                                " </dev/null >stdout 2>stderr";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(folder + "/stdout"),
            ReadWholeFile(folder + "/stderr")};
  }
  void login(const std::string &subject) {
    store::Key key(testing_support::Password);
    auto seat = store::Database::Open(db.path(), key, store::Access::ReadWrite);
    ASSERT_TRUE(seat.ok()) << seat.error().message;
    AssignmentRequest r{subject,   {VersionRule::Kind::Fixed, {"A"}}, "Booth", "", "2026-12-14",
                        "09:00:00"};
    auto given = AssignVersion(*seat, server_, r);
    ASSERT_TRUE(given.ok()) << given.error().message;
  }
  static bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
  }

  testing_support::TestDatabase db;
  std::string settings_;
  bool server_ = false;
};

TEST_F(AdminSession, StartEndAndListRecordTheParticipantsOfEachSession) {
  auto empty = session("list");
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_TRUE(contains(empty.out, "No session has been held")) << empty.out;

  login("before");
  auto started = session("start '  Monday morning '");
  ASSERT_EQ(started.code, 0) << started.err;
  EXPECT_TRUE(contains(started.out, "\"Monday morning\" is open")) << started.out;
  login("m1");
  login("m2");
  login("m1"); // the same participant again is no second one
  // Another start while it is open names the open one and changes nothing.
  auto twice = session("start Tuesday");
  EXPECT_NE(twice.code, 0);
  EXPECT_TRUE(contains(twice.err, "\"Monday morning\"")) << twice.err;
  EXPECT_TRUE(contains(twice.err, "session end")) << twice.err;
  auto ended = session("end");
  ASSERT_EQ(ended.code, 0) << ended.err;
  login("after");

  auto list = session("list");
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_TRUE(contains(list.out, "Monday morning")) << list.out;
  EXPECT_FALSE(contains(list.out, "Tuesday")) << list.out;
  EXPECT_FALSE(contains(list.out, "(open)")) << list.out;
  // The last column: the two participants of the session, not the ones before or after.
  const auto row = list.out.substr(list.out.find("Monday morning"));
  const auto line = row.substr(0, row.find('\n'));
  EXPECT_EQ(line.substr(line.find_last_of(' ') + 1), "2") << list.out;
  EXPECT_EQ(db.rows("select Subject, Session from datAssignments order by ID"),
            (std::vector<std::vector<std::string>>{{"before", "<null>"},
                                                   {"m1", "Monday morning"},
                                                   {"m2", "Monday morning"},
                                                   {"after", "<null>"}}));
}

TEST_F(AdminSession, BadLabelsAndActionsAreRefusedWithAReason) {
  ASSERT_EQ(session("start Held").code, 0);
  ASSERT_EQ(session("end").code, 0);
  struct Case {
    std::string args;
    const char *said;
  } cases[] = {
      {"start", "needs the session's LABEL"},
      {"start '   '", "cannot be empty"},
      {"start " + std::string(101, 'x'), "at most 100"},
      {"start held", "was held already"}, // labels name sessions in the rows: one each
      {"end", "No session is open"},
      {"pause", "start LABEL, end or list"},
      {"list extra", "no further arguments"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    auto run = session(c.args);
    EXPECT_NE(run.code, 0);
    EXPECT_TRUE(contains(run.err, c.said)) << run.err;
  }
  EXPECT_EQ(db.scalar("select count(*) from tblSessions").asInteger(), 1);
  // A label of exactly 100 characters is taken.
  EXPECT_EQ(session("start " + std::string(100, 'y')).code, 0);
}

} // namespace
