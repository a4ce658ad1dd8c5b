// The key of each database file: init gives a new file one of its own without ever replacing a
// key in the settings, and rekey changes it all or nothing, whatever point the tool is killed at
// and whoever holds the file.
#include "database/LoginClaim.h"
#include "database/Schema.h"
#include "database/Settings.h"
#include "database/modDatabase.h"
#include "platform/store/Store.h"
#include "tests/support/ClaimHolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A key such as every install shared before each database had its own: short, with the
// punctuation that key had, and named only in the settings file.
constexpr const char *OldFixedKey = "0ld_~Sh4red~_k";

using Rows = std::vector<std::vector<std::string>>;

struct ToolRun {
  int code = -1;        // exit status; -1 when killed
  bool killed = false;  // ended by SIGKILL
  std::string out, err; // what it printed
};

class Keys : public testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ventora-keys-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string at(const std::string &name) const { return (folder_ / name).string(); }

  static std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs ventora-admin in the folder, with standard input empty and `killAt` (if any) as the
  // point where it kills itself.
  ToolRun admin(const std::vector<std::string> &args, const std::string &killAt = "") {
    const std::string out = at("stdout"), err = at("stderr");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(folder_.c_str()) != 0)
        ::_exit(126);
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (killAt.empty())
        ::unsetenv("VENTORA_REKEY_KILL_AT");
      else
        ::setenv("VENTORA_REKEY_KILL_AT", killAt.c_str(), 1);
      std::vector<char *> argv{const_cast<char *>(ADMIN_PATH)};
      for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(ADMIN_PATH, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ToolRun r;
    r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read(out);
    r.err = read(err);
    return r;
  }

  Settings settingsOf(const std::string &path) {
    auto s = ReadSettings(path);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message);
    return s.ok() ? *s : Settings{};
  }

  // The rows that must come through a change of key, read with `key`; nullopt when it does not
  // open the file.
  static std::optional<Rows> rowsOf(const std::string &path, const store::Key &key) {
    auto db = store::Database::Open(path, key, store::Access::ReadOnly);
    if (!db)
      return std::nullopt;
    Rows out;
    for (const char *sql :
         {"select * from tblPasswords", "select * from tblSetup", "select * from kept order by n",
          "select type, name, sql from sqlite_master order by name"}) {
      auto rs = db->OpenRecordset(store::Source::query(sql), store::RecordsetType::Snapshot);
      if (!rs) {
        ADD_FAILURE() << sql << ": " << rs.error().message;
        return std::nullopt;
      }
      const auto cols = rs->Columns();
      for (; !rs->Eof(); rs->MoveNext()) {
        std::vector<std::string> row{sql};
        for (const auto &c : cols) {
          auto v = rs->Field(c);
          row.push_back(v.ok() && !v->isNull() ? v->asText() : "<null>");
        }
        out.push_back(row);
      }
    }
    return out;
  }

  // A database under `password` named by the settings file `settingsName`, with rows of its
  // own beyond the sample's (enough for several pages).
  std::string makeDatabase(const std::string &name, const std::string &password,
                           const std::string &settingsName) {
    const std::string path = at(name);
    auto made = CreateExperimentDatabase(path, password, SampleKind::Main);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message);
    store::Key key(password);
    auto db = store::Database::Open(path, key, store::Access::ReadWrite);
    EXPECT_TRUE(db.ok());
    if (db) {
      EXPECT_TRUE(db->Execute("create table kept (n integer primary key, t text)").ok());
      for (int i = 0; i < 300; ++i)
        EXPECT_TRUE(db->Execute("insert into kept (t) values (?)",
                                {store::Value("row " + std::to_string(i) + std::string(60, 'x'))})
                        .ok());
      db->Close();
    }
    Settings s;
    s.Calculator = "galculator";
    s.DatabasePassword = password;
    EXPECT_TRUE(WriteSettings(at(settingsName), s).ok());
    return path;
  }

  static bool opens(const std::string &path, const std::string &password) {
    store::Key key(password);
    auto db = store::Database::Open(path, key, store::Access::ReadOnly);
    return db.ok() && db->OpenRecordset(store::Source::query("select * from tblSetup"),
                                        store::RecordsetType::Snapshot)
                          .ok();
  }

  static bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
  }

  fs::path folder_;
};

