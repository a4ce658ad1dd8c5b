// Which version a participant plays and the row that records it: the rule of the seat's
// settings, the balance of a drawn set, returning logins, the lab's session. Runs on files and,
// in database_tests.OnServer, through the server's ventora_assign as a seat's login.
#include "database/Assignment.h"
#include "database/Schema.h"
#include "database/Settings.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

namespace {

using testing_support::TestDatabase;

VersionRule drawn(std::vector<std::string> versions) {
  return {VersionRule::Kind::Drawn, std::move(versions)};
}
VersionRule fixed(std::string version) {
  return {VersionRule::Kind::Fixed, {std::move(version)}};
}
VersionRule chosen(std::string version) {
  return {VersionRule::Kind::Chosen, {std::move(version)}};
}

TEST(VersionRules, ComeFromVersionOrVersionsAndRefuseAListThatCannotBeMeant) {
  struct Case {
    const char *name;
    std::string version, versions;
    bool ok;
    VersionRule::Kind kind;
    std::vector<std::string> expected;
    const char *error = "";
  } cases[] = {
      {"neither", "", "", true, VersionRule::Kind::Chosen, {}},
      {"fixed", "B", "", true, VersionRule::Kind::Fixed, {"B"}},
      {"a set, blanks around the names",
       "",
       " A,B ,  C , D",
       true,
       VersionRule::Kind::Drawn,
       {"A", "B", "C", "D"}},
      {"a set of one", "", "Delay3", true, VersionRule::Kind::Drawn, {"Delay3"}},
      {"an empty entry", "", "A,,B", false, VersionRule::Kind::Drawn, {}, "empty entry"},
      {"a trailing comma", "", "A, B,", false, VersionRule::Kind::Drawn, {}, "empty entry"},
      {"a version twice in another case",
       "",
       "A, B, a",
       false,
       VersionRule::Kind::Drawn,
       {},
       "\"a\" twice"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.Version = c.version;
    s.Versions = c.versions;
    auto rule = ReadVersionRule(s, "/lab/ventora.ini");
    ASSERT_EQ(rule.ok(), c.ok) << (rule.ok() ? "" : rule.error().message);
    if (!c.ok) {
      EXPECT_NE(rule.error().message.find("/lab/ventora.ini"), std::string::npos);
      EXPECT_NE(rule.error().message.find(c.error), std::string::npos) << rule.error().message;
      continue;
    }
    EXPECT_EQ(rule->kind, c.kind);
    EXPECT_EQ(rule->versions, c.expected);
  }
}

TEST(VersionRules, AVersionTblSetupLacksIsNamedAndKnownOnesTakeItsSpelling) {
  const std::vector<std::string> configured = {"A", "B", "Delay3"};
  VersionRule rule = drawn({"a", "delay3"});
  ASSERT_TRUE(MatchConfiguredVersions(rule, configured).ok());
  EXPECT_EQ(rule.versions, (std::vector<std::string>{"A", "Delay3"}));
  EXPECT_EQ(rule.describe(), "drawn from A, Delay3");

  VersionRule unknown = drawn({"A", "Z", "Q"});
  auto refused = MatchConfiguredVersions(unknown, configured);
  ASSERT_FALSE(refused.ok());
  for (const char *part : {"Versions", "\"Z\"", "\"Q\"", "A, B, Delay3"})
    EXPECT_NE(refused.error().message.find(part), std::string::npos) << refused.error().message;
  VersionRule one = fixed("Z");
  auto alone = MatchConfiguredVersions(one, configured);
  ASSERT_FALSE(alone.ok());
  EXPECT_NE(alone.error().message.find("Version name"), std::string::npos) << alone.error().message;
}

// The rows of a test database, written as a seat writes them: on a server through a seat's own
// login, whose only way into datAssignments is ventora_assign.
struct AssignmentTest : ::testing::Test {
  std::unique_ptr<TestDatabase> db;
  std::string where; // the file, or the seat login's URI
  std::string seatPassword = testing_support::Password;
  bool server = false;

  void SetUp() override {
    db = std::make_unique<TestDatabase>();
    where = db->path();
    server = testing_support::OnServer();
    if (server) {
      auto roles = GrantServerRoles(db->path(), testing_support::Password);
      ASSERT_TRUE(roles.ok()) << roles.error().message;
      const std::string database = db->scalar("SELECT current_database()").asText();
      where = seatLogin("seat", database, roles->seat);
    }
  }

  std::string seatLogin(const std::string &name, const std::string &database,
                        const std::string &role) {
    const std::string login = name + "_" + database;
    seatPassword = "seat-pw";
    EXPECT_EQ(testing_support::ServerCluster().exec(
                  "postgres",
                  "CREATE ROLE " + login + " LOGIN PASSWORD 'seat-pw' IN ROLE \"" + role + "\""),
              "");
    return testing_support::ServerCluster().uri(database, login);
  }

  support::Result<Assignment> assign(const std::string &login, const VersionRule &rule,
                                     const std::string &session = "", const TiePick &pick = {}) {
    store::Key key(seatPassword);
    auto seat = store::Database::Open(where, key, store::Access::ReadWrite);
    if (!seat)
      return seat.error();
    AssignmentRequest request{login, rule, "Booth 1", session, "2026-12-14", "09:30:00"};
    auto given = AssignVersion(*seat, server, request, pick);
    seat->Close();
    return given;
  }
  std::string version(const std::string &login, const VersionRule &rule) {
    auto given = assign(login, rule);
    EXPECT_TRUE(given.ok()) << (given.ok() ? "" : given.error().message);
    return given.ok() ? given->version : "";
  }
  std::map<std::string, int> counts() {
    std::map<std::string, int> out;
    for (const auto &row : db->rows("select Version, count(*) from datAssignments group by "
                                    "Version"))
      out[row[0]] = std::stoi(row[1]);
    return out;
  }
  long rowCount() { return long(db->scalar("select count(*) from datAssignments").asInteger()); }
};

TEST_F(AssignmentTest, ADrawnSetFillsEvenlyAndEachLoginHasOneRow) {
  const VersionRule set = drawn({"A", "B", "C", "D"});
  for (int i = 1; i <= 42; ++i) {
    version("p" + std::to_string(i), set);
    // Balanced after every login, not only at the end.
    const auto now = counts();
    int least = i, most = 0;
    for (const char *v : {"A", "B", "C", "D"}) {
      const int n = now.count(v) ? now.at(v) : 0;
      least = std::min(least, n);
      most = std::max(most, n);
    }
    ASSERT_LE(most - least, 1) << "after " << i << " logins";
  }
  EXPECT_EQ(rowCount(), 42);
  const auto rows = db->rows("select Assignment, Seat, Date, Time from datAssignments where "
                             "Subject = 'p7'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"drawn from A, B, C, D", "Booth 1", "2026-12-14",
                                               "09:30:00"}));
}

