// ventora-admin upgrade, run as a process on a database that the previous version made (see
// PreviousSchema.h): before it, each command that needs the new tables says to run it; after it,
// they work, and every row is as it was; a second upgrade changes nothing. On a file, and in
// admin_upgrade.OnServer on a server, where a seat's login then assigns through ventora_assign
// alone.
#include "database/ConfigurationColumns.h"
#include "database/Schema.h"
#include "database/Settings.h"
#include "tests/support/ClaimHolder.h"
#include "tests/support/PgCluster.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TestDatabase.h"
#include "tests/tools/admin/PreviousSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using testing_support::TestDatabase;

class AdminUpgrade : public testing::Test {
protected:
  void SetUp() override {
    server_ = testing_support::OnServer();
    settings_ = db.folder() + "/" + SettingsFileName;
    Settings s;
    s.DatabasePassword = testing_support::Password;
    if (server_) {
      s.Database = db.path();
      // The roles the previous version's init gave, before ventora_assign.
      auto roles = GrantServerRoles(db.path(), testing_support::Password);
      ASSERT_TRUE(roles.ok()) << roles.error().message;
      roles_ = roles.value();
    }
    ASSERT_TRUE(WriteSettings(settings_, s).ok());
    // A participant who played under the previous version.
    db.exec("INSERT INTO datSubject (Subject, Version, Age, Seat, Date, Time) VALUES ('p1', 'A', "
            "31, 'Booth 2', '2026-12-01', '10:00:00')");
    db.exec("INSERT INTO datExperimentTrials (Subject, Version, EventID, Trial, eventType, Date, "
            "Time, AmountInTank) VALUES ('p1', 'A', 1, 1, 'Submit', '2026-12-01', '10:05:00', "
            "781.25)");
    db.exec("INSERT INTO datQuestionnaire (Subject, Version, QuestionNumber, QuestionAnswer) "
            "VALUES ('p1', 'A', 1, 'yes')");
    store::Key key(testing_support::Password);
    auto open = store::Database::Open(db.path(), key, store::Access::ReadWrite);
    ASSERT_TRUE(open.ok()) << open.error().message;
    testing_support::MakePreviousVersion(open.value(), server_);
  }

  testing_support::CommandRun admin(const std::string &arguments) {
    return adminOn(arguments, where());
  }
  testing_support::CommandRun adminOn(const std::string &arguments, const std::string &where) {
    return testing_support::RunCommand("cd '" + db.folder() + "' && '" + ADMIN_PATH +
                                       "' --settings '" + settings_ + "' " + arguments + " " +
                                       where + " 2>&1 </dev/null");
  }
  std::string where() const { return (server_ ? "--server '" : "--db '") + db.path() + "'"; }
  std::string option() const { return (server_ ? "--server " : "--db ") + db.path(); }

  // Every row of the tables the previous version had, by the columns it had.
  std::map<std::string, std::vector<std::vector<std::string>>> rowsOfThePreviousTables() {
    std::map<std::string, std::vector<std::vector<std::string>>> out;
    std::vector<std::string> names = ConfigurationTables();
    for (const char *t : {"tblPasswords", "datSubject", "datExperimentTrials", "datTrialSummary",
                          "datUserTimesSummary", "datQuestionnaire"})
      names.push_back(t);
    for (const std::string &t : names) {
      std::string columns;
      for (const auto &c : SchemaColumns(t))
        if (!(t == "tblSetup" && c.name == "Language"))
          columns += (columns.empty() ? "" : ", ") + c.name;
      out[t] = db.rows("SELECT " + columns + " FROM " + t);
      std::sort(out[t].begin(), out[t].end());
    }
    return out;
  }

  // What the database declares: tables, columns with their types, indexes, and on a server the
  // rights, the policies and the functions.
  std::vector<std::vector<std::string>> declared(TestDatabase &of) {
    std::vector<std::vector<std::string>> out;
    auto add = [&](const std::string &sql) {
      for (auto &row : of.rows(sql))
        out.push_back(row);
    };
    if (!server_) {
      add("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
      return out;
    }
    add("SELECT table_name, column_name, data_type, coalesce(collation_name, '') FROM "
        "information_schema.columns WHERE table_schema = 'public' ORDER BY 1, 2");
    add("SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY 1");
    add("SELECT c.relname, c.relrowsecurity::text, coalesce(c.relacl::text, '') FROM pg_class c "
        "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public' ORDER BY 1");
    add("SELECT tablename, policyname, cmd, roles::text, coalesce(qual, ''), "
        "coalesce(with_check, '') FROM pg_policies ORDER BY 1, 2");
    add("SELECT p.proname, coalesce(p.proacl::text, ''), p.prosecdef::text FROM pg_proc p JOIN "
        "pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'public' ORDER BY 1");
    return out;
  }

  static bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
  }