bool isHexKey(const std::string &key) {
  return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// What init does with the settings file it is given, from none at all to one that holds a key.
TEST_F(Keys, InitGivesANewFileItsOwnKeyAndNeverReplacesOne) {
  struct Case {
    const char *name;
    std::optional<std::string> settings; // the file before init; nullopt: none
    bool created;
    const char *says; // created: the calculator kept from the file before; else why not
  } cases[] = {
      {"no settings file", std::nullopt, true, "galculator"},
      {"the repository's settings, without a key", "# comment\nCalculator = xcalc\n", true,
       "xcalc"},
      {"a key already there", std::string("DatabasePassword = ") + OldFixedKey + "\n", false,
       "holds the key (DatabasePassword) of a database already"},
      {"a change of key under way",
       "DatabasePassword = new-one\nPreviousDatabasePassword = old-one\n", false,
       "holds the key (DatabasePassword) of a database already"},
      // The password there is the server login's, which a file's key must not take the place of.
      {"a server's settings without a password", "Database = postgresql://lab/ventora\n", false,
       "names a server (Database)"},
  };
  std::vector<std::string> keys;
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string settings = at("s" + std::to_string(++n) + ".ini");
    const std::string db = "d" + std::to_string(n) + ".db";
    if (c.settings)
      std::ofstream(settings) << *c.settings;
    const std::string before = read(settings);
    ToolRun r = admin({"--settings", settings, "init", db});
    if (!c.created) {
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(contains(r.err, c.says)) << r.err;
      EXPECT_TRUE(contains(r.err, "--settings FILE")) << r.err;
      EXPECT_EQ(read(settings), before);
      EXPECT_FALSE(fs::exists(at(db)));
      EXPECT_FALSE(fs::exists(at(db + ".experimenter-password")));
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "its key is in " + settings)) << r.out;
    const Settings s = settingsOf(settings);
    EXPECT_TRUE(isHexKey(s.DatabasePassword)) << s.DatabasePassword;
    EXPECT_EQ(s.Calculator, c.says);
    EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(settings + ".new"));
    EXPECT_TRUE(opens(at(db), s.DatabasePassword));
    EXPECT_FALSE(opens(at(db), OldFixedKey));
    keys.push_back(s.DatabasePassword);
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);
}

// An install from before each database had its own key: the settings name the old fixed key,
// the file opens with it, and rekey moves it to a key of its own with every row.
TEST_F(Keys, AnOldInstallKeepsWorkingAndRekeyMovesItToAKeyOfItsOwn) {
  const std::string db = makeDatabase("Tarnwell.db", OldFixedKey, "ventora.ini");
  // As such files were made: readable by everyone.
  fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read);
  const auto before = rowsOf(db, store::Key(OldFixedKey));
  ASSERT_TRUE(before);
  ToolRun query =
      admin({"--settings", "ventora.ini", "query", "--db", db, "select count(*) as n from kept"});
  EXPECT_EQ(query.code, 0) << query.err;
  EXPECT_EQ(query.out, "n\n300\n");

  ToolRun r = admin({"--settings", "ventora.ini", "rekey", "--db", db});
  ASSERT_EQ(r.code, 0) << r.err;
  const Settings s = settingsOf(at("ventora.ini"));
  EXPECT_TRUE(isHexKey(s.DatabasePassword));
  EXPECT_EQ(s.PreviousDatabasePassword, "");
  EXPECT_EQ(rowsOf(db, store::Key(s.DatabasePassword)), before);
  EXPECT_FALSE(rowsOf(db, store::Key(OldFixedKey))) << "the old key still opens the file";
  // The other users lose the file they could read; the group keeps what it had.
  EXPECT_EQ(fs::status(db).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  for (const char *leftover : {".rekey", ".rekey-wal", ".rekey-journal", "-journal"})
    EXPECT_FALSE(fs::exists(db + leftover)) << leftover;
  // The file is in WAL mode again, as every experiment database is: a write goes to its log.
  store::Key key(s.DatabasePassword);
  auto open = store::Database::Open(db, key, store::Access::ReadWrite);
  ASSERT_TRUE(open.ok());
  ASSERT_TRUE(open->Execute("insert into kept (t) values ('after')").ok());
  EXPECT_GT(fs::file_size(db + "-wal"), 0u);
  open->Close();
  // And the tool goes on working with the settings as rekey left them.
  EXPECT_EQ(admin({"--settings", "ventora.ini", "check", "--db", db}).code, 0);
}

