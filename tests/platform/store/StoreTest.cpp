// Tests of the database store: keying, error numbers, snapshots, dynasets and locking.
#include "platform/store/Store.h"
#include "platform/store/WalSync.h"

#include "tests/support/Locales.h"
#include "platform/support/Number.h"

#include <sqlcipher/sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace store;

namespace {

const char *const Schema = R"(
  CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    version TEXT NOT NULL,
    score REAL,
    count INTEGER DEFAULT 7,
    note TEXT DEFAULT 'none');
  INSERT INTO runs (id, version, score, count, note) VALUES (1, 'alpha', 2.5, 3, NULL);
  INSERT INTO runs (id, version, score, count, note) VALUES (2, 'O''Brien', 3.0, 4, 'irish');
  INSERT INTO runs (id, version, score, count, note) VALUES (3, 'gamma', NULL, 5, 'last');
)";

std::string sqlQuote(const std::string &s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The C API on its own, keyed with the passphrase so that SQLCipher derives the key itself.
struct BareDb {
  sqlite3 *db = nullptr;
  BareDb(const std::string &path, const std::string *passphrase, bool create) {
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, flags, nullptr), SQLITE_OK);
    if (passphrase)
      exec("PRAGMA key = " + sqlQuote(*passphrase));
  }
  ~BareDb() { sqlite3_close(db); }
  int exec(const std::string &sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // The first column of the first row as an integer, or -1 when the query fails.
  long long scalar(const std::string &sql) {
    sqlite3_stmt *s = nullptr;
    long long out = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      out = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return out;
  }
};

class StoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "storetest.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // A new file holding the table "runs" with its three rows.
  std::string makeDb(const std::string &name = "data.db") {
    std::string p = path(name);
    auto db = Database::Create(p, key_);
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().message);
    if (db.ok()) {
      auto st = db->Execute(Schema);
      EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message);
    }
    return p;
  }

  Database open(const std::string &p, Access access = Access::ReadWrite) {
    auto db = Database::Open(p, key_, access);
    if (!db.ok())
      throw std::runtime_error("cannot open " + p + ": " + db.error().message);
    return std::move(db.value());
  }

  // The rows that a new connection sees for a query.
  int countFresh(const std::string &p, const std::string &sql, std::vector<Value> params = {}) {
    Database db = open(p);
    auto rs = db.OpenRecordset(Source::query(sql, std::move(params)), RecordsetType::Snapshot);
    EXPECT_TRUE(rs.ok()) << (rs.ok() ? "" : rs.error().message);
    return rs.ok() ? rs->RecordCount() : -1;
  }

  void writeFile(const std::string &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }

  Key key_{"correct horse"};
  std::string dir_;
};

template <typename T> int errorNumber(const Result<T> &r) {
  return r.ok() ? 0 : r.error().number;
}

// ThreadSanitizer cannot follow a child made by fork in a process with threads: it stops
// checking there, and a thread the child starts ends the child ("starting new threads after
// multi-threaded fork is not supported"; with die_after_fork=0, "dup thread with used id": the
// child's new thread gets the id of a parent thread it never had). The tests whose child starts
// a syncer thread of its own therefore run in the other builds only.
#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool ThreadSanitizerBuild = true;
#else
constexpr bool ThreadSanitizerBuild = false;
#endif
#else
constexpr bool ThreadSanitizerBuild = false;
#endif

// ---------------------------------------------------------------------------------------------
// Opening and keying

TEST_F(StoreTest, OpenReportsEachKindOfFailure) {
  struct Case {
    const char *what;
    std::function<std::string()> makeFile;
    std::string password;
    int number;
  };
  std::mt19937 random(42);
  std::string noise(8192, '\0');
  for (char &c : noise)
    c = char(random());
  const Case cases[] = {
      {"missing file", [&] { return path("absent.db"); }, "correct horse", errors::FileNotFound},
      {"wrong password", [&] { return makeDb("a.db"); }, "wrong horse", errors::WrongKey},
      // Random bytes cannot be told from a file under another key.
      {"random bytes",
       [&] {
         writeFile(path("noise.db"), noise);
         return path("noise.db");
       },
       "correct horse", errors::WrongKey},
      {"empty file",
       [&] {
         writeFile(path("empty.db"), "");
         return path("empty.db");
       },
       "correct horse", errors::NotADatabase},
      {"too short for a salt",
       [&] {
         writeFile(path("short.db"), "abc");
         return path("short.db");
       },
       "correct horse", errors::NotADatabase},
      {"unencrypted SQLite file",
       [&] {
         BareDb plain(path("plain.db"), nullptr, true);
         plain.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);");
         return path("plain.db");
       },
       "correct horse", errors::NotADatabase},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = c.makeFile();
    for (Access access : {Access::ReadWrite, Access::ReadOnly}) {
      auto db = Database::Open(p, Key(c.password), access);
      ASSERT_FALSE(db.ok());
      EXPECT_EQ(db.error().number, c.number) << db.error().message;
      EXPECT_FALSE(db.error().message.empty());
    }
  }
  auto missing = Database::Open(path("absent.db"), key_, Access::ReadWrite);
  EXPECT_NE(missing.error().message.find(path("absent.db")), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path("absent.db"))) << "Open must never create a file";
}

TEST_F(StoreTest, CreateRefusesAnExistingFileAndLeavesItAlone) {
  std::string p = makeDb();
  auto again = Database::Create(p, Key("another"));
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs"), 3);

  auto noFolder = Database::Create(path("no/such/folder.db"), key_);
  EXPECT_EQ(errorNumber(noFolder), errors::FileNotFound);
}