TEST_F(AssignmentTest, ParticipantsRegisteredBeforeRowsWereWrittenCountAndKeepTheirVersion) {
  // Three of A and one of B played before assignments were recorded.
  for (const char *row : {"('old1', 'A')", "('old2', 'A')", "('old3', 'A')", "('old4', 'B')"})
    db->exec(std::string("insert into datSubject (Subject, Version) values ") + row);
  const VersionRule set = drawn({"A", "B", "C"});
  EXPECT_EQ(version("OLD1", set), "A"); // letter case aside, and no new row
  EXPECT_EQ(rowCount(), 0);
  std::vector<std::string> given;
  for (int i = 0; i < 5; ++i)
    given.push_back(version("new" + std::to_string(i), set));
  // B and C catch up with A before A gets anyone.
  EXPECT_EQ(std::count(given.begin(), given.end(), "A"), 0);
  EXPECT_EQ(std::count(given.begin(), given.end(), "B"), 2);
  EXPECT_EQ(std::count(given.begin(), given.end(), "C"), 3);
  // One whose old version is not in the set is drawn like a new one.
  EXPECT_EQ(version("old4", drawn({"C", "D"})), "D");
}

TEST_F(AssignmentTest, EquallyPlayedVersionsAreDrawnAtRandom) {
  const VersionRule set = drawn({"A", "B"});
  std::set<std::string> seen;
  // Each time the set is even again; two hundred draws all alike would be chance of 2^-199.
  for (int i = 0; i < 200 && seen.size() < 2; ++i) {
    seen.insert(version("tie" + std::to_string(i), set));
    db->exec("delete from datAssignments");
  }
  EXPECT_EQ(seen, (std::set<std::string>{"A", "B"}));
}

