// The CSV export of the result tables.
#include "results/Export.h"

#include "tests/support/TestDatabase.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

int lineCount(const std::string &path) {
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    ++n;
  return n;
}

TEST(Export, FieldsAreQuotedOnlyWhereNeeded) {
  struct Case {
    store::Value value;
    const char *csv;
  } cases[] = {
      {store::Value(), ""},
      {store::Value(6.88), "6.88"},
      {store::Value(42), "42"},
      {store::Value("plain"), "plain"},
      {store::Value("a, b"), "\"a, b\""},
      {store::Value("say \"no\""), "\"say \"\"no\"\"\""},
      {store::Value("two\r\nlines"), "\"two\r\nlines\""},
      {store::Value("10:00:05"), "10:00:05"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.csv);
    EXPECT_EQ(CsvField(c.value), c.csv);
  }
}

TEST(Export, WritesEveryResultTableWithItsHeader) {
  testing_support::TestDatabase db;
  db.exec("INSERT INTO datQuestionnaire (Subject, Version, QuestionNumber, QuestionAnswer) "
          "VALUES ('s1', 'A', 1, 'Yes, \"a lot\"\r\nreally')");
  store::Key key(testing_support::Password);
  auto opened = store::Database::Open(db.path(), key, store::Access::ReadOnly);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(ExportTables(opened.value(), ResultTables(), db.folder()).ok());
  for (const auto &table : ResultTables()) {
    std::ifstream in(db.folder() + "/" + table + ".csv");
    std::string header;
    ASSERT_TRUE(std::getline(in, header)) << table;
    EXPECT_EQ(header.rfind("ID,Subject,Version", 0), 0u) << header;
  }
  std::ifstream in(db.folder() + "/datQuestionnaire.csv");
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), "ID,Subject,Version,QuestionNumber,QuestionAnswer\r\n"
                       "1,s1,A,1,\"Yes, \"\"a lot\"\"\r\nreally\"\r\n");
}

// The researchers' export while a run writes its rows, the way the program writes them.
struct ExportDuringARun : ::testing::Test {
  headless::HeadlessUi ui;
  testing_support::TestDatabase db;

  void SetUp() override { ClearBackOffPasses(); }

  void writeRow(int i) {
    Recordset rs =
        OpenTable(Source::table("datQuestionnaire"), /*readOnly=*/false, "Recording Questionnaire");
    ASSERT_TRUE(rs.AddNew().ok());
    ASSERT_TRUE(rs.SetField("Subject", Value("s" + std::to_string(i))).ok());
    UpdateRecord(rs, "Recording Questionnaire");
    rs.Close();
    CloseDatabase();
  }
  void writeRows(int from, int to) {
    ui.run([&] {
      for (int i = from; i < to; ++i)
        writeRow(i);
    });
  }
  // The program met no lock conflict and asked nothing.
  void expectNoConflict() {
    EXPECT_TRUE(BackOffPasses().empty());
    EXPECT_TRUE(ui.messages().empty());
  }
};

TEST_F(ExportDuringARun, TheExportReadsOneSnapshotWhileTheProgramGoesOnWriting) {
  writeRows(0, 3);
  store::Key key(testing_support::Password);
  auto snapshot = store::Database::OpenSnapshot(db.path(), key);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message;
  writeRows(3, 23); // with the snapshot open
  ASSERT_TRUE(ExportTables(snapshot.value(), ResultTables(), db.folder()).ok());
  EXPECT_EQ(lineCount(db.folder() + "/datQuestionnaire.csv"), 1 + 3);
  EXPECT_FALSE(snapshot->Execute("DELETE FROM datQuestionnaire").ok()); // it refuses writes
  snapshot->Close();
  writeRows(23, 28);
  expectNoConflict();
  EXPECT_EQ(db.scalar("select count(*) from datQuestionnaire").asInteger(), 28);
}

TEST_F(ExportDuringARun, ExportsInAnotherThreadNeverMakeTheProgramWait) {
  const std::string folder = db.folder() + "/export";
  std::filesystem::create_directories(folder);
  std::atomic<bool> done{false};
  std::atomic<int> exports{0};
  std::string failure;
  std::thread researcher([&] {
    store::Key key(testing_support::Password);
    while (!done) {
      auto snapshot = store::Database::OpenSnapshot(db.path(), key);
      if (!snapshot) {
        failure = snapshot.error().message;
        break;
      }
      if (auto st = ExportTables(snapshot.value(), ResultTables(), folder); !st) {
        failure = st.error().message;
        break;
      }
      snapshot->Close();
      ++exports;
    }
  });
  // The researcher's thread is joined however the run ends, so a failure in it is reported as
  // one instead of ending the test program.
  struct Joined {
    std::atomic<bool> &done;
    std::thread &thread;
    ~Joined() {
      done = true;
      thread.join();
    }
  } joined{done, researcher};
  try {
    ui.run([&] {
      for (int i = 0; (i < 100 || exports < 3) && i < 100000 && failure.empty(); ++i)
        writeRow(i);
    });
  } catch (const std::exception &e) {
    ADD_FAILURE() << "the run stopped: " << e.what();
  }
  done = true;
  EXPECT_EQ(failure, "");
  EXPECT_GE(exports, 3);
  expectNoConflict();
}

} // namespace