TEST_F(StoreTest, RawKeyAndPassphraseOpenTheSameFiles) {
  const std::string password = "pa'ss word";
  // Files keyed with the passphrase by SQLCipher, each with its own salt, open through the
  // derived raw key...
  for (const char *name : {"bare.db", "bare2.db"}) {
    BareDb bare(path(name), &password, true);
    ASSERT_EQ(bare.exec("CREATE TABLE t(x); INSERT INTO t VALUES (41), (42);"), SQLITE_OK);
  }
  Key key(password);
  {
    auto db = Database::Open(path("bare.db"), key, Access::ReadWrite);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto rs = db->OpenRecordset(Source::table("t"), RecordsetType::Snapshot);
    ASSERT_TRUE(rs.ok());
    EXPECT_EQ(rs->RecordCount(), 2);
  }
  // ...and a file made by Create opens with the passphrase.
  {
    auto db = Database::Create(path("made.db"), key);
    ASSERT_TRUE(db.ok()) << db.error().message;
    ASSERT_TRUE(db->Execute("CREATE TABLE t(x); INSERT INTO t VALUES (1);").ok());
  }
  {
    BareDb bare(path("made.db"), &password, false);
    EXPECT_EQ(bare.scalar("SELECT count(*) FROM t"), 1);
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(bare.db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), "wal");
    sqlite3_finalize(s);
  }
  // One Key serves files with different salts, in any order, more than once.
  for (const char *name : {"bare.db", "made.db", "bare2.db", "bare.db", "made.db", "bare2.db"}) {
    SCOPED_TRACE(name);
    auto db = Database::Open(path(name), key, Access::ReadOnly);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto rs = db->OpenRecordset(Source::table("t"), RecordsetType::Snapshot);
    EXPECT_TRUE(rs.ok());
  }
  // A wrong password tried first does not spoil the file for the right one.
  EXPECT_EQ(errorNumber(Database::Open(path("made.db"), Key("nope"), Access::ReadWrite)),
            errors::WrongKey);
  EXPECT_TRUE(Database::Open(path("made.db"), key, Access::ReadWrite).ok());
}

// ---------------------------------------------------------------------------------------------
// Snapshots

TEST_F(StoreTest, SnapshotNavigation) {
  Database db = open(makeDb());
  auto rs =
      db.OpenRecordset(Source::query("SELECT * FROM runs ORDER BY id"), RecordsetType::Snapshot);
  ASSERT_TRUE(rs.ok());
  EXPECT_EQ(rs->RecordCount(), 3);
  std::vector<std::string> seen;
  for (; !rs->Eof(); rs->MoveNext())
    seen.push_back(rs->Field("version")->asText());
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "O'Brien", "gamma"}));
  EXPECT_EQ(errorNumber(rs->Field("version")), errors::NoCurrentRecord);
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  rs->MoveLast();
  EXPECT_EQ(rs->Field("version")->asText(), "gamma");
  rs->MoveFirst();
  EXPECT_EQ(rs->Field("version")->asText(), "alpha");
  EXPECT_EQ(rs->Columns(), (std::vector<std::string>{"id", "version", "score", "count", "note"}));

  auto empty =
      db.OpenRecordset(Source::query("SELECT * FROM runs WHERE id > 99"), RecordsetType::Snapshot);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Eof());
  EXPECT_EQ(empty->RecordCount(), 0);
  empty->MoveLast();
  EXPECT_TRUE(empty->Eof());
  EXPECT_EQ(errorNumber(empty->Field("version")), errors::NoCurrentRecord);
  EXPECT_EQ(errorNumber(empty->Field("nope")), errors::NoSuchColumn);
}

TEST_F(StoreTest, SnapshotFieldsKeepTheirTypes) {
  Database db = open(makeDb());
  ASSERT_TRUE(
      db.Execute("INSERT INTO runs (id, version, score, count, note) VALUES (?, ?, ?, ?, ?)",
                 {Value(4), Value("delta"), Value(1e300), Value(std::int64_t(1) << 40), Value()})
          .ok());
  auto rs = db.OpenRecordset(Source::table("runs"), RecordsetType::Snapshot);
  ASSERT_TRUE(rs.ok());
  // Rows by id: 1 alpha 2.5 3 NULL; 2 O'Brien 3.0 4 irish; 4 delta 1e300 2^40 NULL.
  struct Case {
    int row;
    const char *column; // spelled as a caller might
    Value expected;
  };
  const Case cases[] = {
      {0, "id", Value(1)},
      {0, "VERSION", Value("alpha")},
      {0, "Score", Value(2.5)},
      {0, "count", Value(3)},
      {0, "note", Value()},
      {1, "score", Value(3.0)}, // a whole number in a REAL column stays real
      {1, "version", Value("O'Brien")},
      {2, "score", Value()},
      {3, "score", Value(1e300)},
      {3, "count", Value(std::int64_t(1) << 40)},
      {3, "note", Value()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " " + c.column);
    rs->MoveFirst();
    for (int i = 0; i < c.row; ++i)
      rs->MoveNext();
    auto v = rs->Field(c.column);
    ASSERT_TRUE(v.ok()) << v.error().message;
    EXPECT_EQ(*v, c.expected) << v->asText();
  }
  EXPECT_EQ(errorNumber(rs->Field("scores")), errors::NoSuchColumn);
}

