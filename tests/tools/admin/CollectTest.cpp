// ventora-admin collect and the tool on a server, run as processes: seat files merged into one
// database (a file or a server) once, however often the command runs.
#include "tests/support/PgCluster.h"
#include "database/Schema.h"
#include "database/Settings.h"
#include "platform/store/Store.h"

#include "tests/support/RunCommand.h"
#include "tests/tools/admin/PreviousSchema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char *Password = "collect-test-password";

testing_support::CommandRun admin(const std::string &settings, const std::string &arguments) {
  return testing_support::RunCommand(std::string("'") + ADMIN_PATH + "' --settings '" + settings +
                                     "' " + arguments + " 2>&1 </dev/null");
}

long long count(const std::string &where, const std::string &sql) {
  store::Key key(Password);
  auto db = store::Database::Open(where, key, store::Access::ReadOnly);
  if (!db.ok()) {
    ADD_FAILURE() << db.error().message;
    return -1;
  }
  auto rs = db->OpenRecordset(store::Source::query(sql), store::RecordsetType::Snapshot);
  if (!rs.ok()) {
    ADD_FAILURE() << sql << ": " << rs.error().message;
    return -1;
  }
  return rs->Field(rs->Columns().at(0))->asInteger();
}

class Collect : public testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ventora-collect-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    // Two seats: each played its own participant; both hold the same questionnaire answer
    // twice (one participant answered the same way twice), which must stay twice.
    for (const Seat &s : {Seat{"seat1.db", "p1", 3}, Seat{"seat2.db", "p2", 2}}) {
      makeSeat(s);
      seatFiles_ += " '" + seatPath(s.file) + "'";
    }
  }

  // One seat's file: its participants registered, each with events numbered from 1, and the same
  // questionnaire answer twice (one participant answered the same way twice), which must stay
  // twice.
  struct Seat {
    const char *file;
    const char *subject;
    int events;
    double age = 23;       // tells two people under one login apart
    const char *also = ""; // a second participant of the seat, with two events
    const char *seat = ""; // where the participants were given their version (else the file)
  };
  std::string seatPath(const char *file) const { return (folder_ / file).string(); }
  void makeSeat(const Seat &s) {
    const std::string path = seatPath(s.file);
    ASSERT_TRUE(CreateExperimentDatabase(path, Password, SampleKind::Main).ok());
    store::Key key(Password);
    auto db = store::Database::Open(path, key, store::Access::ReadWrite);
    ASSERT_TRUE(db.ok());
    auto participant = [&](const char *subject, int events) {
      ASSERT_TRUE(db->Execute("INSERT INTO datSubject (Subject, Version, Age) VALUES (?, 'A', ?)",
                              {store::Value(subject), store::Value(s.age)}));
      for (int e = 1; e <= events; ++e)
        ASSERT_TRUE(
            db->Execute("INSERT INTO datExperimentTrials (Subject, Version, EventID, "
                        "Trial, AmountInTank, eventType) VALUES (?, 'A', ?, ?, ?, ?)",
                        {store::Value(subject), store::Value(e), store::Value(e),
                         store::Value(s.age + 760.5 + e / 3.0), store::Value("Submit, \"ok\"")}));
      for (int twice = 0; twice < 2; ++twice)
        ASSERT_TRUE(db->Execute("INSERT INTO datQuestionnaire (Subject, Version, QuestionNumber, "
                                "QuestionAnswer) VALUES (?, 'A', 1, NULL)",
                                {store::Value(subject)}));
      ASSERT_TRUE(db->Execute("INSERT INTO datAssignments (Subject, Version, Assignment, Seat, "
                              "Session, Date, Time) VALUES (?, 'A', 'fixed', ?, 'Morning', "
                              "'2026-12-14', '09:00:00')",
                              {store::Value(subject), store::Value(*s.seat ? s.seat : s.file)}));
    };
    participant(s.subject, s.events);
    if (*s.also)
      participant(s.also, 2);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  void writeSettings(const std::string &database) {
    Settings s;
    s.DatabasePassword = Password;
    s.Database = database;
    ASSERT_TRUE(WriteSettings(settings(), s).ok());
  }
  std::string settings() const { return (folder_ / SettingsFileName).string(); }

  // Collects twice into the target; the second time adds nothing.
  void collectTwice(const std::string &target, const std::string &targetOption) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first collect" : "second collect");
      testing_support::CommandRun run = admin(settings(), "collect " + targetOption + seatFiles_);
      ASSERT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(count(target, "SELECT count(*) FROM datSubject"), 2);
      EXPECT_EQ(count(target, "SELECT count(*) FROM datExperimentTrials"), 5);
      EXPECT_EQ(count(target, "SELECT count(*) FROM datExperimentTrials WHERE Subject = 'p1' "
                              "AND EventID = 3 AND AmountInTank = 784.5"),
                1);
      EXPECT_EQ(count(target, "SELECT count(*) FROM datQuestionnaire"), 4);
      EXPECT_EQ(count(target, "SELECT count(*) FROM datAssignments"), 2);
      EXPECT_EQ(count(target, "SELECT count(*) FROM datAssignments WHERE Subject = 'p1' AND "
                              "Seat = 'seat1.db' AND Session = 'Morning' AND Assignment = 'fixed'"),
                1);
    }
  }

  fs::path folder_;
  std::string seatFiles_;
};

