// What a seat's login can do on a lab's server, tried as someone holding a seat's password would
// try it, and what init --server makes sure of. Runs in database_tests.OnServer.
#include "database/ConfigurationColumns.h"
#include "database/LoginClaim.h"
#include "database/Records.h"
#include "database/Schema.h"
#include "database/Visit.h"
#include "engine/SimulationState.h"
#include "database/modDatabase.h"
#include "platform/headless/HeadlessUi.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using testing_support::PgSession;
using testing_support::ServerCluster;
using testing_support::TestDatabase;

// Role names per database (pure: runs on files as well).
TEST(ServerRoleNames, AreTheDatabasesOwnAndFitTheServersLimit) {
  const std::string longName(63, 'x'), otherLong = std::string(62, 'x') + "y";
  // Two-byte letters only: a cut in the middle of one would not be UTF-8.
  std::string accented;
  for (int i = 0; i < 30; ++i)
    accented += "\xc3\xa9";
  struct Case {
    std::string database;
    std::string seat, admin; // empty: only the limits are checked
  } cases[] = {
      {"ventora", "ventora_seat_ventora", "ventora_admin_ventora"},
      {"Study \"B\"", "ventora_seat_Study \"B\"", "ventora_admin_Study \"B\""},
      {longName, "", ""},
      {accented, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.database);
    const ServerRoles roles = ServerRoleNames(c.database);
    if (!c.seat.empty()) {
      EXPECT_EQ(roles.seat, c.seat);
      EXPECT_EQ(roles.admin, c.admin);
    }
    for (const std::string &role : {roles.seat, roles.admin}) {
      EXPECT_LE(role.size(), 63u) << role;
      // Whole UTF-8 letters only: the last byte is no lead byte and no continuation is cut.
      size_t i = 0;
      while (i < role.size()) {
        const unsigned char b = static_cast<unsigned char>(role[i]);
        const size_t n = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
        ASSERT_LE(i + n, role.size()) << role;
        i += n;
      }
    }
    EXPECT_NE(roles.seat, roles.admin);
  }
  // Two long names alike up to the limit keep roles apart.
  EXPECT_NE(ServerRoleNames(longName).seat, ServerRoleNames(otherLong).seat);
}

struct ServerRolesTest : ::testing::Test {
  headless::HeadlessUi ui;
  std::unique_ptr<TestDatabase> db;
  std::string database;
  ServerRoles roles;
  static constexpr const char *SeatPassword = "seat-pw";

  void SetUp() override {
    if (!testing_support::OnServer())
      GTEST_SKIP() << "needs a server (database_tests.OnServer)";
    db = std::make_unique<TestDatabase>();
    testing_support::ResetProgram();
    database = db->scalar("SELECT current_database()").asText();
    auto granted = GrantServerRoles(db->path(), testing_support::Password);
    ASSERT_TRUE(granted.ok()) << granted.error().message;
    roles = granted.value();
  }
  void TearDown() override {
    ReleaseLoginClaim();
    ReleaseDatabase();
  }

  // A login of this database's seats (each test's database has its own).
  std::string seatLogin(const std::string &name) {
    const std::string login = name + "_" + database;
    EXPECT_EQ(ServerCluster().exec("postgres", "CREATE ROLE " + login + " LOGIN PASSWORD '" +
                                                   SeatPassword + "' IN ROLE \"" + roles.seat +
                                                   "\""),
              "");
    return login;
  }
  std::string uri(const std::string &login) const { return ServerCluster().uri(database, login); }
};

// Every table's rows as the owner sees them, to show that nothing changed.
std::map<std::string, std::vector<std::vector<std::string>>> everything(TestDatabase &db) {
  std::map<std::string, std::vector<std::vector<std::string>>> out;
  std::vector<std::string> names = ConfigurationTables();
  for (const char *t : {"tblPasswords", "datSubject", "datExperimentTrials", "datTrialSummary",
                        "datUserTimesSummary", "datQuestionnaire", "ventora_participant_logins"})
    names.push_back(t);
  for (const std::string &t : names) {
    out[t] = db.rows("SELECT * FROM " + t);
    std::sort(out[t].begin(), out[t].end());
  }
  out["large objects"] = db.rows("SELECT count(*) FROM pg_largeobject_metadata");
  out["relations"] = db.rows("SELECT count(*) FROM pg_class");
  out["functions"] = db.rows("SELECT count(*) FROM pg_proc");
  return out;
}