TEST_F(StoreTest, SnapshotNeedsNoConnectionAndRefusesWrites) {
  std::string p = makeDb();
  Database db = open(p);
  auto rs = db.OpenRecordset(Source::table("runs"), RecordsetType::Snapshot);
  ASSERT_TRUE(rs.ok());
  db.Close();
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(rs->Field("version")->asText(), "alpha");
  EXPECT_EQ(errorNumber(rs->AddNew()), errors::ReadOnly);
  EXPECT_EQ(errorNumber(rs->Edit()), errors::ReadOnly);
  EXPECT_EQ(errorNumber(rs->SetField("version", "x")), errors::ReadOnly);
  EXPECT_EQ(errorNumber(rs->Update()), errors::ReadOnly);
}

TEST_F(StoreTest, ParametersAreBoundNotSpliced) {
  Database db = open(makeDb());
  struct Case {
    const char *sql;
    std::vector<Value> params;
    int rows;
  };
  const Case cases[] = {
      {"SELECT * FROM runs WHERE version = ?", {"O'Brien"}, 1},
      {"SELECT * FROM runs WHERE version = ?", {"x' OR '1'='1"}, 0},
      {"SELECT * FROM runs WHERE score = ? AND count = ?", {2.5, 3}, 1},
      {"SELECT * FROM runs WHERE note IS ?", {Value()}, 1},
      {"SELECT * FROM runs WHERE id >= ? ORDER BY id", {std::int64_t(2)}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    auto rs = db.OpenRecordset(Source::query(c.sql, c.params), RecordsetType::Snapshot);
    ASSERT_TRUE(rs.ok()) << rs.error().message;
    EXPECT_EQ(rs->RecordCount(), c.rows);
  }
  // A value missing for a `?` is an error, not a silent NULL.
  EXPECT_FALSE(
      db.OpenRecordset(Source::query("SELECT * FROM runs WHERE id = ?"), RecordsetType::Snapshot)
          .ok());
}

// ---------------------------------------------------------------------------------------------
// Dynasets

TEST_F(StoreTest, DynasetAppendsDurableRowsWithDefaults) {
  std::string p = makeDb();
  Database db = open(p);
  auto rs = db.OpenRecordset(Source::table("runs"), RecordsetType::Dynaset);
  ASSERT_TRUE(rs.ok()) << rs.error().message;
  ASSERT_TRUE(rs->AddNew().ok());
  ASSERT_TRUE(rs->SetField("VERSION", "new").ok());
  ASSERT_TRUE(rs->SetField("score", 1.25).ok());
  ASSERT_TRUE(rs->SetField("score", 1.5).ok()); // the last value set wins
  ASSERT_TRUE(rs->Update().ok());
  // Another connection sees the row while the recordset is still open: Update committed.
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs WHERE version = 'new' AND score = 1.5 AND count = 7 "
                          "AND note = 'none'"),
            1);
  // A second row on the same recordset takes the lock again and commits as well.
  ASSERT_TRUE(rs->AddNew().ok());
  ASSERT_TRUE(rs->SetField("version", "newer").ok());
  ASSERT_TRUE(rs->Update().ok());
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs WHERE version = 'newer'"), 1);
  // A row started but not stored is dropped by Close.
  ASSERT_TRUE(rs->AddNew().ok());
  ASSERT_TRUE(rs->SetField("version", "ghost").ok());
  rs->Close();
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs"), 5);
  // A dynaset on a table also reads its rows, the new ones included.
  auto all = db.OpenRecordset(Source::table("runs"), RecordsetType::Dynaset);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->RecordCount(), 5);
  all->MoveLast();
  EXPECT_EQ(all->Field("version")->asText(), "newer");
}

// A connection prepares the statements it writes rows with once and keeps them, with the
// table's columns, for its next rows. Kept statements must hold no read of the file between
// operations, and a column another connection adds must be seen.
TEST_F(StoreTest, AConnectionThatKeepsItsStatementsStillFollowsTheFile) {
  std::string p = makeDb();
  Database db = open(p);
  auto write = [&](const char *version, const char *extraColumn) {
    auto rs = db.OpenRecordset(Source::table("runs"), RecordsetType::Dynaset);
    ASSERT_TRUE(rs.ok()) << rs.error().message;
    ASSERT_TRUE(rs->AddNew().ok());
    ASSERT_TRUE(rs->SetField("version", version).ok());
    if (extraColumn) {
      ASSERT_TRUE(rs->SetField(extraColumn, 9).ok()) << "a column added by another connection";
    }
    ASSERT_TRUE(rs->Update().ok());
    rs->Close();
  };
  write("first", nullptr);
  write("second", nullptr);
  std::string pass = "correct horse";
  BareDb other(p, &pass, false);
  // A statement left stepped would pin a read and keep the log from being written back.
  EXPECT_EQ(other.scalar("PRAGMA wal_checkpoint(TRUNCATE)"), 0) << "busy: a read is still held";
  ASSERT_EQ(other.exec("ALTER TABLE runs ADD COLUMN seat INTEGER"), SQLITE_OK);
  write("third", "seat");
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs WHERE version = 'third' AND seat = 9"), 1);
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs"), 6);
}