TEST_F(Collect, SeatFilesGoIntoOneFileOnce) {
  writeSettings("");
  const std::string target = (folder_ / "lab.db").string();
  ASSERT_TRUE(CreateExperimentDatabase(target, Password, SampleKind::Main).ok());
  collectTwice(target, "--db '" + target + "'");
  testing_support::CommandRun both =
      admin(settings(), "collect --db '" + target + "' --server postgresql:///x" + seatFiles_);
  EXPECT_EQ(both.status, 2) << both.output;
  testing_support::CommandRun none = admin(settings(), "collect" + seatFiles_);
  EXPECT_EQ(none.status, 2) << none.output;
  for (const char *withPassword : {"postgresql://seat:secret@lab/ventora",
                                   "postgresql:///ventora?host=/tmp&password=secret"}) {
    testing_support::CommandRun refused =
        admin(settings(), std::string("collect --server '") + withPassword + "'" + seatFiles_);
    EXPECT_EQ(refused.status, 2) << refused.output;
    EXPECT_EQ(refused.output.find("secret"), std::string::npos) << refused.output;
  }
}

// Each seat's database has its own key, in the settings of the seat's program folder, copied
// whole: each file opens with its folder's key, a file made with the tool's key still opens,
// and a file no key opens is refused naming every settings file tried.
TEST_F(Collect, EachSeatFileOpensWithTheKeyOfItsOwnProgramFolder) {
  writeSettings("");
  const std::string target = (folder_ / "lab.db").string();
  ASSERT_TRUE(CreateExperimentDatabase(target, Password, SampleKind::Main).ok());
  struct Booth {
    const char *name, *subject, *key, *settingsKey; // settingsKey "": no settings in the folder
  } booths[] = {{"booth01", "b1", "key-of-booth-01", "key-of-booth-01"},
                {"booth02", "b2", "key-of-booth-02", "key-of-booth-02"},
                {"booth03", "b3", Password, ""},
                {"booth04", "b4", "key-of-booth-04", "a-key-that-does-not-open-it"}};
  std::string files;
  for (const Booth &b : booths) {
    const fs::path program = folder_ / b.name;
    fs::create_directories(program / "data");
    const std::string file = (program / "data" / "Tarnwell.db").string();
    ASSERT_TRUE(CreateExperimentDatabase(file, b.key, SampleKind::Main).ok());
    store::Key key(b.key);
    auto db = store::Database::Open(file, key, store::Access::ReadWrite);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->Execute("INSERT INTO datSubject (Subject, Version, Age) VALUES (?, 'A', 30)",
                            {store::Value(b.subject)}));
    db->Close();
    if (*b.settingsKey) {
      Settings seat;
      seat.DatabasePassword = b.settingsKey;
      ASSERT_TRUE(WriteSettings((program / SettingsFileName).string(), seat).ok());
    }
    files += " '" + file + "'";
  }
  testing_support::CommandRun run = admin(settings(), "collect --db '" + target + "'" + files);
  EXPECT_EQ(run.status, 1) << run.output;
  for (const char *copied : {"b1", "b2", "b3"})
    EXPECT_EQ(count(target, std::string("SELECT count(*) FROM datSubject WHERE Subject = '") +
                                copied + "'"),
              1)
        << copied << "\n"
        << run.output;
  EXPECT_EQ(count(target, "SELECT count(*) FROM datSubject WHERE Subject = 'b4'"), 0);
  const std::string booth4 = (folder_ / "booth04").string();
  for (const std::string &part : {booth4 + "/data/Tarnwell.db: refused",
                                  "the key of " + booth4 + "/ventora.ini or " + settings()})
    EXPECT_NE(run.output.find(part), std::string::npos) << part << "\nin: " << run.output;
  EXPECT_EQ(run.output.find("key-of-booth"), std::string::npos) << run.output;
}