const char *const ResultTables[] = {"datSubject", "datExperimentTrials", "datTrialSummary",
                                    "datUserTimesSummary", "datQuestionnaire"};

// One row of each result table for a participant, as its seat would write it.
std::string rowsOf(const std::string &subject) {
  std::string sql;
  for (const char *t : ResultTables)
    sql += std::string("INSERT INTO ") + t + " (Subject, Version) VALUES ('" + subject + "', 'A');";
  return sql + "UPDATE datTrialSummary SET TotBonus = 5 WHERE Subject = '" + subject + "'";
}

// A seat's login used by hand: only its own participants' rows, and of those only the columns
// the program completes; nothing else in the database, and no lock that stops the other seats.
TEST_F(ServerRolesTest, ASeatsLoginIsRefusedEverythingButWritingItsOwnParticipants) {
  const std::string mine = seatLogin("seat_a"), other = seatLogin("seat_b");
  PgSession b(uri(other), SeatPassword);
  ASSERT_TRUE(b.connected()) << b.error();
  ASSERT_EQ(b.run("SELECT ventora_take_participant('B001', 'A')").value, "t");
  // Written by the owner: a seat cannot complete a summary row it could not have appended.
  db->exec("INSERT INTO datTrialSummary (Subject, Version, Trial, TotBonus) VALUES ('B001', 'A', "
           "1, 5)");
  auto wrote = b.run(rowsOf("B001"));
  ASSERT_TRUE(wrote.ok) << wrote.message;
  PgSession a(uri(mine), SeatPassword);
  ASSERT_TRUE(a.connected()) << a.error();
  ASSERT_EQ(a.run("SELECT ventora_take_participant('A001', 'A')").value, "t");
  wrote = a.run(rowsOf("A001"));
  ASSERT_TRUE(wrote.ok) << wrote.message;
  const std::string pid = b.run("SELECT pg_backend_pid()").value;

  enum Expect { Refused, NoRows, Allowed };
  struct Case {
    std::string sql;
    Expect expect;
  };
  std::vector<Case> cases = {
      // Another seat's participant, by the row's own columns.
      {"UPDATE datTrialSummary SET TotBonus = 0 WHERE Subject = 'B001'", NoRows},
      {"UPDATE datTrialSummary SET Subject = 'B001' WHERE Subject = 'A001'", Refused},
      {"SELECT ventora_take_participant('B001', 'A'); UPDATE datTrialSummary SET TotBonus = 0 "
       "WHERE Subject = 'B001'",
       NoRows},
      {"SELECT ventora_take_participant('b001', 'a'); UPDATE datTrialSummary SET TotBonus = 0 "
       "WHERE Subject = 'B001'",
       NoRows},
      {"SELECT pg_terminate_backend(" + pid + ")", Refused},
      // The list of who plays whom, and the rules themselves.
      {"UPDATE ventora_participant_logins SET Login = session_user", Refused},
      {"INSERT INTO ventora_participant_logins (Subject, Version, Login) VALUES ('C001', 'A', "
       "session_user)",
       Refused},
      {"DELETE FROM ventora_participant_logins", Refused},
      {"ALTER TABLE datTrialSummary DISABLE ROW LEVEL SECURITY", Refused},
      {"DROP POLICY seat_completes ON datTrialSummary", Refused},
      {"CREATE OR REPLACE FUNCTION public.ventora_take_participant(text, text) RETURNS boolean "
       "LANGUAGE sql AS 'SELECT true'",
       Refused},
      // Other roles: the researchers', and the seat role itself (still this login's rows).
      {"SET ROLE \"" + roles.admin + "\"", Refused},
      {"SET ROLE \"" + roles.seat +
           "\"; UPDATE datTrialSummary SET TotBonus = 0 WHERE Subject = 'B001'",
       NoRows},
      {"SET SESSION AUTHORIZATION " + other, Refused},
      // Files and programs of the server, large objects.
      {"COPY datSubject TO '/tmp/ventora-seat-copy'", Refused},
      {"COPY datSubject FROM '/etc/hostname'", Refused},
      {"COPY datSubject TO PROGRAM 'true'", Refused},
      {"COPY datSubject FROM PROGRAM 'true'", Refused},
      {"SELECT lo_create(0)", Refused},
      {"SELECT lo_creat(-1)", Refused},
      {"SELECT lo_from_bytea(0, 'x')", Refused},
      {"SELECT lo_import('/etc/hostname')", Refused},
      // New objects anywhere.
      {"CREATE TABLE mine (x integer)", Refused},
      {"CREATE TABLE public.mine (x integer)", Refused},
      {"CREATE FUNCTION public.mine() RETURNS integer LANGUAGE sql AS 'SELECT 1'", Refused},
      {"CREATE SCHEMA mine", Refused},
      {"CREATE TEMP TABLE mine (x integer)", Refused},
      // What the seat's program does read.
      {"SELECT * FROM tblSetup", Allowed},
      // The experimenters' hashes: a seat checks an experimenter's password against them.
      {"SELECT * FROM tblPasswords", Allowed},
      {"BEGIN; LOCK TABLE datQuestionnaire IN ROW EXCLUSIVE MODE", Allowed},
  };
  // Every column of every table, changed for another seat's participant (result tables) or at
  // all (configuration): refused, or (the columns the program completes) changing no row.
  std::vector<std::string> names = ConfigurationTables();
  names.push_back("tblPasswords");
  for (const char *t : ResultTables)
    names.push_back(t);
  const std::vector<std::string> completed = {
      "AmountInTank",         "CurrentBonus", "TotBonus",  "UserInFlowDefor",  "UserInFlowTotal",
      "UserInFlow",           "UserOutFlow",  "BackOrder", "ForwardDischarge", "TotalBackOrder",
      "TotalForwardDischarge"};
  for (const std::string &t : names) {
    const bool results = t.rfind("dat", 0) == 0;
    for (const SchemaColumn &c : SchemaColumns(t)) {
      const bool granted = t == "datTrialSummary" &&
                           std::find(completed.begin(), completed.end(), c.name) != completed.end();
      cases.push_back({"UPDATE " + t + " SET " + c.name + " = " + c.name +
                           (results ? " WHERE Subject = 'B001'" : ""),
                       granted ? NoRows : Refused});
    }
    if (results)
      cases.push_back({"INSERT INTO " + t + " (Subject, Version) VALUES ('B001', 'A')", Refused});
    else
      cases.push_back({"INSERT INTO " + t + " DEFAULT VALUES", Refused});
    cases.push_back({"DELETE FROM " + t, Refused});
    cases.push_back({"TRUNCATE " + t, Refused});
    for (const char *mode : {"ACCESS EXCLUSIVE", "EXCLUSIVE", "SHARE ROW EXCLUSIVE", "SHARE",
                             "SHARE UPDATE EXCLUSIVE"})
      cases.push_back({"BEGIN; LOCK TABLE " + t + " IN " + std::string(mode) + " MODE", Refused});
  }
  const auto before = everything(*db);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    const PgSession::Outcome out = a.run(c.sql);
    EXPECT_EQ(out.ok, c.expect != Refused) << out.message;
    if (c.expect == Refused && !out.ok) {
      // Refused for want of a right, not for a mistake in the statement.
      EXPECT_TRUE(out.state == "42501" || out.state == "0LP01") << out.state << " " << out.message;
    }
    if (c.expect == NoRows) {
      EXPECT_EQ(out.rows, 0);
    }
    a.run("ROLLBACK; RESET ROLE");
  }
  EXPECT_EQ(everything(*db), before);
  // The seat still completes its own participant's summary row.
  const auto own = a.run("UPDATE datTrialSummary SET TotBonus = 7 WHERE Subject = 'A001'");
  EXPECT_TRUE(own.ok) << own.message;
  EXPECT_EQ(own.rows, 1);
}