// An open connection tells whether the file at its path is still the one it writes to, whole.
// Rows that others add make the file longer, which is no change of file.
TEST_F(StoreTest, AConnectionNoticesItsFileReplacedCutShortOrGone) {
  struct Case {
    const char *name;
    std::function<void(const std::string &path)> change;
    int number; // 0: the connection still holds the file at the path
  } cases[] = {
      {"untouched", [](const std::string &) {}, 0},
      {"grown by another connection",
       [&](const std::string &p) {
         Database other = open(p);
         for (int i = 0; i < 40; ++i)
           ASSERT_TRUE(
               other.Execute("INSERT INTO runs (version) VALUES (printf('%.2000c', 'x'))").ok());
         std::string pass = "correct horse";
         BareDb bare(p, &pass, false);
         ASSERT_EQ(bare.exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
       },
       0},
      {"replaced by a copy",
       [](const std::string &p) {
         std::filesystem::copy_file(p, p + ".copy");
         std::filesystem::rename(p + ".copy", p);
       },
       errors::NotADatabase},
      {"cut short",
       [](const std::string &p) {
         std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
       },
       errors::NotADatabase},
      {"removed", [](const std::string &p) { std::filesystem::remove(p); }, errors::FileNotFound},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = makeDb(std::string(c.name) + ".db");
    Database db = open(p);
    ASSERT_TRUE(db.CheckFile().ok());
    c.change(p);
    EXPECT_EQ(errorNumber(db.CheckFile()), c.number);
  }
}

// A file that opens (its first page decrypts) may still be damaged further in: the whole check
// reads every page and tells it.
TEST_F(StoreTest, TheWholeCheckFindsADamagedPageThatOpeningDoesNotRead) {
  std::string p = makeDb();
  {
    Database db = open(p);
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(db.Execute("INSERT INTO runs (version) VALUES (printf('%.500c', 'x'))").ok());
  } // the last connection writes the log back into the file
  Database sound = open(p);
  EXPECT_TRUE(sound.CheckWhole().ok());
  sound.Close();
  const auto size = std::filesystem::file_size(p);
  {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(size - 1024));
    f << std::string(1024, '\0'); // the last page, one of the table's
  }
  Database damaged = open(p);
  EXPECT_EQ(errorNumber(damaged.CheckWhole()), errors::NotADatabase);
}

// After a failure that a fresh open may mend, a dynaset opens its file again and stores the row
// it was given, once, in the file now at the path.
TEST_F(StoreTest, AReopenedDynasetStoresItsPendingRowInTheFileAtThePath) {
  std::string p = makeDb();
  Database db = open(p);
  auto rs = db.OpenRecordset(Source::table("runs"), RecordsetType::Dynaset);
  ASSERT_TRUE(rs.ok()) << rs.error().message;
  ASSERT_TRUE(rs->AddNew().ok());
  ASSERT_TRUE(rs->SetField("version", "pending").ok());
  rs->Rollback();
  std::filesystem::copy_file(p, p + ".copy");
  std::filesystem::rename(p + ".copy", p);
  ASSERT_TRUE(rs->Reopen().ok());
  EXPECT_TRUE(db.CheckFile().ok()) << "the database shares the reopened connection";
  ASSERT_TRUE(rs->Update().ok());
  rs->Close();
  db.Close();
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs WHERE version = 'pending'"), 1);
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs"), 4);
}

// The log is written back into the file by the syncer, between a writer's commits, so that it
// does not grow with every row of a long run.
TEST_F(StoreTest, TheLogIsWrittenBackBetweenCommits) {
  std::string p = makeDb();
  Database db = open(p);
  const auto before = std::filesystem::file_size(p);
  constexpr int Rows = 1200, Burst = 10;
  for (int i = 0; i < Rows; ++i) {
    ASSERT_TRUE(db.Execute("INSERT INTO runs (version, note) VALUES (?, ?)",
                           {Value("v" + std::to_string(i)), Value(std::string(200, 'x'))})
                    .ok());
    if (i % Burst == Burst - 1)
      ::usleep(1000); // a run writes a few rows, then waits for the next phase
  }
  // Over a thousand pages are in the log by now. Until a checkpoint copies them, the file
  // itself keeps the size it had.
  bool grew = false;
  for (int waited = 0; waited < 200 && !grew; ++waited) {
    grew = std::filesystem::file_size(p) > before;
    if (!grew)
      ::usleep(50 * 1000);
  }
  EXPECT_TRUE(grew) << "no checkpoint within 10 s";
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs"), Rows + 3);
}

// The log of a file is synced by a thread of the process that wrote; a child made by fork has
// none of its parent's threads and must still sync its own writes and end.
TEST_F(StoreTest, AForkedChildWritesKeepsItsRowsAndEnds) {
  if (ThreadSanitizerBuild)
    GTEST_SKIP() << "the child starts a thread: ThreadSanitizer does not follow it";
  std::string p = makeDb();
  {
    Database db = open(p);
    ASSERT_TRUE(db.Execute("INSERT INTO runs (version) VALUES ('parent')").ok());
  }
  pid_t child = ::fork();
  if (child == 0) {
    int code = 1;
    {
      auto db = Database::Open(p, key_, Access::ReadWrite);
      if (db.ok() && db->Execute("INSERT INTO runs (version) VALUES ('child')").ok())
        code = 0;
    }
    std::exit(code); // the normal end, with what static objects do when they go
  }
  ASSERT_GT(child, 0);
  int status = 0;
  for (int waited = 0; waited < 200 && ::waitpid(child, &status, WNOHANG) == 0; ++waited)
    ::usleep(50 * 1000);
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child did not end within 10 s";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs WHERE version IN ('parent', 'child')"), 2);
}

