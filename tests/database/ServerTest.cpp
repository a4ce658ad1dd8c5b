// What only a server shows: a server that goes away in the middle of a run and comes back, and
// the rights of the seat role. Runs in database_tests.OnServer.
#include "tests/support/PgCluster.h"
#include "database/Schema.h"
#include "tests/support/OneShotWindow.h"
#include "tests/support/TestDatabase.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

using forms::Answer;
using testing_support::ServerCluster;
using testing_support::TestDatabase;

struct ServerTest : ::testing::Test {
  headless::HeadlessUi ui;
  std::unique_ptr<TestDatabase> db;
  bool ended = false;

  void SetUp() override {
    if (!testing_support::OnServer())
      GTEST_SKIP() << "needs a server (database_tests.OnServer)";
    db = std::make_unique<TestDatabase>();
    testing_support::ResetProgram();
    ClearBackOffPasses();
    SetEndExperimentHandler([this] { ended = true; });
  }
  void TearDown() override { SetEndExperimentHandler(nullptr); }

  // One questionnaire row as the program appends it.
  static void appendAnswer(const std::string &subject) {
    Recordset rs = OpenTable(Source::table("datQuestionnaire"), false, "Recording Questionnaire");
    RequireStep(
        rs, [&] { return rs.AddNew(); }, "Recording Questionnaire");
    RequireStep(
        rs, [&] { return rs.SetField("Subject", Value(subject)); }, "Recording Questionnaire");
    UpdateRecord(rs, "Recording Questionnaire");
    rs.Close();
    CloseDatabase();
  }

  int answers(const std::string &subject) {
    return int(db->scalar("select count(*) from datQuestionnaire where Subject=?", {Value(subject)})
                   .asInteger());
  }
};

// The server is stopped at each point of a write; the person sees the connection's failure, the
// server comes back while the question waits, and Yes stores the row exactly once.
TEST_F(ServerTest, AServerThatGoesAwayMidRunTakesTheRowOnceAfterYes) {
  enum class StopAt { BetweenOperations, AfterOpening, AfterSettingTheRow };
  struct Case {
    const char *name;
    StopAt at;
  } cases[] = {
      {"between two operations (the kept connection is dead)", StopAt::BetweenOperations},
      {"with the table opened for writing", StopAt::AfterOpening},
      {"with the row set but not stored", StopAt::AfterSettingTheRow},
  };
  auto write = [&](const std::string &subject, StopAt at, bool stop) {
    auto maybeStop = [&](StopAt here) {
      if (stop && at == here) {
        ASSERT_TRUE(ServerCluster().stop());
      }
    };
    maybeStop(StopAt::BetweenOperations);
    Recordset rs = OpenTable(Source::table("datQuestionnaire"), false, "Recording Questionnaire");
    maybeStop(StopAt::AfterOpening);
    RequireStep(
        rs, [&] { return rs.AddNew(); }, "Recording Questionnaire");
    RequireStep(
        rs, [&] { return rs.SetField("Subject", Value(subject)); }, "Recording Questionnaire");
    maybeStop(StopAt::AfterSettingTheRow);
    UpdateRecord(rs, "Recording Questionnaire");
    rs.Close();
    CloseDatabase();
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string subject = std::string("s-") + c.name;
    ui.run([&] { write("before", c.at, false); }); // the connection is kept from here
    size_t shown = ui.messages().size();
    ui.answer("Error 3151", Answer::Yes, [&] { ASSERT_TRUE(ServerCluster().start()); });
    EXPECT_EQ(ui.run([&] { write(subject, c.at, true); }), -1);
    EXPECT_TRUE(ui.scriptDone());
    ASSERT_EQ(ui.messages().size(), shown + 1);
    EXPECT_EQ(ui.messages().back().caption, "Problems opening table");
    EXPECT_EQ(answers(subject), 1);
    EXPECT_FALSE(ended);
  }
  EXPECT_EQ(answers("before"), 3);
}