// A run begun at one seat and resumed at another under another login: the program's claim hands
// the participant over, whatever letter case was typed, and the first seat's login has lost it.
TEST_F(ServerRolesTest, AClaimHandsTheParticipantToTheLoginOfTheSeatThatResumes) {
  const std::string first = seatLogin("seat_a"), second = seatLogin("seat_b");
  // The program completing year 1 of P7 with the year's outcome, as RecordAmount does after
  // the year's cost.
  auto completeYearOne = [] {
    Subject() = "P7";
    Version() = "A";
    State().Trial = 1;
    State().TotBonus = 9;
    RecordAmount();
  };
  ConfigureDatabase(uri(first), SeatPassword);
  ASSERT_EQ(ClaimLogin("P7", "A").outcome, LoginClaim::Outcome::Claimed);
  ui.run([&] {
    Recordset rs = OpenTable(Source::table("datTrialSummary"), false, "Recording data");
    RequireStep(
        rs, [&] { return rs.AddNew(); }, "Recording data");
    for (const auto &[column, value] : {std::pair<const char *, Value>{"Subject", Value("P7")},
                                        {"Version", Value("A")},
                                        {"Trial", Value(1)}})
      RequireStep(
          rs, [&] { return rs.SetField(column, value); }, "Recording data");
    UpdateRecord(rs, "Recording data");
    rs.Close();
    CloseDatabase();
  });
  EXPECT_TRUE(ui.messages().empty());
  // The first seat dies.
  ReleaseLoginClaim();
  ReleaseDatabase();

  // Without the claim the second seat's login may neither complete the first login's row nor
  // write one in its place: the person is asked, and no row is written in silence.
  ConfigureDatabase(uri(second), SeatPassword);
  bool ended = false;
  SetEndExperimentHandler([&] { ended = true; });
  ui.answer("row-level security", forms::Answer::No);
  ui.run(completeYearOne);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_TRUE(ended);
  SetEndExperimentHandler(nullptr);
  EXPECT_EQ(db->scalar("SELECT count(*) FROM datTrialSummary").asInteger(), 1);
  EXPECT_TRUE(db->scalar("SELECT TotBonus FROM datTrialSummary WHERE Subject = 'P7'").isNull());
  ReleaseDatabase();
  const size_t shown = ui.messages().size();

  ASSERT_EQ(ClaimLogin("p7", "a").outcome, LoginClaim::Outcome::Claimed);
  EXPECT_EQ(
      db->scalar("SELECT Login FROM ventora_participant_logins WHERE Subject = 'P7'").asText(),
      second);
  ui.run(completeYearOne);
  EXPECT_EQ(ui.messages().size(), shown);
  EXPECT_EQ(db->scalar("SELECT TotBonus FROM datTrialSummary WHERE Subject = 'P7'").asDouble(), 9);
  EXPECT_EQ(db->scalar("SELECT count(*) FROM datTrialSummary").asInteger(), 1);
  // Between two operations no session of the seat idles inside a transaction, which the seat's
  // limits would end: the claim's session and the kept connection wait outside one.
  EXPECT_EQ(db->scalar("SELECT count(*) FROM pg_stat_activity WHERE usename = ? AND state <> "
                       "'idle'",
                       {Value(second)})
                .asInteger(),
            0);

  // While the second seat plays, the first login reaches neither the participant nor its claim.
  PgSession a(uri(first), SeatPassword);
  ASSERT_TRUE(a.connected()) << a.error();
  EXPECT_EQ(a.run("SELECT ventora_take_participant('P7', 'A')").value, "f");
  EXPECT_EQ(a.run("UPDATE datTrialSummary SET TotBonus = 0").rows, 0);
  EXPECT_EQ(db->scalar("SELECT TotBonus FROM datTrialSummary WHERE Subject = 'P7'").asDouble(), 9);

  // A participant held by a session of another login, without the program's claim, is not
  // handed over: the program tells the person the login is in use.
  ReleaseLoginClaim();
  ASSERT_EQ(a.run("SELECT ventora_take_participant('P8', 'A')").value, "t");
  const LoginClaim held = ClaimLogin("P8", "A");
  EXPECT_EQ(held.outcome, LoginClaim::Outcome::Refused);
  EXPECT_NE(LoginInUseMessage("P8", held).find("is being played right now"), std::string::npos);
  EXPECT_EQ(
      db->scalar("SELECT Login FROM ventora_participant_logins WHERE Subject = 'P8'").asText(),
      first);
}