  TestDatabase db;
  std::string settings_;
  bool server_ = false;
  ServerRoles roles_;
};

// The commands that read or write the new tables, each as a researcher types it after
// installing this version on the old database.
struct Use {
  const char *name;
  std::string arguments; // before the database's option
};
std::vector<Use> uses(const std::string &folder) {
  return {{"status", "status"},
          {"payments", "payments"},
          {"export", "export '" + folder + "/exported'"},
          {"texts list", "texts list"},
          {"texts export", "texts export --language de '" + folder + "/texts-out'"},
          {"texts import", "texts import '" + folder + "/texts-in'"},
          {"session list", "session list"},
          {"session start", "session start Morning"},
          {"config export", "config export '" + folder + "/config'"},
          {"config import", "config import '" + folder + "/config'"},
          {"collect", "collect '" + folder + "/no-seat.db'"}};
}

TEST_F(AdminUpgrade, BeforeTheUpgradeEachCommandSaysToRunItAndChangesNothing) {
  fs::create_directories(db.folder() + "/texts-in");
  fs::copy_file(SHIPPED_GERMAN, db.folder() + "/texts-in/texts.csv");
  const auto before = rowsOfThePreviousTables();
  const auto declaredBefore = declared(db);
  for (const Use &use : uses(db.folder())) {
    SCOPED_TRACE(use.name);
    testing_support::CommandRun run = admin(use.arguments);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "made by an earlier version")) << run.output;
    EXPECT_TRUE(contains(run.output, "datAssignments")) << run.output;
    EXPECT_TRUE(contains(run.output, "tblSetup.Language")) << run.output;
    EXPECT_TRUE(contains(run.output, "Run ventora-admin upgrade " + option())) << run.output;
    EXPECT_TRUE(contains(run.output, "then " + std::string(use.name) + " again")) << run.output;
  }
  EXPECT_EQ(rowsOfThePreviousTables(), before);
  EXPECT_EQ(declared(db), declaredBefore);
}