// A server restarted between two operations ended the kept connection; the next write makes a
// new one without asking anything, for a row to append and for a row to change.
TEST_F(ServerTest, AServerRestartedBetweenOperationsIsReconnectedWithoutAQuestion) {
  db->exec("INSERT INTO datQuestionnaire (Subject, QuestionNumber) VALUES ('kept', 1)");
  auto append = [] { appendAnswer("appended"); };
  auto change = [&] {
    Recordset rs =
        OpenTable(Source::query("select * from datQuestionnaire where Subject=?", {Value("kept")}),
                  false, "Recording Questionnaire");
    RequireStep(
        rs, [&] { return rs.Edit(); }, "Recording Questionnaire");
    RequireStep(
        rs, [&] { return rs.SetField("QuestionNumber", Value(2)); }, "Recording");
    UpdateRecord(rs, "Recording Questionnaire");
    rs.Close();
    CloseDatabase();
  };
  for (const auto &write : {std::function<void()>(append), std::function<void()>(change)}) {
    ui.run(append); // the connection is kept from here
    ASSERT_TRUE(ServerCluster().stop());
    ASSERT_TRUE(ServerCluster().start());
    EXPECT_EQ(ui.run(write), -1);
    EXPECT_TRUE(ui.messages().empty());
  }
  EXPECT_EQ(answers("appended"), 3);
  EXPECT_EQ(
      db->scalar("select QuestionNumber from datQuestionnaire where Subject='kept'").asInteger(),
      2);
}

// The connection breaks while the row's COMMIT is on its way: before the server committed it, or
// after it did but before its answer arrived (the answer is lost on the way). Either way Yes
// stores the row exactly once: a committed row is not written again, and one that never
// committed is. The row goes with its COMMIT in one round trip, or (while a write hook is set)
// with a COMMIT of its own.
TEST_F(ServerTest, AConnectionLostWhileTheRowCommitsStoresItOnceAfterYes) {
  enum class Path { WithTheRow, OnItsOwn };
  enum class Lost { BeforeTheCommit, AfterTheCommit };
  struct Case {
    const char *name;
    Path path;
    Lost lost;
  } cases[] = {
      {"commit with the row, lost before it", Path::WithTheRow, Lost::BeforeTheCommit},
      {"commit with the row, lost after it", Path::WithTheRow, Lost::AfterTheCommit},
      {"commit on its own, lost before it", Path::OnItsOwn, Lost::BeforeTheCommit},
      {"commit on its own, lost after it", Path::OnItsOwn, Lost::AfterTheCommit},
  };
  // The server holds each commit of an answer until the test lets it go: a deferred trigger
  // waits for an advisory lock that the test's own connection holds.
  db->exec("CREATE FUNCTION held() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
           "pg_advisory_xact_lock(7); RETURN NULL; END $$; CREATE CONSTRAINT TRIGGER held AFTER "
           "INSERT ON datQuestionnaire DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE "
           "FUNCTION held()");
  store::Key key(testing_support::Password);
  auto holder = store::Database::Open(db->path(), key, store::Access::ReadWrite);
  ASSERT_TRUE(holder.ok());
  auto waitUntil = [&](const std::string &sql, const std::vector<Value> &params) {
    for (int i = 0; i < 500 && !db->scalar(sql, params).asFlag(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(db->scalar(sql, params).asFlag()) << sql;
  };
  auto write = [](const std::string &subject) { appendAnswer(subject); };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string subject = std::string("s-") + c.name;
    ASSERT_TRUE(holder->Execute("SELECT pg_advisory_lock(7)").ok());
    bool broken = false;
    store::SetCommitSentHook([&](int socket) {
      if (std::exchange(broken, true))
        return; // the retry
      waitUntil("SELECT count(*) = 1 FROM pg_stat_activity WHERE wait_event = 'advisory' AND "
                "datname = current_database()",
                {});
      const Value waiting = db->scalar("SELECT pid FROM pg_stat_activity WHERE wait_event = "
                                       "'advisory' AND datname = current_database()");
      if (c.lost == Lost::AfterTheCommit) {
        EXPECT_TRUE(holder->Execute("SELECT pg_advisory_unlock(7)").ok());
        waitUntil("SELECT count(*) = 1 FROM datQuestionnaire WHERE Subject = ?", {Value(subject)});
      }
      db->scalar("SELECT pg_terminate_backend(?)", {waiting});
      waitUntil("SELECT count(*) = 0 FROM pg_stat_activity WHERE pid = ?", {waiting});
      if (c.lost == Lost::AfterTheCommit) {
        // Whatever the server answered is lost with the connection.
        char buffer[4096];
        while (recv(socket, buffer, sizeof buffer, 0) > 0) {
        }
      } else {
        EXPECT_TRUE(holder->Execute("SELECT pg_advisory_unlock(7)").ok());
      }
    });
    if (c.path == Path::OnItsOwn)
      store::SetWriteHook([](store::WritePoint) {});
    const size_t shown = ui.messages().size();
    ui.answer("Error 3151", Answer::Yes);
    EXPECT_EQ(ui.run([&] { write(subject); }), -1);
    store::SetCommitSentHook(nullptr);
    store::SetWriteHook(nullptr);
    EXPECT_TRUE(broken);
    EXPECT_TRUE(ui.scriptDone());
    ASSERT_EQ(ui.messages().size(), shown + 1);
    EXPECT_EQ(ui.messages().back().caption, "Problems opening table");
    EXPECT_EQ(answers(subject), 1);
    EXPECT_FALSE(ended);
  }
}

// A table lock that another connection holds shows only when the append is stored (the
// server takes the table's lock with the row): the write backs off as at the opening, the
// window goes on meanwhile, and the row is stored once the lock is gone.
TEST_F(ServerTest, ALockMetWhenTheRowIsStoredIsWaitedOut) {
  auto append = [] { appendAnswer("late"); };
  ui.run(append); // the table's columns are known from here: the opening sends nothing
  store::Key key(testing_support::Password);
  auto other = store::Database::Open(db->path(), key, store::Access::ReadWrite);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->Execute("BEGIN").ok());
  ASSERT_TRUE(other->Execute("LOCK TABLE datQuestionnaire IN SHARE MODE").ok());
  testing_support::OneShotWindow window;
  ui.run([&] {
    window.runOnceAfter(5, [&] { EXPECT_TRUE(other->Execute("COMMIT").ok()); });
    append();
    window.unload();
  });
  EXPECT_FALSE(BackOffPasses().empty());
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_EQ(answers("late"), 2);
}