// A fork waits until the syncer has put down its work in hand and holds it still until the
// parent goes on: the parent's writes, and the syncing of their log, carry on after each fork.
// The child starts no thread, so this runs under ThreadSanitizer as well.
TEST_F(StoreTest, AForkAmidTheWritesLeavesTheParentsSyncerWorking) {
  std::string p = makeDb();
  Database db = open(p);
  constexpr int Forks = 20, RowsBetween = 5;
  for (int round = 0; round < Forks; ++round) {
    for (int i = 0; i < RowsBetween; ++i)
      ASSERT_TRUE(db.Execute("INSERT INTO runs (version) VALUES ('parent')").ok());
    pid_t child = ::fork();
    if (child == 0)
      ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs WHERE version = 'parent'"), Forks * RowsBetween);
}

TEST_F(StoreTest, DynasetEditsTheSelectedRowOnly) {
  std::string p = makeDb();
  Database db = open(p);
  auto rs = db.OpenRecordset(
      Source::query("SELECT * FROM runs WHERE version = ? ORDER BY id", {"O'Brien"}),
      RecordsetType::Dynaset);
  ASSERT_TRUE(rs.ok()) << rs.error().message;
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(rs->Columns(), (std::vector<std::string>{"id", "version", "score", "count", "note"}));
  ASSERT_TRUE(rs->Edit().ok());
  ASSERT_TRUE(rs->SetField("score", 9.5).ok());
  ASSERT_TRUE(rs->SetField("count", "12").ok()); // stored by the column's affinity
  ASSERT_TRUE(rs->Update().ok());
  EXPECT_EQ(*rs->Field("score"), Value(9.5));
  EXPECT_EQ(*rs->Field("count"), Value(12));
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs WHERE score = 9.5 AND count = 12"), 1);
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs WHERE id <> 2 AND count IN (3, 5)"), 2);
  rs->MoveNext();
  EXPECT_EQ(errorNumber(rs->Edit()), errors::NoCurrentRecord);
}

TEST_F(StoreTest, DynasetRefusesBadSourcesAndColumns) {
  Database db = open(makeDb());
  struct Case {
    const char *what;
    Source source;
    int number;
  };
  const Case cases[] = {
      {"missing table", Source::table("nope"), errors::NoSuchTable},
      {"missing table in SQL", Source::query("select * from nope"), errors::NoSuchTable},
      {"not select star", Source::query("SELECT version FROM runs"), errors::SyntaxError},
      {"missing column in where", Source::query("select * from runs where nope = 1"),
       errors::NoSuchColumn},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(errorNumber(db.OpenRecordset(c.source, RecordsetType::Dynaset)), c.number);
  }
  // The failed opens let go of the write lock.
  auto rs = db.OpenRecordset(Source::query("Select *  From \"runs\" where id = 1"),
                             RecordsetType::Dynaset);
  ASSERT_TRUE(rs.ok()) << rs.error().message;
  EXPECT_FALSE(rs->SetField("version", "x").ok()) << "SetField before AddNew or Edit";
  EXPECT_FALSE(rs->Update().ok()) << "Update before AddNew or Edit";
  ASSERT_TRUE(rs->AddNew().ok());
  EXPECT_EQ(errorNumber(rs->SetField("versions", "x")), errors::NoSuchColumn);
  ASSERT_TRUE(rs->SetField("id", 1).ok());
  ASSERT_TRUE(rs->SetField("version", "dup").ok());
  EXPECT_EQ(errorNumber(rs->Update()), errors::Constraint);
  // The refused row can be corrected and stored.
  ASSERT_TRUE(rs->SetField("id", 10).ok());
  EXPECT_TRUE(rs->Update().ok());
}

// ---------------------------------------------------------------------------------------------
// Locking between connections

TEST_F(StoreTest, DynasetHoldsTheWriteLockAgainstOtherConnections) {
  std::string p = makeDb();
  Database first = open(p);
  Database second = open(p);
  auto holder = first.OpenRecordset(Source::table("runs"), RecordsetType::Dynaset);
  ASSERT_TRUE(holder.ok());

  EXPECT_EQ(errorNumber(second.OpenRecordset(Source::table("runs"), RecordsetType::Dynaset)),
            errors::RecordLocked);
  EXPECT_EQ(errorNumber(second.Execute("INSERT INTO runs (version) VALUES ('x')")),
            errors::RecordLocked);
  EXPECT_EQ(errorNumber(second.Execute("INSERT INTO runs (version) VALUES (?)", {"x"})),
            errors::RecordLocked);
  // Under WAL a reader is not blocked by the writer.
  auto read = second.OpenRecordset(Source::table("runs"), RecordsetType::Snapshot);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->RecordCount(), 3);
  EXPECT_TRUE(Database::Open(p, key_, Access::ReadWrite).ok());

  holder->Close();

  // Each way of letting go releases the lock.
  auto lockedOut = [&] {
    return errorNumber(second.OpenRecordset(Source::table("runs"), RecordsetType::Dynaset)) ==
           errors::RecordLocked;
  };
  auto hold = [&] {
    auto rs = first.OpenRecordset(Source::table("runs"), RecordsetType::Dynaset);
    EXPECT_TRUE(rs.ok());
    EXPECT_TRUE(lockedOut());
    return rs;
  };
  (void)hold(); // the temporary recordset is destroyed at once
  EXPECT_FALSE(lockedOut()) << "destructor";
  {
    auto rs = hold();
    rs->Close();
    EXPECT_FALSE(lockedOut()) << "Close";
  }
  {
    auto rs = hold();
    ASSERT_TRUE(rs->AddNew().ok());
    ASSERT_TRUE(rs->SetField("version", "v").ok());
    ASSERT_TRUE(rs->Update().ok());
    EXPECT_FALSE(lockedOut()) << "Update";
  }
  {
    auto rs = hold();
    first.Close();
    EXPECT_FALSE(lockedOut()) << "closing the database";
    // The recordset that outlived its database reports errors and is still safe to destroy.
    EXPECT_FALSE(rs->AddNew().ok());
  }
}