// Two people who used one login on two seats: the second is refused, naming both sources, and
// the rest of its file is copied; --login brings it in under a new login, once however often it
// runs. On a file and on a server alike.
TEST_F(Collect, ALoginUsedByTwoPeopleIsRefusedUntilCopiedUnderANewLogin) {
  makeSeat({"seat3.db", "p1", 2, /*age=*/31, /*also=*/"p3"});
  const std::string seat1 = seatPath("seat1.db"), seat3 = seatPath("seat3.db");
  struct Step {
    std::string arguments;
    int status;
    std::vector<std::string> said; // parts of the output
    long long registered, p1Events, p1bEvents, p3Events, p1Answers;
  };
  auto cluster =
      testing_support::PgCluster::Start(testing_support::PgCluster::Options{.password = Password});
  ASSERT_TRUE(cluster);
  const std::string server = cluster->uri(cluster->createDatabase());
  const std::string file = (folder_ / "lab.db").string();
  for (const std::string &target : {file, server}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(CreateExperimentDatabase(target, Password, SampleKind::Main).ok());
    writeSettings(target == server ? server : "");
    const std::string into =
        "collect " + std::string(target == server ? "--server '" : "--db '") + target + "' ";
    const std::string refused = "p1 (version A) was not copied";
    const Step steps[] = {
        {into + seatFiles_ + " '" + seat3 + "'",
         3,
         {seat3 + ": " + refused, "from " + seat1},
         3,
         3,
         0,
         2,
         2},
        // Refused again in a later collect: the other source is the target, with the seat and
        // the registration of the person it holds.
        {into + "'" + seat3 + "'", 3, {seat3 + ": " + refused, "from " + target}, 3, 3, 0, 2, 2},
        {into + "--login p1=p1b '" + seat3 + "'", 0, {}, 4, 3, 2, 2, 2},
        {into + "--login p1=p1b '" + seat3 + "'", 0, {"0 added"}, 4, 3, 2, 2, 2},
        // A new login the file holds already would make two of its people one.
        {into + "--login p1=P3 '" + seat3 + "'", 1, {"holds the login p3 already"}, 4, 3, 2, 2, 2},
        {into + "--login p9=p9b '" + seat3 + "'", 1, {"holds no login p9"}, 4, 3, 2, 2, 2},
        {into + "--login p1=p1b '" + seat1 + "' '" + seat3 + "'",
         2,
         {"one seat file"},
         4,
         3,
         2,
         2,
         2},
    };
    for (const Step &step : steps) {
      SCOPED_TRACE(step.arguments);
      testing_support::CommandRun run = admin(settings(), step.arguments);
      EXPECT_EQ(run.status, step.status) << run.output;
      for (const auto &part : step.said)
        EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
      auto events = [&](const char *login) {
        return count(target, std::string("SELECT count(*) FROM datExperimentTrials WHERE "
                                         "Subject = '") +
                                 login + "'");
      };
      EXPECT_EQ(count(target, "SELECT count(*) FROM datSubject"), step.registered);
      EXPECT_EQ(events("p1"), step.p1Events);
      EXPECT_EQ(events("p1b"), step.p1bEvents);
      EXPECT_EQ(events("p3"), step.p3Events);
      EXPECT_EQ(count(target, "SELECT count(*) FROM datQuestionnaire WHERE Subject = 'p1'"),
                step.p1Answers);
    }
    // Each person's assignment came with it, under its new login too, and only once.
    for (const auto &[login, seat] : {std::pair<const char *, const char *>{"p1", "seat1.db"},
                                      {"p1b", "seat3.db"},
                                      {"p3", "seat3.db"}}) {
      SCOPED_TRACE(login);
      EXPECT_EQ(count(target, std::string("SELECT count(*) FROM datAssignments WHERE Subject = '") +
                                  login + "'"),
                1);
      EXPECT_EQ(count(target, std::string("SELECT count(*) FROM datAssignments WHERE Subject = '") +
                                  login + "' AND Seat = '" + seat + "'"),
                1);
    }
  }
}