TEST_F(ServerTest, AServerThatCannotBeReachedAsksLikeAMissingFile) {
  ConfigureDatabase("postgresql:///nowhere?host=/nonexistent", testing_support::Password);
  ui.answer("Error 3151", Answer::No);
  ui.run([&] {
    Recordset rs = OpenTable(Source::table("tblSetup"), true, "Loading versions");
    ADD_FAILURE() << "opened";
  });
  EXPECT_TRUE(ended);
}

// A seat's sslmode is the one libpq honours: require connects over TLS where the server offers
// it, and is refused with the connection's question, never made in plain text, where it does not;
// disable stays plain even where TLS is offered.
TEST_F(ServerTest, TheSeatsSslmodeDecidesWhetherItsConnectionIsEncrypted) {
  auto &cluster = ServerCluster();
  auto roles = GrantServerRoles(db->path(), testing_support::Password);
  ASSERT_TRUE(roles.ok()) << roles.error().message;
  ASSERT_EQ(cluster.exec("postgres", "GRANT \"" + roles->seat + "\" TO " + cluster.remoteUser()),
            "");
  const std::string database = db->scalar("SELECT current_database()").asText();
  struct Case {
    const char *sslmode;
    bool serverTls;
    bool connects;
    bool encrypted;
  } cases[] = {
      {"require", true, true, true},
      {"disable", true, true, false},
      {"require", false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("sslmode=") + c.sslmode + (c.serverTls ? ", TLS" : ", no TLS"));
    ASSERT_TRUE(cluster.setTls(c.serverTls));
    ended = false;
    const size_t shown = ui.messages().size();
    ConfigureDatabase(cluster.tcpUri(database, std::string("sslmode=") + c.sslmode),
                      cluster.remotePassword());
    if (!c.connects)
      ui.answer("Error 3151", Answer::No);
    bool encrypted = false;
    ui.run([&] {
      Recordset rs =
          OpenTable(Source::query("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), true,
                    "Loading versions");
      encrypted = FieldValue(rs, "ssl", "Loading versions").asFlag();
      rs.Close();
      CloseDatabase();
    });
    ReleaseDatabase();
    EXPECT_TRUE(ui.scriptDone());
    EXPECT_EQ(ended, !c.connects);
    EXPECT_EQ(encrypted, c.encrypted);
    if (!c.connects) {
      ASSERT_EQ(ui.messages().size(), shown + 1);
      EXPECT_EQ(ui.messages().back().caption, "Problems opening table");
      EXPECT_NE(ui.messages().back().text.find("SSL"), std::string::npos)
          << ui.messages().back().text;
    }
  }
  EXPECT_TRUE(cluster.setTls(true));
}

// An IPv4 address of this machine that is not the loopback's, or nothing.
std::string otherAddress() {
  ifaddrs *all = nullptr;
  if (getifaddrs(&all) != 0)
    return {};
  std::string found;
  for (const ifaddrs *a = all; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) ||
        !(a->ifa_flags & IFF_UP))
      continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
      found = text;
  }
  freeifaddrs(all);
  return found;
}