TEST_F(StoreTest, ReadOnlyAccessRefusesWritesAndTakesNoLock) {
  std::string p = makeDb();
  Database reader = open(p, Access::ReadOnly);
  EXPECT_EQ(errorNumber(reader.Execute("INSERT INTO runs (version) VALUES ('x')")),
            errors::ReadOnly);
  EXPECT_EQ(errorNumber(reader.Execute("DELETE FROM runs WHERE id = ?", {1})), errors::ReadOnly);
  auto rs = reader.OpenRecordset(Source::table("runs"), RecordsetType::Dynaset);
  ASSERT_TRUE(rs.ok()) << rs.error().message;
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(errorNumber(rs->AddNew()), errors::ReadOnly);
  EXPECT_EQ(errorNumber(rs->Edit()), errors::ReadOnly);
  Database writer = open(p);
  auto w = writer.OpenRecordset(Source::table("runs"), RecordsetType::Dynaset);
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs"), 3);
}

// The last connection to close a file writes the log back under the file's exclusive lock,
// which on a loaded machine lasts longer than the moment the program's own opening waits for
// (the program backs off and asks instead). A researcher's snapshot opened then waits for it
// and sees what that connection wrote; here a bare connection in exclusive locking mode holds
// the lock and lets it go a little later.
TEST_F(StoreTest, ASnapshotWaitsForTheLockOfAConnectionThatIsClosing) {
  const std::string p = makeDb();
  const std::string passphrase = "correct horse";
  auto holder = std::make_unique<BareDb>(p, &passphrase, false);
  ASSERT_EQ(holder->exec("PRAGMA locking_mode = EXCLUSIVE"), SQLITE_OK);
  ASSERT_EQ(holder->exec("INSERT INTO runs (version) VALUES ('written as it closes')"), SQLITE_OK);
  EXPECT_EQ(errorNumber(Database::Open(p, key_, Access::ReadOnly)), errors::FileLocked);

  std::thread closing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.reset();
  });
  auto snapshot = Database::OpenSnapshot(p, key_);
  closing.join();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message;
  auto rs = snapshot->OpenRecordset(Source::table("runs"), RecordsetType::Snapshot);
  ASSERT_TRUE(rs.ok()) << rs.error().message;
  EXPECT_EQ(rs->RecordCount(), 4);
}