// Two files that agree on a login's registration and years but not on where it was given its
// version hold two people (a login is given its version once): the second is refused, whole,
// rather than leaving the login two assignments.
TEST_F(Collect, ALoginGivenItsVersionAtTwoSeatsIsTwoPeople) {
  makeSeat({"seat4.db", "p1", 3, /*age=*/23, /*also=*/"", /*seat=*/"Booth 9"});
  writeSettings("");
  const std::string target = (folder_ / "lab.db").string();
  ASSERT_TRUE(CreateExperimentDatabase(target, Password, SampleKind::Main).ok());
  testing_support::CommandRun run = admin(settings(), "collect --db '" + target + "'" + seatFiles_ +
                                                          " '" + seatPath("seat4.db") + "'");
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_NE(run.output.find("p1 (version A) was not copied"), std::string::npos) << run.output;
  EXPECT_EQ(count(target, "SELECT count(*) FROM datAssignments WHERE Subject = 'p1'"), 1);
  EXPECT_EQ(count(target, "SELECT count(*) FROM datAssignments WHERE Seat = 'Booth 9'"), 0);
  EXPECT_EQ(count(target, "SELECT count(*) FROM datExperimentTrials WHERE Subject = 'p1'"), 3);
}

// A database made before datAssignments, as the target or as a seat file: collect says to run
// upgrade instead of copying the participants without their assignments; once upgraded, both
// take part like new ones.
TEST_F(Collect, ADatabaseOfThePreviousVersionIsCollectedOnceUpgraded) {
  writeSettings("");
  const std::string target = (folder_ / "lab.db").string(), seat1 = seatPath("seat1.db");
  ASSERT_TRUE(CreateExperimentDatabase(target, Password, SampleKind::Main).ok());
  auto makeOlder = [](const std::string &path) {
    store::Key key(Password);
    auto db = store::Database::Open(path, key, store::Access::ReadWrite);
    ASSERT_TRUE(db.ok()) << db.error().message;
    testing_support::MakePreviousVersion(db.value(), false);
  };
  makeOlder(target);
  testing_support::CommandRun old = admin(settings(), "collect --db '" + target + "'" + seatFiles_);
  EXPECT_EQ(old.status, 1) << old.output;
  EXPECT_NE(old.output.find("ventora-admin upgrade --db " + target), std::string::npos)
      << old.output;
  EXPECT_EQ(count(target, "SELECT count(*) FROM datSubject"), 0);
  testing_support::CommandRun upgraded = admin(settings(), "upgrade --db '" + target + "'");
  ASSERT_EQ(upgraded.status, 0) << upgraded.output;

  makeOlder(seat1);
  testing_support::CommandRun refused =
      admin(settings(), "collect --db '" + target + "'" + seatFiles_);
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find(seat1 + ": refused"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("run ventora-admin upgrade --db on it first"), std::string::npos)
      << refused.output;
  EXPECT_EQ(count(target, "SELECT count(*) FROM datSubject WHERE Subject = 'p1'"), 0);
  // Upgraded, the seat file is declared as a new one is: collect takes it.
  testing_support::CommandRun seatUpgraded = admin(settings(), "upgrade --db '" + seat1 + "'");
  ASSERT_EQ(seatUpgraded.status, 0) << seatUpgraded.output;
  testing_support::CommandRun taken =
      admin(settings(), "collect --db '" + target + "'" + seatFiles_);
  EXPECT_EQ(taken.status, 0) << taken.output;
  EXPECT_EQ(count(target, "SELECT count(*) FROM datSubject"), 2);
  // The older seat recorded no assignment; the newer one's came along.
  EXPECT_EQ(count(target, "SELECT count(*) FROM datAssignments"), 1);
}