// A server on another computer, played by a cluster on another of this machine's addresses
// with a certificate of the test's own authority. The connection is encrypted and the server's
// certificate checked unless plain text is allowed: an impostor without a certificate of the
// authority, or with one for another name, is refused, and so is an address or environment that
// asks for plain text.
TEST_F(ServerTest, AServerOnAnotherComputerIsReachedOnlyOverCheckedTls) {
  const std::string address = otherAddress();
  if (address.empty())
    GTEST_SKIP() << "this machine has no address but the loopback's";
  testing_support::PgCluster::Options options;
  options.tls = true;
  options.address = address;
  auto cluster = testing_support::PgCluster::Start(options);
  ASSERT_TRUE(cluster);
  // Another authority, which never signed the server's certificate.
  const std::string other = cluster->folder() + "/other-ca.crt";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-nodes -days 2 -subj /CN=other -keyout /dev/null -out " +
                         other + " > /dev/null 2>&1")
                            .c_str()),
            0);
  const std::string ca = "sslrootcert=" + cluster->caFile();
  const bool noDefaultRoot = !std::filesystem::exists(
      std::string(getenv("HOME") ? getenv("HOME") : "/") + "/.postgresql/root.crt");
  struct Case {
    const char *name;
    std::string uri;
    bool plaintextAllowed;
    const char *pgsslmode; // PGSSLMODE for the case, or nothing
    bool connects;
    bool encrypted;
    const char *says; // part of the refusal
  } cases[] = {
      {"verify-full by default, with the authority", cluster->tcpUri("postgres", ca), false,
       nullptr, true, true, ""},
      {"an authority that did not sign the certificate",
       cluster->tcpUri("postgres", "sslrootcert=" + other), false, nullptr, false, false,
       "certificate verify failed"},
      {"a certificate for another name",
       "postgresql://lab-server:" + std::to_string(cluster->port()) +
           "/postgres?user=" + cluster->remoteUser() + "&hostaddr=" + address + "&" + ca,
       false, nullptr, false, false, "does not match host name"},
      {"require, as asked: encrypted, unchecked", cluster->tcpUri("postgres", "sslmode=require"),
       false, nullptr, true, true, ""},
      {"disable in the address", cluster->tcpUri("postgres", "sslmode=disable&" + ca), false,
       nullptr, false, false, "AllowPlaintext"},
      {"prefer in the address", cluster->tcpUri("postgres", "sslmode=prefer&" + ca), false, nullptr,
       false, false, "sslmode=prefer"},
      {"disable in the environment", cluster->tcpUri("postgres", ca), false, "disable", false,
       false, "PGSSLMODE"},
      {"disable where plain text is allowed", cluster->tcpUri("postgres", "sslmode=disable"), true,
       nullptr, true, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pgsslmode)
      setenv("PGSSLMODE", c.pgsslmode, 1);
    store::AllowPlaintextToServers(c.plaintextAllowed);
    store::Key key(cluster->remotePassword());
    auto db = store::Database::Open(c.uri, key, store::Access::ReadOnly);
    store::AllowPlaintextToServers(false);
    unsetenv("PGSSLMODE");
    ASSERT_EQ(db.ok(), c.connects) << (db.ok() ? c.uri : db.error().message);
    if (!c.connects) {
      EXPECT_NE(db.error().message.find(c.says), std::string::npos) << db.error().message;
      continue;
    }
    auto rs = db->OpenRecordset(
        store::Source::query("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
        store::RecordsetType::Snapshot);
    ASSERT_TRUE(rs.ok()) << rs.error().message;
    EXPECT_EQ(rs->Field("ssl").value().asFlag(), c.encrypted);
  }
  // A seat goes the same way: its "Problems opening table" says what to change, and No ends
  // the run without a plain-text connection.
  ConfigureDatabase(cluster->tcpUri("postgres", "sslmode=disable"), cluster->remotePassword());
  ui.answer("AllowPlaintext = yes", Answer::No);
  ui.run([&] {
    Recordset rs = OpenTable(Source::table("tblSetup"), true, "Loading versions");
    ADD_FAILURE() << "opened";
  });
  ReleaseDatabase();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(ui.scriptDone());
  ASSERT_FALSE(ui.messages().empty());
  EXPECT_EQ(ui.messages().back().caption, "Problems opening table");
  // Without the authority's certificate nothing vouches for the server.
  if (noDefaultRoot) {
    store::Key key(cluster->remotePassword());
    auto db = store::Database::Open(cluster->tcpUri("postgres", ""), key, store::Access::ReadOnly);
    ASSERT_FALSE(db.ok());
    EXPECT_NE(db.error().message.find("root certificate"), std::string::npos) << db.error().message;
  }
}