std::string fileBytes(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A checkpoint asked for by a connection to a file that another file has since replaced at the
// path leaves the new file alone: the log beside it is the old file's. A child process asks and
// ends normally, which runs every checkpoint asked for.
TEST_F(StoreTest, TheLogOfAReplacedFileIsNeverWrittenIntoItsReplacement) {
  if (ThreadSanitizerBuild)
    GTEST_SKIP() << "the child starts a thread: ThreadSanitizer does not follow it";
  std::string p = makeDb();
  Database writer = open(p);
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(writer.Execute("INSERT INTO runs (version) VALUES ('into the old file')").ok());
  struct stat old {};
  ASSERT_EQ(::stat(p.c_str(), &old), 0);
  std::filesystem::copy_file(p, p + ".copy");
  std::filesystem::rename(p + ".copy", p);
  const std::string replacement = fileBytes(p);
  const std::string passphrase = "correct horse"; // SQLCipher derives the key from it
  for (bool replacedFile : {true, false}) {
    SCOPED_TRACE(replacedFile ? "asked for the replaced file" : "asked for any file at the path");
    pid_t child = ::fork();
    if (child == 0) {
      backend::walsync::Committed(p, passphrase,
                                  replacedFile ? backend::walsync::FileId{old.st_dev, old.st_ino}
                                               : backend::walsync::FileId{});
      std::exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (replacedFile)
      EXPECT_TRUE(fileBytes(p) == replacement) << "the old file's pages were written into it";
    else // the same request without the file it belongs to does write the old pages into it
      EXPECT_FALSE(fileBytes(p) == replacement);
  }
}

// Every statement that could change the file is refused on a read-only connection, pragmas
// included (a rekey would lock every program out, a journal switch rewrites the header); the
// file keeps every byte, and the statements that read still work.
TEST_F(StoreTest, ReadOnlyAccessCannotChangeAByteOfTheFile) {
  std::string p = makeDb();
  const std::string before = fileBytes(p);
  const char *const writing[] = {
      "INSERT INTO runs (version) VALUES ('x')",
      "REPLACE INTO runs (id, version) VALUES (1, 'x')",
      "UPDATE runs SET score = 0",
      "DELETE FROM runs",
      "WITH w AS (SELECT 1) INSERT INTO runs (version) SELECT 'x' FROM w",
      "CREATE TABLE t (a)",
      "CREATE TEMP TABLE t (a)",
      "CREATE INDEX i ON runs (score)",
      "CREATE VIEW v AS SELECT 1",
      "CREATE TRIGGER g AFTER INSERT ON runs BEGIN SELECT 1; END",
      "DROP TABLE runs",
      "ALTER TABLE runs ADD COLUMN extra",
      "ALTER TABLE runs RENAME TO other",
      "ATTACH DATABASE 'other.db' AS other",
      "DETACH DATABASE main",
      "VACUUM",
      "REINDEX",
      "ANALYZE",
      "BEGIN IMMEDIATE",
      "SAVEPOINT s",
      "PRAGMA rekey = 'new password'",
      "PRAGMA key = 'new password'",
      "PRAGMA hexrekey = '00'",
      "PRAGMA journal_mode = DELETE",
      "PRAGMA journal_mode",
      "PRAGMA user_version = 5",
      "PRAGMA application_id = 5",
      "PRAGMA writable_schema = 1",
      "PRAGMA query_only = 0",
      "PRAGMA wal_checkpoint(TRUNCATE)",
      "PRAGMA incremental_vacuum",
      "PRAGMA auto_vacuum = FULL",
      "PRAGMA page_size = 8192",
      "PRAGMA cipher_migrate",
      "PRAGMA cipher_page_size = 4096",
      "PRAGMA optimize",
      "PRAGMA schema_version = 99",
      "PRAGMA locking_mode = EXCLUSIVE",
  };
  {
    Database reader = open(p, Access::ReadOnly);
    for (const char *sql : writing) {
      SCOPED_TRACE(sql);
      auto rs = reader.OpenRecordset(Source::query(sql), RecordsetType::Snapshot);
      EXPECT_FALSE(rs.ok());
      EXPECT_FALSE(reader.Execute(sql).ok());
    }
    for (const char *sql :
         {"SELECT COUNT(*) FROM runs", "WITH w AS (SELECT 2) SELECT * FROM w",
          "PRAGMA table_info(runs)", "PRAGMA user_version", "PRAGMA integrity_check"}) {
      SCOPED_TRACE(sql);
      auto rs = reader.OpenRecordset(Source::query(sql), RecordsetType::Snapshot);
      EXPECT_TRUE(rs.ok()) << rs.error().message;
    }
  }
  EXPECT_TRUE(fileBytes(p) == before);
  EXPECT_EQ(countFresh(p, "SELECT * FROM runs"), 3);
  EXPECT_FALSE(std::filesystem::exists(path("other.db")));
}

// A file the user may only read, in a folder they may or may not write, is read without leaving
// shared-memory or log files behind that would break a later open. Root may write anything, so
// the reader then runs as an unprivileged user in a child process.
TEST_F(StoreTest, AFileThatMayOnlyBeReadIsReadAndLeavesNothingBehind) {
  for (mode_t folderMode : {mode_t(0755), mode_t(0777)}) {
    SCOPED_TRACE(folderMode);
    std::string p = makeDb("readonly" + std::to_string(folderMode) + ".db");
    const std::string before = fileBytes(p);
    ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), folderMode), 0);
    auto read = [&] {
      Key key("correct horse");
      auto db = Database::Open(p, key, Access::ReadOnly);
      if (!db.ok())
        return 10;
      auto rs = db->OpenRecordset(Source::query("SELECT COUNT(*) AS n FROM runs"),
                                  RecordsetType::Snapshot);
      if (!rs.ok() || rs->Field("n").value().asInteger() != 3)
        return 11;
      return db->Execute("INSERT INTO runs (version) VALUES ('x')").ok() ? 12 : 0;
    };
    int outcome;
    if (::geteuid() == 0) {
      pid_t child = ::fork();
      if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
          ::_exit(20);
        ::_exit(read());
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      outcome = WIFEXITED(status) ? WEXITSTATUS(status) : 30;
    } else {
      outcome = read();
    }
    EXPECT_EQ(outcome, 0);
    EXPECT_FALSE(std::filesystem::exists(p + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(p + "-shm"));
    EXPECT_TRUE(fileBytes(p) == before);
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
    Database writer = open(p);
    EXPECT_TRUE(writer.Execute("INSERT INTO runs (version) VALUES ('after')").ok());
  }
}

// Columns declared NOCASE (logins, versions) match without regard to letter case in every
// script, and order as the folded text does.
TEST_F(StoreTest, NoCaseColumnsIgnoreLetterCaseInEveryScript) {
  std::string p = makeDb();
  Database db = open(p);
  ASSERT_TRUE(db.Execute("CREATE TABLE logins (name TEXT COLLATE NOCASE);"
                         "INSERT INTO logins VALUES ('Łukasz'), ('ÆRØSKØBING'), ('Ольга'), ('b')")
                  .ok());
  const std::pair<const char *, int> cases[] = {{"łukasz", 1}, {"ŁUKASZ", 1}, {"ærøskøbing", 1},
                                                {"ОЛЬГА", 1},  {"B", 1},      {"Lukasz", 0}};
  for (auto [typed, n] : cases)
    EXPECT_EQ(countFresh(p, "SELECT * FROM logins WHERE name = ?", {Value(typed)}), n) << typed;
}

// ---------------------------------------------------------------------------------------------
// Error numbers and Execute

TEST_F(StoreTest, ErrorsCarryTheirMeaningAndSqliteText) {
  Database db = open(makeDb());
  struct Case {
    const char *sql;
    int number;
    const char *messageStart;
  };
  const Case reads[] = {
      {"SELECT * FROM nope", errors::NoSuchTable, "no such table"},
      {"SELECT nope FROM runs", errors::NoSuchColumn, "no such column"},
      {"SELEC * FROM runs", errors::SyntaxError, "near \"SELEC\": syntax error"},
      {"SELECT * FROM runs WHERE", errors::SyntaxError, "near \"WHERE\": syntax error"},
  };
  for (const Case &c : reads) {
    SCOPED_TRACE(c.sql);
    auto rs = db.OpenRecordset(Source::query(c.sql), RecordsetType::Snapshot);
    ASSERT_FALSE(rs.ok());
    EXPECT_EQ(rs.error().number, c.number);
    EXPECT_EQ(rs.error().message.rfind(c.messageStart, 0), 0u) << rs.error().message;
  }
  EXPECT_EQ(errorNumber(db.OpenRecordset(Source::table("nope"), RecordsetType::Snapshot)),
            errors::NoSuchTable);
  const Case writes[] = {
      {"INSERT INTO runs (id, version) VALUES (1, 'dup')", errors::Constraint, "UNIQUE"},
      {"INSERT INTO runs (version) VALUES (NULL)", errors::Constraint, "NOT NULL"},
      {"UPDATE nope SET x = 1", errors::NoSuchTable, "no such table"},
      {"INSERT INTO runs (nope) VALUES (1)", errors::NoSuchColumn, ""},
  };
  for (const Case &c : writes) {
    SCOPED_TRACE(c.sql);
    for (bool script : {true, false}) {
      auto st = script ? db.Execute(c.sql) : db.Execute(c.sql, {});
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().number, c.number) << st.error().message;
      EXPECT_EQ(st.error().message.rfind(c.messageStart, 0), 0u) << st.error().message;
    }
  }
}