// Seat files that are not this program's, whole: each is refused with its name and the reason,
// nothing of it is copied, and the good file beside them still is. Each one tries what a file
// made on purpose could: SQL of its own that runs when its tables are read (a view under a
// table's name), when rows go in (a trigger), or when the file is checked or written (a default,
// a CHECK, an index on an expression); tables or columns the copy does not expect; a damaged
// page; a file of another program or password.
TEST_F(Collect, ASeatFileThatIsNotOursOrNotWholeIsRefusedAndNothingOfItCopied) {
  writeSettings("");
  const std::string target = (folder_ / "lab.db").string();
  ASSERT_TRUE(CreateExperimentDatabase(target, Password, SampleKind::Main).ok());
  const std::string answers =
      "CREATE TABLE datQuestionnaire (\n  ID INTEGER PRIMARY KEY,\n  Subject TEXT COLLATE "
      "NOCASE,\n  Version TEXT COLLATE NOCASE,\n  QuestionNumber INTEGER";
  struct Case {
    const char *file;
    std::string sql; // run on a good seat file of the participant "evil"; empty: see below
    std::string said;
  } cases[] = {
      {"view.db",
       "DROP TABLE datQuestionnaire; CREATE VIEW datQuestionnaire AS SELECT ID, Subject, Version, "
       "1 AS QuestionNumber, hex(randomblob(8)) AS QuestionAnswer FROM datSubject",
       "a view named datQuestionnaire"},
      {"trigger.db",
       "CREATE TRIGGER grow AFTER INSERT ON datSubject BEGIN INSERT INTO datQuestionnaire "
       "(Subject) VALUES ('planted'); END",
       "a trigger named grow"},
      {"table.db", "CREATE TABLE notes (x TEXT)", "a table notes that this program never makes"},
      {"column.db", "ALTER TABLE datSubject ADD COLUMN Note TEXT", "datSubject has a column Note"},
      {"missing.db", "DROP TABLE datQuestionnaire; " + answers + ")",
       "datQuestionnaire lacks the column QuestionAnswer"},
      {"default.db",
       "DROP TABLE datQuestionnaire; " + answers +
           ",\n  QuestionAnswer TEXT DEFAULT (hex(randomblob(8))))",
       "datQuestionnaire is not declared as this program declares it"},
      {"check.db",
       "DROP TABLE datQuestionnaire; " + answers +
           ",\n  QuestionAnswer TEXT CHECK (length(zeroblob(1000000000)) > 0))",
       "datQuestionnaire is not declared as this program declares it"},
      {"expression.db",
       "DROP INDEX datSubject_Version_Subject; CREATE INDEX datSubject_Version_Subject ON "
       "datSubject (Version, lower(Subject))",
       "datSubject_Version_Subject is not declared as this program declares it"},
      // A module's own code behind a table's name (FTS3, whose old versions had flaws that a
      // file could reach).
      {"virtual.db",
       "DROP TABLE datQuestionnaire; CREATE VIRTUAL TABLE datQuestionnaire USING fts3(Subject, "
       "Version, QuestionNumber, QuestionAnswer)",
       "datQuestionnaire is not declared as this program declares it"},
      {"damaged.db", "", "it is damaged"},
      {"password.db", "", "not a database that the key of "},
      {"text.db", "", "not a database that the key of "},
      // Named as a seat file, a device that never ends.
      {"device.db", "", "it is not a plain file"},
  };
  std::string files = " '" + seatPath("seat1.db") + "'";
  for (const Case &c : cases) {
    const std::string path = seatPath(c.file);
    files += " '" + path + "'";
    if (std::string(c.file) == "password.db") {
      ASSERT_TRUE(CreateExperimentDatabase(path, "another password", SampleKind::Main).ok());
      continue;
    }
    if (std::string(c.file) == "device.db") {
      fs::create_symlink("/dev/zero", path);
      continue;
    }
    if (std::string(c.file) == "text.db") {
      std::ofstream(path) << "Subject,Version\nevil,A\n";
      continue;
    }
    makeSeat({c.file, "evil", 3});
    if (c.sql.empty()) {
      // A page in the middle of the file, overwritten: every page of a new file is in use.
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(std::streamoff(fs::file_size(path) / 2));
      f << std::string(64, '\xff');
      continue;
    }
    store::Key key(Password);
    auto db = store::Database::Open(path, key, store::Access::ReadWrite);
    ASSERT_TRUE(db.ok()) << db.error().message;
    ASSERT_TRUE(db->Execute(c.sql).ok()) << c.file;
  }
  testing_support::CommandRun run = admin(settings(), "collect --db '" + target + "'" + files);
  EXPECT_EQ(run.status, 1) << run.output;
  for (const Case &c : cases) {
    const std::string refused = seatPath(c.file) + ": refused, ";
    const auto at = run.output.find(refused);
    ASSERT_NE(at, std::string::npos) << c.file << "\n" << run.output;
    const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
    EXPECT_NE(line.find(c.said), std::string::npos) << line;
    EXPECT_NE(line.find("nothing of this file was copied"), std::string::npos) << line;
  }
  EXPECT_EQ(count(target, "SELECT count(*) FROM datSubject WHERE Subject = 'p1'"), 1);
  EXPECT_EQ(count(target, "SELECT count(*) FROM datExperimentTrials WHERE Subject = 'p1'"), 3);
  for (const char *table : {"datSubject", "datExperimentTrials", "datQuestionnaire"})
    EXPECT_EQ(count(target, std::string("SELECT count(*) FROM ") + table +
                                " WHERE Subject IN ('evil', 'planted')"),
              0)
        << table;
}