// One definition gives both backends the same tables and the same sample configuration.
TEST_F(ServerTest, TheFileAndTheServerHoldTheSameSchemaAndSampleConfiguration) {
  for (SampleKind kind : {SampleKind::Main, SampleKind::Demo}) {
    SCOPED_TRACE(kind == SampleKind::Main ? "main" : "demonstration");
    const std::string server = ServerCluster().uri(ServerCluster().createDatabase());
    ASSERT_TRUE(CreateExperimentDatabase(server, testing_support::Password, kind).ok());
    const std::string file = ServerCluster().folder() + "/same" + std::to_string(int(kind)) + ".db";
    ASSERT_TRUE(CreateExperimentDatabase(file, testing_support::Password, kind).ok());
    store::Key key(testing_support::Password);
    auto read = [&](const std::string &where, const std::string &sql) {
      std::vector<std::string> out;
      auto db = store::Database::Open(where, key, store::Access::ReadOnly);
      EXPECT_TRUE(db.ok());
      if (!db.ok())
        return out;
      auto rs = db->OpenRecordset(store::Source::query(sql), store::RecordsetType::Snapshot);
      EXPECT_TRUE(rs.ok()) << sql << ": " << rs.error().message;
      if (!rs.ok())
        return out;
      std::string header;
      for (const auto &c : rs->Columns())
        header += c + "|";
      out.push_back(header);
      for (; !rs->Eof(); rs->MoveNext()) {
        std::string line;
        for (const auto &c : rs->Columns()) {
          const Value v = rs->Field(c).value();
          line += (v.isNull() ? "<null>" : v.asText()) + "|";
        }
        out.push_back(line);
      }
      return out;
    };
    for (const char *sql :
         {"SELECT * FROM tblSetup ORDER BY Version", "SELECT * FROM tblDelayScenarios ORDER BY ID",
          "SELECT * FROM tblLabels ORDER BY version, LabelNumber",
          "SELECT * FROM tblAmtLabels ORDER BY version, LabelNumber",
          "SELECT * FROM tblEmmLabels ORDER BY version, LabelNumber",
          "SELECT * FROM tblAbsLabels ORDER BY version, LabelNumber", "SELECT * FROM tblPasswords",
          "SELECT * FROM datSubject", "SELECT * FROM datExperimentTrials",
          "SELECT * FROM datTrialSummary", "SELECT * FROM datUserTimesSummary",
          "SELECT * FROM datQuestionnaire"}) {
      SCOPED_TRACE(sql);
      const auto onFile = read(file, sql);
      EXPECT_FALSE(onFile.empty());
      EXPECT_EQ(read(server, sql), onFile);
    }
  }
}