TEST_F(StoreTest, ExecuteRunsScriptsAndOneStatementWithParameters) {
  std::string p = makeDb();
  Database db = open(p);
  ASSERT_TRUE(
      db.Execute("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('a'); INSERT INTO t VALUES ('b');")
          .ok());
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (?)", {"it's"}).ok());
  EXPECT_EQ(countFresh(p, "SELECT * FROM t WHERE x = ?", {"it's"}), 1);
  EXPECT_EQ(countFresh(p, "SELECT * FROM t"), 3);
  // Executed beside an open dynaset of the same connection, a write is still committed at once.
  auto rs = db.OpenRecordset(Source::table("t"), RecordsetType::Dynaset);
  ASSERT_TRUE(rs.ok());
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES ('beside')").ok());
  rs->Close();
  EXPECT_EQ(countFresh(p, "SELECT * FROM t WHERE x = 'beside'"), 1);
}

// ---------------------------------------------------------------------------------------------
// Values

TEST(StoreValueTest, TextOfNumbersIsShortestRoundTrip) {
  const std::pair<Value, const char *> cases[] = {
      {Value(), ""},
      {Value(42), "42"},
      {Value(std::int64_t(-9007199254740993)), "-9007199254740993"},
      {Value(1.5), "1.5"},
      {Value(100.0), "100"},
      {Value(0.1), "0.1"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(1.0 / 3.0), "0.3333333333333333"},
      {Value(-0.0), "0"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {Value(-std::numeric_limits<double>::infinity()), "-Inf"},
      {Value(1e20), "1e+20"},
      {Value(-2.5e-7), "-2.5e-07"},
      {Value(123456.789), "123456.789"},
      {Value("as is"), "as is"},
  };
  for (auto &[value, text] : cases)
    EXPECT_EQ(value.asText(), text);
}

TEST(StoreValueTest, NumbersOfTexts) {
  const std::pair<const char *, double> doubles[] = {
      {"12.5", 12.5}, {"  12.5abc", 12.5}, {"-3", -3}, {"+.5", 0.5}, {"7.", 7}, {"1e3", 1000},
      {"1e", 1},      {"2.5E-2x", 0.025},  {"1,5", 1}, {"abc", 0},   {"", 0},   {".", 0},
      {"-", 0},       {"\t 8", 8},
  };
  for (auto &[text, number] : doubles)
    EXPECT_DOUBLE_EQ(Value(text).asDouble(), number) << text;
  EXPECT_EQ(Value().asDouble(), 0);
  EXPECT_EQ(Value(7).asDouble(), 7);

  const std::pair<Value, std::int64_t> integers[] = {
      {Value(3.9), 3},
      {Value(-3.9), -3},
      {Value("42"), 42},
      {Value(" 12.7 m"), 12},
      {Value("9007199254740993"), 9007199254740993},
      {Value(), 0},
      {Value("x"), 0},
  };
  for (auto &[value, number] : integers)
    EXPECT_EQ(value.asInteger(), number) << value.asText();
}

TEST(StoreValueTest, FlagIsTrueForAnyNumberButZeroOrTheTextTrue) {
  const std::pair<Value, bool> cases[] = {
      {Value(1), true},      {Value(true), true}, {Value("true"), true}, {Value("TRUE"), true},
      {Value("True"), true}, {Value(0), false},   {Value(-1), true},     {Value(2), true},
      {Value(1.0), true},    {Value(0.0), false}, {Value("1"), false},   {Value(" true"), false},
      {Value("yes"), false}, {Value(), false},    {Value(false), false},
  };
  for (auto &[value, flag] : cases)
    EXPECT_EQ(value.asFlag(), flag) << value.asText();
}

// The store writes and reads numbers as the engine does: one text for one double.
TEST(StoreValueTest, TextOfADoubleIsTheEngineText) {
  for (double x : {1.0 / 3.0, 2.0 / 3.0, -0.0, 6.88 + 1.3, 1029.871, 1e15, 5e-324, 0.1 + 0.2})
    EXPECT_EQ(Value(x).asText(), support::ShortestText(x)) << support::ShortestText(x);
}

TEST(StoreValueTest, ConversionsIgnoreTheProgramLocale) {
  testing_support::ForEachTestLocale([](const std::string &) {
    EXPECT_EQ(Value(1.5).asText(), "1.5");
    EXPECT_EQ(Value(1.0 / 3.0).asText(), "0.3333333333333333");
    EXPECT_EQ(Value("1.5").asDouble(), 1.5);
    EXPECT_EQ(Value("  -6.88e1x").asDouble(), -68.8);
  });
}

} // namespace