// The limits reach a seat's login through the program's own session (a group role's settings
// would not), and only a seat's: the researchers' tool and the owner keep the server's.
TEST_F(ServerRolesTest, ASeatsSessionGetsTheSeatLimits) {
  const std::string seat = seatLogin("seat_a");
  const std::string researcher = "researcher_" + database;
  ASSERT_EQ(ServerCluster().exec("postgres", "CREATE ROLE " + researcher + " LOGIN PASSWORD '" +
                                                 SeatPassword + "' IN ROLE \"" + roles.admin +
                                                 "\""),
            "");
  struct Case {
    std::string login, password;
    std::string statement, idle;
  } cases[] = {
      {seat, SeatPassword, "1min", "15min"},
      {researcher, SeatPassword, "0", "0"},
      {"", testing_support::Password, "0", "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.login.empty() ? "owner" : c.login);
    store::Key key(c.password);
    auto session = store::Database::Open(ServerCluster().uri(database, c.login), key,
                                         store::Access::ReadWrite);
    ASSERT_TRUE(session.ok()) << session.error().message;
    auto rs = session->OpenRecordset(
        store::Source::query("SELECT current_setting('statement_timeout') AS s, "
                             "current_setting('idle_in_transaction_session_timeout') AS i, "
                             "current_setting('lock_timeout') AS l, "
                             "current_setting('idle_session_timeout') AS k"),
        store::RecordsetType::Snapshot);
    ASSERT_TRUE(rs.ok()) << rs.error().message;
    EXPECT_EQ(rs->Field("s")->asText(), c.statement);
    EXPECT_EQ(rs->Field("i")->asText(), c.idle);
    // The program's own wait for a lock, and no end to a session waiting for a decision.
    EXPECT_EQ(rs->Field("l")->asText(), "10ms");
    EXPECT_EQ(rs->Field("k")->asText(), "0");
  }
}

// Two studies on one server: the seats of one cannot even connect to the other.
TEST_F(ServerRolesTest, TheSeatsOfOneDatabaseCannotReachAnother) {
  const std::string seat = seatLogin("seat_a");
  TestDatabase second;
  const std::string secondName = second.scalar("SELECT current_database()").asText();
  auto granted = GrantServerRoles(second.path(), testing_support::Password);
  ASSERT_TRUE(granted.ok()) << granted.error().message;
  EXPECT_NE(granted->seat, roles.seat);
  PgSession there(ServerCluster().uri(secondName, seat), SeatPassword);
  EXPECT_FALSE(there.connected());
  EXPECT_NE(there.error().find("permission denied for database"), std::string::npos)
      << there.error();
  PgSession here(uri(seat), SeatPassword);
  EXPECT_TRUE(here.connected()) << here.error();
}

// A database made before each study had roles of its own: its seats' logins were members of
// ventora_seat, shared by every study, which could change every result row. upgrade-roles gives
// it this version's roles; the old logins still connect and read, through the new seat role, and
// can no longer change what they could. A second run changes nothing more.
TEST_F(ServerRolesTest, AnOlderDatabaseIsGivenItsOwnRolesAndItsOldSeatsLoseTheirRights) {
  auto &cluster = ServerCluster();
  TestDatabase older;
  const std::string name = older.scalar("SELECT current_database()").asText();
  const std::string login = "oldseat_" + name;
  ASSERT_EQ(cluster.makeSharedRoleSeat(name, login, SeatPassword), "");
  older.exec("INSERT INTO datSubject (Subject, Version) VALUES ('p1', 'A')");
  const std::string where = cluster.uri(name, login);
  {
    PgSession before(where, SeatPassword);
    ASSERT_TRUE(before.connected()) << before.error();
    EXPECT_EQ(before.run("SELECT has_table_privilege('datSubject', 'UPDATE')").value, "t");
  }

  bool made = false;
  auto upgraded = UpgradeServerRoles(older.path(), testing_support::Password, made);
  ASSERT_TRUE(upgraded.ok()) << upgraded.error().message;
  EXPECT_TRUE(made);
  EXPECT_EQ(upgraded->seat, ServerRoleNames(name).seat);
  PgSession after(where, SeatPassword);
  ASSERT_TRUE(after.connected()) << after.error();
  EXPECT_EQ(after.run("SELECT pg_has_role(session_user, '" + upgraded->seat + "', 'MEMBER')").value,
            "t");
  EXPECT_TRUE(after.run("SELECT count(*) FROM tblSetup").ok);
  // Row security would leave an update with no rows to change; the rights themselves are gone.
  EXPECT_EQ(after
                .run("SELECT has_table_privilege('datSubject', 'UPDATE') OR "
                     "has_table_privilege('datTrialSummary', 'UPDATE')")
                .value,
            "f");
  for (const char *sql : {"UPDATE datSubject SET Subject = 'renamed'",
                          "BEGIN; LOCK TABLE datTrialSummary IN ACCESS EXCLUSIVE MODE"}) {
    SCOPED_TRACE(sql);
    const PgSession::Outcome out = after.run(sql);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.state, "42501") << out.message;
    after.run("ROLLBACK");
  }
  EXPECT_EQ(older.scalar("SELECT Subject FROM datSubject").asText(), "p1");

  auto again = UpgradeServerRoles(older.path(), testing_support::Password, made);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_FALSE(made);
  const support::Status checked =
      VerifyServerRoles(older.path(), testing_support::Password, again.value());
  EXPECT_TRUE(checked.ok()) << checked.error().message;
}