// The seat role reads the configuration and writes result rows of the participant its login
// plays, and the program's store reports everything else as a write it may not make.
TEST_F(ServerTest, TheSeatRoleMayOnlyReadTheConfigurationAndWriteResults) {
  auto roles = GrantServerRoles(db->path(), testing_support::Password);
  ASSERT_TRUE(roles.ok()) << roles.error().message;
  const std::string login = "seat01_" + db->scalar("SELECT current_database()").asText();
  ASSERT_EQ(ServerCluster().exec("postgres", "CREATE ROLE " + login +
                                                 " LOGIN PASSWORD 'seat-pw' IN ROLE \"" +
                                                 roles->seat + "\""),
            "");
  std::string uri = db->path();
  uri.replace(uri.find("user=") + 5, std::string::npos, login);
  store::Key key("seat-pw");
  auto seat = store::Database::Open(uri, key, store::Access::ReadWrite);
  ASSERT_TRUE(seat.ok()) << seat.error().message;
  ASSERT_TRUE(seat->Execute("SELECT ventora_take_participant('p1', 'A')").ok());

  struct Case {
    std::string sql;
    bool allowed;
  } cases[] = {
      {"SELECT * FROM tblSetup", true},
      {"SELECT * FROM tblPasswords", true},
      {"INSERT INTO datSubject (Subject, Version, Seat) VALUES ('p1', 'A', 'seat01')", true},
      {"UPDATE datSubject SET Age = 30 WHERE Subject = 'p1'", false},
      {"INSERT INTO datSubject (Subject, Version) VALUES ('p2', 'A')", false},
      {"INSERT INTO datExperimentTrials (Subject, Version, EventID) VALUES ('p1', 'A', 1)", true},
      {"DELETE FROM datSubject", false},
      {"DELETE FROM datExperimentTrials WHERE EventID = 1", false},
      {"TRUNCATE datTrialSummary", false},
      {"DROP TABLE datSubject", false},
      {"ALTER TABLE datSubject ADD COLUMN x integer", false},
      {"CREATE TABLE mine (x integer)", false},
      {"CREATE TEMP TABLE mine (x integer)", false},
      {"UPDATE tblSetup SET MaxTrial = 1", false},
      {"INSERT INTO tblPasswords (username, Password) VALUES ('me', 'x')", false},
      {"DELETE FROM tblLabels", false},
      {"SET ROLE \"" + roles->admin + "\"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    auto status = seat->Execute(c.sql);
    EXPECT_EQ(status.ok(), c.allowed) << (status.ok() ? "" : status.error().message);
    if (!c.allowed && !status.ok()) {
      EXPECT_EQ(status.error().number, store::errors::ReadOnly) << status.error().message;
    }
  }
  EXPECT_EQ(db->scalar("SELECT count(*) FROM datSubject").asInteger(), 1);
  EXPECT_EQ(db->scalar("SELECT MaxTrial FROM tblSetup WHERE Version = 'A'").asInteger(), 50);
}

} // namespace