// A good seat file is read and left exactly as it was: a read-only one gains no -wal or -shm
// beside it, and the rows a seat still at work has committed only to its -wal are copied, its
// file and log unchanged.
TEST_F(Collect, AGoodSeatFileIsCopiedAndLeftAsItWas) {
  writeSettings("");
  const std::string target = (folder_ / "lab.db").string();
  ASSERT_TRUE(CreateExperimentDatabase(target, Password, SampleKind::Main).ok());
  const std::string seat1 = seatPath("seat1.db"), seat2 = seatPath("seat2.db");
  fs::permissions(seat1, fs::perms::owner_read | fs::perms::group_read);
  // A seat at work: its newest participant is in the log only while its connection stays open.
  store::Key key(Password);
  auto running = store::Database::Open(seat2, key, store::Access::ReadWrite);
  ASSERT_TRUE(running.ok());
  ASSERT_TRUE(running->Execute("INSERT INTO datSubject (Subject, Version) VALUES ('late', 'A')"));
  ASSERT_GT(fs::file_size(seat2 + "-wal"), 0u);
  auto bytes = [](const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Kept {
    std::string path, bytes;
    fs::file_time_type changed;
  };
  std::vector<Kept> kept;
  for (const std::string &path : {seat1, seat2, seat2 + "-wal"})
    kept.push_back({path, bytes(path), fs::last_write_time(path)});

  testing_support::CommandRun run = admin(settings(), "collect --db '" + target + "'" + seatFiles_);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(count(target, "SELECT count(*) FROM datSubject"), 3);
  EXPECT_EQ(count(target, "SELECT count(*) FROM datSubject WHERE Subject = 'late'"), 1);
  for (const Kept &k : kept) {
    EXPECT_TRUE(bytes(k.path) == k.bytes) << k.path;
    EXPECT_EQ(fs::last_write_time(k.path), k.changed) << k.path;
  }
  for (const char *companion : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(fs::exists(seat1 + companion)) << companion;
  running->Close();
  fs::permissions(seat1, fs::perms::owner_write, fs::perm_options::add);
}

// A researcher who owns the database but not its schema public, where everyone may still create
// (a server first made before PostgreSQL 15): init cannot take that away, and fails naming what
// is still allowed and the statement for the schema's owner, keeping the experimenter it made.
TEST_F(Collect, InitOnAServerFailsWhileEveryoneMayStillCreateInSchemaPublic) {
  testing_support::PgCluster::Options options;
  options.password = Password;
  auto cluster = testing_support::PgCluster::Start(options);
  ASSERT_TRUE(cluster);
  ASSERT_EQ(cluster->exec("postgres", std::string("CREATE ROLE researcher LOGIN CREATEROLE "
                                                  "PASSWORD '") +
                                          Password + "'"),
            "");
  ASSERT_EQ(cluster->exec("postgres", "CREATE DATABASE study OWNER researcher"), "");
  ASSERT_EQ(cluster->exec("study", "ALTER SCHEMA public OWNER TO " + cluster->superuser() +
                                       "; GRANT CREATE ON SCHEMA public TO PUBLIC"),
            "");
  const std::string server = cluster->uri("study", "researcher");
  writeSettings(server);
  testing_support::CommandRun init = admin(settings(), "init --server '" + server + "'");
  EXPECT_EQ(init.status, 1) << init.output;
  for (const char *part : {"PUBLIC may create objects in schema public",
                           "ventora_seat_study may create objects in schema public",
                           "REVOKE CREATE ON SCHEMA public FROM PUBLIC, \"ventora_seat_study\";"})
    EXPECT_NE(init.output.find(part), std::string::npos) << part << "\nin: " << init.output;
  EXPECT_TRUE(fs::exists(folder_ / "server.experimenter-password"));
  EXPECT_EQ(count(server, "SELECT count(*) FROM tblPasswords"), 1);
}

// A lab that moves to a server: init makes the schema and the roles, collect brings the files'
// history, and the other subcommands work on the server in place of a file.
TEST_F(Collect, InitOnAServerThenCollectThenQuery) {
  testing_support::PgCluster::Options options;
  options.password = Password;
  auto cluster = testing_support::PgCluster::Start(options);
  ASSERT_TRUE(cluster);
  const std::string server = cluster->uri(cluster->createDatabase());
  writeSettings(server);
  testing_support::CommandRun init = admin(settings(), "init --server '" + server + "'");
  ASSERT_EQ(init.status, 0) << init.output;
  EXPECT_TRUE(fs::exists(folder_ / "server.experimenter-password"));
  // The roles are the database's own, and init names them.
  EXPECT_EQ(count(server, "SELECT count(*) FROM pg_roles WHERE rolname IN ('ventora_seat_lab1', "
                          "'ventora_admin_lab1')"),
            2);
  EXPECT_NE(init.output.find("ventora_seat_lab1"), std::string::npos) << init.output;
  testing_support::CommandRun again = admin(settings(), "init --server '" + server + "'");
  EXPECT_EQ(again.status, 1) << "a second init leaves the database as it is: " << again.output;

  collectTwice(server, "--server '" + server + "'");

  testing_support::CommandRun query =
      admin(settings(), "query --server '" + server +
                            "' \"select Subject, EventID from datExperimentTrials where "
                            "Subject = 'p2' order by EventID\"");
  EXPECT_EQ(query.status, 0) << query.output;
  EXPECT_EQ(query.output, "Subject,EventID\np2,1\np2,2\n");
  for (const char *command : {"check", "status", "payments"}) {
    testing_support::CommandRun run =
        admin(settings(), std::string(command) + " --server '" + server + "'");
    EXPECT_EQ(run.status, 0) << command << ": " << run.output;
  }
  testing_support::CommandRun write =
      admin(settings(), "query --server '" + server + "' \"delete from datSubject\"");
  EXPECT_NE(write.status, 0) << write.output;
  const std::string exportFolder = (folder_ / "export").string();
  fs::create_directories(exportFolder);
  testing_support::CommandRun exported =
      admin(settings(), "export --server '" + server + "' '" + exportFolder + "'");
  EXPECT_EQ(exported.status, 0) << exported.output;
  std::ifstream csv(exportFolder + "/datExperimentTrials.csv");
  std::string header;
  ASSERT_TRUE(std::getline(csv, header));
  EXPECT_EQ(header.rfind("ID,Subject,Version,eventType,EventID", 0), 0u) << header;

  // A pilot of the server's configuration, and a picture of the runs it holds.
  testing_support::CommandRun pilot =
      admin(settings(), "simulate A --decisions 6.88,1.30 --server '" + server + "'");
  EXPECT_EQ(pilot.status, 0) << pilot.output;
  EXPECT_NE(pilot.output.find("earnings"), std::string::npos) << pilot.output;
  const std::string picture = (folder_ / "p2.png").string();
  testing_support::CommandRun plot =
      admin(settings(), "plot --login p2 --server '" + server + "' '" + picture + "'");
  EXPECT_EQ(plot.status, 0) << plot.output;
  EXPECT_TRUE(fs::exists(picture));
}

} // namespace