// Killed at every point of a change of key, the tool leaves a file that opens with what the
// settings say, holding every row; run again, it finishes with one key in the settings.
TEST_F(Keys, RekeyKilledAtAnyPointLeavesAFileThatOpensAndARerunFinishes) {
  for (const char *point : {"locked", "copied", "settings", "renaming", "replaced"}) {
    SCOPED_TRACE(point);
    const std::string name = std::string(point) + ".db";
    const std::string settings = std::string(point) + ".ini";
    const std::string db = makeDatabase(name, "first-key", settings);
    const auto before = rowsOf(db, store::Key("first-key"));
    ASSERT_TRUE(before);

    ToolRun killed = admin({"--settings", settings, "rekey", "--db", db}, point);
    ASSERT_TRUE(killed.killed) << "exit " << killed.code << ": " << killed.err;
    const Settings after = settingsOf(at(settings));
    // What a program starting now opens the file with.
    EXPECT_EQ(rowsOf(db, store::Key(after.DatabasePassword, after.PreviousDatabasePassword)),
              before);

    ToolRun rerun = admin({"--settings", settings, "rekey", "--db", db});
    ASSERT_EQ(rerun.code, 0) << rerun.err;
    const Settings done = settingsOf(at(settings));
    EXPECT_EQ(done.PreviousDatabasePassword, "");
    EXPECT_NE(done.DatabasePassword, "first-key");
    EXPECT_EQ(rowsOf(db, store::Key(done.DatabasePassword)), before);
    EXPECT_FALSE(fs::exists(db + ".rekey"));
  }
}

// While the settings hold both keys, a program opens the file whichever of the two it has, and
// the key that opened it serves every later open of the run.
TEST_F(Keys, ThePreviousKeyOpensTheFileOnlyWhenThePasswordDoesNot) {
  const std::string db = makeDatabase("Tarnwell.db", "old-key", "ventora.ini");
  const auto before = rowsOf(db, store::Key("old-key"));
  store::Key both("new-key", "old-key");
  EXPECT_EQ(rowsOf(db, both), before);
  EXPECT_EQ(rowsOf(db, both), before);
  auto wrong = store::Database::Open(db, store::Key("new-key", "other"), store::Access::ReadOnly);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().number, store::errors::WrongKey);
}

// A seat's run holds the file: rekey waits (up to --wait) and then stops, naming what holds it,
// with the file and the settings as they were; once the holder has gone it goes through.
TEST_F(Keys, RekeyNeverChangesTheKeyUnderARun) {
  const std::string db = makeDatabase("Tarnwell.db", "seat-key", "ventora.ini");
  const std::string settingsBefore = read(at("ventora.ini"));
  const auto before = rowsOf(db, store::Key("seat-key"));
  auto unchanged = [&] {
    EXPECT_EQ(read(at("ventora.ini")), settingsBefore);
    EXPECT_EQ(rowsOf(db, store::Key("seat-key")), before);
    EXPECT_FALSE(fs::exists(db + ".rekey"));
  };
  {
    // A run that holds a login's claim.
    ConfigureDatabase(db, "seat-key");
    testing_support::ClaimHolder seat("p1", "A", "Booth 3");
    ASSERT_TRUE(seat.holds());
    ToolRun r = admin({"--settings", "ventora.ini", "rekey", "--db", db, "--wait", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "Booth 3")) << r.err;
    EXPECT_TRUE(contains(r.err, "key was left as it was")) << r.err;
    unchanged();
  }
  {
    // A program with the file open (a reader, or a run between its claims).
    store::Key key("seat-key");
    auto open = store::Database::Open(db, key, store::Access::ReadWrite);
    ASSERT_TRUE(open.ok());
    ToolRun r = admin({"--settings", "ventora.ini", "rekey", "--db", db, "--wait", "0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "is open in another program")) << r.err;
    unchanged();
    EXPECT_EQ(open->OpenRecordset(store::Source::query("select count(*) from kept"),
                                  store::RecordsetType::Snapshot)
                  .ok(),
              true)
        << "the open connection no longer reads";
    // Closed while rekey waits: the change goes through.
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      open->Close();
    });
    ToolRun waited = admin({"--settings", "ventora.ini", "rekey", "--db", db, "--wait", "60"});
    closer.join();
    EXPECT_EQ(waited.code, 0) << waited.err;
  }
  const Settings s = settingsOf(at("ventora.ini"));
  EXPECT_EQ(rowsOf(db, store::Key(s.DatabasePassword)), before);
}

} // namespace