TEST_F(AdminUpgrade, TheUpgradeAddsWhatIsMissingKeepsEveryRowAndASecondChangesNothing) {
  const auto before = rowsOfThePreviousTables();
  testing_support::CommandRun first = admin("upgrade");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(contains(first.output, "now has the tables tblTexts, tblSessions and "
                                     "datAssignments and the column tblSetup.Language"))
      << first.output;
  EXPECT_EQ(rowsOfThePreviousTables(), before);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM tblSetup WHERE Language IS NOT NULL").asInteger(), 0);
  for (const char *table : {"tblTexts", "tblSessions", "datAssignments"})
    EXPECT_EQ(db.scalar(std::string("SELECT count(*) FROM ") + table).asInteger(), 0) << table;

  // Declared as a new database declares it (on a file, to the text: collect compares it), apart
  // from where the server puts an added column and the roles' names, which are each database's.
  TestDatabase fresh;
  if (server_) {
    ASSERT_TRUE(GrantServerRoles(fresh.path(), testing_support::Password).ok());
  }
  auto sameRoles = [&](std::vector<std::vector<std::string>> rows, TestDatabase &of) {
    const std::string name = of.scalar("SELECT current_database()").asText();
    for (auto &row : rows)
      for (auto &cell : row)
        for (size_t at; (at = cell.find(name)) != std::string::npos;)
          cell.replace(at, name.size(), "DB");
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  if (server_) {
    const auto upgraded = sameRoles(declared(db), db), made = sameRoles(declared(fresh), fresh);
    for (const auto &row : upgraded)
      EXPECT_TRUE(std::find(made.begin(), made.end(), row) != made.end())
          << "only upgraded: " << testing::PrintToString(row);
    for (const auto &row : made)
      EXPECT_TRUE(std::find(upgraded.begin(), upgraded.end(), row) != upgraded.end())
          << "only new: " << testing::PrintToString(row);
  } else {
    EXPECT_EQ(declared(db), declared(fresh));
  }

  const auto declaredAfter = declared(db);
  testing_support::CommandRun second = admin("upgrade");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(contains(second.output, "has every table and column of this version already; "
                                      "nothing was changed"))
      << second.output;
  EXPECT_EQ(declared(db), declaredAfter);
  EXPECT_EQ(rowsOfThePreviousTables(), before);

  fs::create_directories(db.folder() + "/texts-in");
  fs::copy_file(SHIPPED_GERMAN, db.folder() + "/texts-in/texts.csv");
  for (const Use &use : uses(db.folder())) {
    if (std::string(use.name) == "collect")
      continue; // its seat file is missing; CollectTest collects upgraded databases
    SCOPED_TRACE(use.name);
    testing_support::CommandRun run = admin(use.arguments);
    EXPECT_EQ(run.status, 0) << run.output;
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM tblSessions WHERE Label = 'Morning'").asInteger(), 1);
  EXPECT_GT(db.scalar("SELECT count(*) FROM tblTexts WHERE Language = 'de'").asInteger(), 0);
  EXPECT_TRUE(fs::exists(db.folder() + "/exported/datAssignments.csv"));
}

// A database that holds no experiment database is none of upgrade's business: it would
// otherwise get every table, as if init had made it without a configuration.
TEST_F(AdminUpgrade, ADatabaseThatIsNoExperimentDatabaseIsLeftAlone) {
  std::string other;
  if (server_) {
    other = testing_support::ServerCluster().uri(testing_support::ServerCluster().createDatabase());
  } else {
    other = db.folder() + "/other.db";
    store::Key key(testing_support::Password);
    auto made = store::Database::Create(other, key);
    ASSERT_TRUE(made.ok()) << made.error().message;
    ASSERT_TRUE(made->Execute("CREATE TABLE notes (ID INTEGER PRIMARY KEY, Text TEXT)").ok());
  }
  testing_support::CommandRun run =
      adminOn("upgrade", (server_ ? "--server '" : "--db '") + other + "'");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(contains(run.output, other + " holds no experiment database")) << run.output;
  EXPECT_TRUE(contains(run.output, "ventora-admin init")) << run.output;
  store::Key key(testing_support::Password);
  auto opened = store::Database::Open(other, key, store::Access::ReadOnly);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  auto tables = opened->OpenRecordset(
      store::Source::query(server_ ? "SELECT count(*) AS n FROM information_schema.tables WHERE "
                                     "table_schema = 'public'"
                                   : "SELECT count(*) AS n FROM sqlite_master"),
      store::RecordsetType::Snapshot);
  ASSERT_TRUE(tables.ok()) << tables.error().message;
  EXPECT_EQ(tables->Field("n")->asInteger(), server_ ? 0 : 1);
}

// A lab that added a column of its own to tblSetup keeps it and its values: the missing column
// is added beside it rather than the table declared anew without it.
TEST_F(AdminUpgrade, AColumnOfTheLabsOwnIsKept) {
  if (server_)
    GTEST_SKIP() << "a server adds columns in place anyway";
  db.exec("ALTER TABLE tblSetup ADD COLUMN LabNote TEXT");
  db.exec("UPDATE tblSetup SET LabNote = 'pilot ' || Version");
  const auto before = db.rows("SELECT Version, LabNote FROM tblSetup ORDER BY Version");
  testing_support::CommandRun run = admin("upgrade");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(db.rows("SELECT Version, LabNote FROM tblSetup ORDER BY Version"), before);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM tblSetup WHERE Language IS NULL").asInteger(),
            db.scalar("SELECT count(*) FROM tblSetup").asInteger());
  testing_support::CommandRun status = admin("status");
  EXPECT_EQ(status.status, 0) << status.output;
}

TEST_F(AdminUpgrade, AFileInUseByARunIsNotUpgraded) {
  if (server_)
    GTEST_SKIP() << "a server's runs hold their sessions, not the file";
  const auto declaredBefore = declared(db);
  {
    testing_support::ClaimHolder seat("p1", "A", "Booth 3");
    ASSERT_TRUE(seat.holds());
    testing_support::CommandRun refused = admin("upgrade");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(contains(refused.output, "Booth 3")) << refused.output;
    EXPECT_TRUE(contains(refused.output, "nothing was changed")) << refused.output;
    EXPECT_EQ(declared(db), declaredBefore);
  }
  testing_support::CommandRun after = admin("upgrade");
  EXPECT_EQ(after.status, 0) << after.output;
}

// After the upgrade a seat's login is given its version by ventora_assign, which records it;
// it still cannot write an assignment of its own, nor change one, and reads the new tables.
TEST_F(AdminUpgrade, OnAServerASeatAssignsThroughTheFunctionAlone) {
  if (!server_)
    GTEST_SKIP() << "a file has no logins (admin_upgrade.OnServer)";
  const std::string database = db.scalar("SELECT current_database()").asText();
  const std::string login = "seat_" + database;
  ASSERT_EQ(testing_support::ServerCluster().exec("postgres", "CREATE ROLE " + login +
                                                                  " LOGIN PASSWORD 'seat-pw' IN "
                                                                  "ROLE \"" +
                                                                  roles_.seat + "\""),
            "");
  testing_support::CommandRun upgraded = admin("upgrade");
  ASSERT_EQ(upgraded.status, 0) << upgraded.output;
  testing_support::PgSession seat(testing_support::ServerCluster().uri(database, login), "seat-pw");
  ASSERT_TRUE(seat.connected()) << seat.error();
  auto given = seat.run("SELECT given_version FROM ventora_assign('p7', 'A\nB', 'drawn', "
                        "'Booth 4', '', '2026-12-14', '09:00:00')");
  ASSERT_TRUE(given.ok) << given.message;
  EXPECT_TRUE(given.value == "A" || given.value == "B") << given.value;
  EXPECT_EQ(db.scalar("SELECT count(*) FROM datAssignments WHERE Subject = 'p7' AND Seat = "
                      "'Booth 4'")
                .asInteger(),
            1);
  struct Refused {
    const char *what;
    const char *sql;
  };
  for (const Refused &r :
       {Refused{"an assignment of its own",
                "INSERT INTO datAssignments (Subject, Version) VALUES ('p8', 'A')"},
        Refused{"a change of one", "UPDATE datAssignments SET Version = 'B'"},
        Refused{"a text", "INSERT INTO tblTexts (Language, Name, Text) VALUES ('de', 'x', 'y')"},
        Refused{"a session", "INSERT INTO tblSessions (Label) VALUES ('Evening')"}}) {
    SCOPED_TRACE(r.what);
    auto outcome = seat.run(r.sql);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.state, "42501") << outcome.message;
  }
  for (const char *table : {"tblTexts", "tblSessions", "datAssignments"}) {
    auto read = seat.run(std::string("SELECT count(*) FROM ") + table);
    EXPECT_TRUE(read.ok) << table << ": " << read.message;
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM datAssignments").asInteger(), 1);
}

// A server database from before each study had roles of its own, and before the new tables:
// its seats' logins are members of the shared ventora_seat. One upgrade adds the tables, gives
// the database its own roles with the new tables' rights, and its old seats assign through
// ventora_assign alone.
TEST_F(AdminUpgrade, OnAServerWithTheSharedRolesTheUpgradeGivesTheRolesToo) {
  if (!server_)
    GTEST_SKIP() << "a file has no roles (admin_upgrade.OnServer)";
  auto &cluster = testing_support::ServerCluster();
  TestDatabase older;
  {
    store::Key key(testing_support::Password);
    auto open = store::Database::Open(older.path(), key, store::Access::ReadWrite);
    ASSERT_TRUE(open.ok()) << open.error().message;
    testing_support::MakePreviousVersion(open.value(), true);
  }
  const std::string name = older.scalar("SELECT current_database()").asText();
  const std::string login = "oldseat_" + name;
  ASSERT_EQ(cluster.makeSharedRoleSeat(name, login, "seat-pw"), "");
  testing_support::CommandRun upgraded = adminOn("upgrade", "--server '" + older.path() + "'");
  ASSERT_EQ(upgraded.status, 0) << upgraded.output;
  EXPECT_TRUE(contains(upgraded.output, "datAssignments")) << upgraded.output;
  EXPECT_TRUE(contains(upgraded.output, ServerRoleNames(name).seat)) << upgraded.output;
  testing_support::PgSession seat(cluster.uri(name, login), "seat-pw");
  ASSERT_TRUE(seat.connected()) << seat.error();
  auto given = seat.run("SELECT given_version FROM ventora_assign('p7', 'B', 'fixed', 'Booth 4', "
                        "'', '2026-12-14', '09:00:00')");
  ASSERT_TRUE(given.ok) << given.message;
  EXPECT_EQ(given.value, "B");
  auto own = seat.run("INSERT INTO datAssignments (Subject, Version) VALUES ('p8', 'A')");
  EXPECT_FALSE(own.ok);
  EXPECT_EQ(own.state, "42501") << own.message;
  EXPECT_TRUE(seat.run("SELECT count(*) FROM tblTexts").ok);
  EXPECT_EQ(older.scalar("SELECT count(*) FROM datAssignments").asInteger(), 1);
  testing_support::CommandRun again = adminOn("upgrade", "--server '" + older.path() + "'");
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(contains(again.output, "nothing was changed")) << again.output;
}

} // namespace