// init's check: a researcher who owns the database but not its schema public (a server set up
// before PostgreSQL 15, where everyone may create there) cannot revoke that; the check names
// what is left and the statement that takes it away, and passes once the owner has run it.
TEST_F(ServerRolesTest, RightsThatCouldNotBeRevokedAreNamedWithTheStatementToRun) {
  auto &cluster = ServerCluster();
  const std::string researcher = "owner_" + database, name = "study_" + database;
  ASSERT_EQ(cluster.exec("postgres",
                         "CREATE ROLE " + researcher + " LOGIN CREATEROLE PASSWORD 'owner-pw'"),
            "");
  ASSERT_EQ(cluster.exec("postgres", "CREATE DATABASE " + name + " OWNER " + researcher), "");
  ASSERT_EQ(cluster.exec(name, "ALTER SCHEMA public OWNER TO " + cluster.superuser() +
                                   "; GRANT CREATE ON SCHEMA public TO PUBLIC"),
            "");
  const std::string where = cluster.uri(name, researcher);
  ASSERT_TRUE(CreateExperimentDatabase(where, "owner-pw", SampleKind::Empty).ok());
  auto granted = GrantServerRoles(where, "owner-pw");
  ASSERT_TRUE(granted.ok()) << granted.error().message;
  const support::Status checked = VerifyServerRoles(where, "owner-pw", granted.value());
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().kind, support::ErrorKind::Configuration);
  const std::string &message = checked.error().message;
  for (const std::string &part :
       {std::string("PUBLIC may create objects in schema public"),
        granted->seat + " may create objects in schema public",
        "REVOKE CREATE ON SCHEMA public FROM PUBLIC, \"" + granted->seat + "\";"})
    EXPECT_NE(message.find(part), std::string::npos) << part << "\nin: " << message;
  EXPECT_EQ(message.find("datTrialSummary"), std::string::npos) << message;
  ASSERT_EQ(cluster.exec(name, "REVOKE CREATE ON SCHEMA public FROM PUBLIC"), "");
  const support::Status again = VerifyServerRoles(where, "owner-pw", granted.value());
  EXPECT_TRUE(again.ok()) << again.error().message;
}

} // namespace