TEST_F(AssignmentTest, AReturningLoginKeepsItsVersionWhateverTheSeatSaysNow) {
  const std::string first = version("Ana", drawn({"A", "B"}));
  ASSERT_FALSE(first.empty());
  struct Case {
    const char *login;
    VersionRule rule;
  } cases[] = {{"Ana", drawn({"C", "D"})}, {"ANA", fixed("D")}, {"ana", drawn({"A", "B"})}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.login);
    auto again = assign(c.login, c.rule);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->version, first);
    EXPECT_FALSE(again->recorded);
  }
  EXPECT_EQ(rowCount(), 1);
}

TEST_F(AssignmentTest, FixedAndChosenVersionsAreRecordedAsSuch) {
  auto f = assign("fx", fixed("c")); // the settings' spelling
  ASSERT_TRUE(f.ok()) << f.error().message;
  EXPECT_EQ(f->how, "fixed");
  EXPECT_TRUE(f->recorded);
  // A pick on the list is one row per version picked: the login may play several.
  for (const char *v : {"A", "A", "B"})
    ASSERT_TRUE(assign("ch", chosen(v)).ok());
  const auto rows = db->rows("select Subject, Version, Assignment from datAssignments order by ID");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][2], "fixed");
  EXPECT_EQ(rows[1], (std::vector<std::string>{"ch", "A", "chosen"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"ch", "B", "chosen"}));
}

TEST_F(AssignmentTest, TheOpenSessionIsRecordedAndASeatsOwnSessionWins) {
  db->exec("insert into tblSessions (Label, Opened, Closed) values ('Mon', '2026-12-14 08:00:00', "
           "'2026-12-14 12:00:00')");
  ASSERT_TRUE(assign("before", drawn({"A"})).ok());
  db->exec("insert into tblSessions (Label, Opened) values ('Tue', '2026-12-15 08:00:00')");
  ASSERT_TRUE(assign("during", drawn({"A"})).ok());
  ASSERT_TRUE(assign("own", drawn({"A"}), "Booth session").ok());
  const auto rows = db->rows("select Subject, Session from datAssignments order by ID");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], "<null>"); // the Monday session was closed
  EXPECT_EQ(rows[1][1], "Tue");
  EXPECT_EQ(rows[2][1], "Booth session");
}

// Twenty seats asking at the same moment, each its own connection (on a server its own login):
// every one counts the others' participants. On a file a seat that meets the write lock of
// another tries again, as the program does.
TEST_F(AssignmentTest, TwentySeatsAtOnceStayBalancedWithinOne) {
  std::vector<std::string> uris(20, db->path());
  if (server) {
    const std::string database = db->scalar("SELECT current_database()").asText();
    const ServerRoles roles = ServerRoleNames(database);
    for (int i = 0; i < 20; ++i)
      uris[std::size_t(i)] = seatLogin("booth" + std::to_string(i), database, roles.seat);
  }
  // A key of its own for each connection: a key keeps what it derived, and is no thread's alone.
  std::vector<std::unique_ptr<store::Key>> keys;
  std::vector<std::optional<store::Database>> seats(uris.size());
  for (std::size_t i = 0; i < uris.size(); ++i) {
    keys.push_back(std::make_unique<store::Key>(seatPassword));
    auto opened = store::Database::Open(uris[i], *keys.back(), store::Access::ReadWrite);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    seats[i].emplace(std::move(opened.value()));
  }
  const VersionRule set = drawn({"A", "B", "C", "D"});
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> errors(uris.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < uris.size(); ++i)
      threads.emplace_back([&, i] {
        AssignmentRequest r{"r" + std::to_string(round) + "s" + std::to_string(i),
                            set,
                            "booth" + std::to_string(i),
                            "",
                            "2026-12-14",
                            "10:00:00"};
        for (int attempt = 0;; ++attempt) {
          auto given = AssignVersion(*seats[i], server, r);
          if (given)
            return;
          const bool locked = given.error().isStore(store::errors::FileLocked) ||
                              given.error().isStore(store::errors::RecordLocked);
          if (server || !locked || attempt == 1000) {
            errors[i] = given.error().message;
            return;
          }
          std::this_thread::yield();
        }
      });
    for (auto &t : threads)
      t.join();
    for (const std::string &e : errors)
      EXPECT_EQ(e, "");
    const auto now = counts();
    ASSERT_EQ(now.size(), 4u);
    int least = 1000, most = 0;
    for (const auto &[v, n] : now) {
      least = std::min(least, n);
      most = std::max(most, n);
    }
    EXPECT_LE(most - least, 1) << "after round " << round;
  }
  EXPECT_EQ(rowCount(), 60);
  for (auto &seat : seats)
    seat->Close();
}

// A seat's login holding its password tries to write assignments other than by assigning.
TEST_F(AssignmentTest, ASeatWritesAssignmentsOnlyThroughTheFunctionAndOnlyFirstRows) {
  if (!server)
    GTEST_SKIP() << "rights of a seat's login need a server (database_tests.OnServer)";
  ASSERT_TRUE(assign("mine", fixed("A")).ok());
  const std::string login = where.substr(0, where.find('?'));
  testing_support::PgSession seat(where, seatPassword);
  ASSERT_TRUE(seat.connected()) << seat.error();
  struct Case {
    const char *name;
    const char *sql;
  } cases[] = {
      {"a row of its own", "INSERT INTO datAssignments (Subject, Version, Assignment) VALUES "
                           "('x', 'A', 'chosen')"},
      {"another participant's row changed", "UPDATE datAssignments SET Version = 'B'"},
      {"rows removed", "DELETE FROM datAssignments"},
      {"a version tblSetup lacks",
       "SELECT * FROM ventora_assign('y', 'Z', 'fixed', 's', '', '2026-12-14', '10:00:00')"},
      {"a mode of its own",
       "SELECT * FROM ventora_assign('y', 'A', 'admin', 's', '', '2026-12-14', '10:00:00')"},
      {"no login", "SELECT * FROM ventora_assign('', 'A', 'fixed', 's', '', '', '')"},
      {"a session label out of bounds",
       "SELECT * FROM ventora_assign('y', 'A', 'fixed', 's', repeat('x', 101), '', '')"},
      {"two versions for one fixed",
       "SELECT * FROM ventora_assign('y', E'A\\nB', 'fixed', 's', '', '', '')"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(seat.run(c.sql).ok);
  }
  // Asking again for a login with a row gives that row and writes nothing.
  auto again = seat.run("SELECT given_version FROM ventora_assign('MINE', 'B', 'fixed', 's', '', "
                        "'', '')");
  ASSERT_TRUE(again.ok) << again.message;
  EXPECT_EQ(again.value, "A");
  EXPECT_EQ(rowCount(), 1);
  EXPECT_EQ(db->rows("select Subject, Version from datAssignments"),
            (std::vector<std::vector<std::string>>{{"mine", "A"}}));
}

// A database whose roles were granted before seats drew versions: upgrade-roles gives it the
// function and takes back the seats' own appends to datAssignments; a second run changes nothing.
TEST_F(AssignmentTest, AnOlderServerDatabaseIsGivenTheFunctionByUpgradeRoles) {
  if (!server)
    GTEST_SKIP() << "roles need a server (database_tests.OnServer)";
  const std::string database = db->scalar("SELECT current_database()").asText();
  const std::string seatRole = ServerRoleNames(database).seat;
  db->exec("DROP FUNCTION public.ventora_assign(text, text, text, text, text, text, text); GRANT "
           "INSERT ON datAssignments TO \"" +
           seatRole + "\"");
  EXPECT_FALSE(assign("early", fixed("A")).ok());
  // init's check names the right that is left and the statement that takes it away.
  const ServerRoles roles = ServerRoleNames(database);
  auto before = VerifyServerRoles(db->path(), testing_support::Password, roles);
  ASSERT_FALSE(before.ok());
  EXPECT_NE(before.error().message.find("REVOKE INSERT ON datAssignments"), std::string::npos)
      << before.error().message;
  bool made = false;
  auto upgraded = UpgradeServerRoles(db->path(), testing_support::Password, made);
  ASSERT_TRUE(upgraded.ok()) << upgraded.error().message;
  EXPECT_TRUE(made);
  EXPECT_EQ(version("early", fixed("A")), "A");
  testing_support::PgSession seat(where, seatPassword);
  ASSERT_TRUE(seat.connected()) << seat.error();
  EXPECT_EQ(seat.run("SELECT has_table_privilege('datAssignments', 'INSERT')").value, "f");
  auto after = VerifyServerRoles(db->path(), testing_support::Password, roles);
  EXPECT_TRUE(after.ok()) << after.error().message;
  auto again = UpgradeServerRoles(db->path(), testing_support::Password, made);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_FALSE(made);
}

} // namespace
