// The researchers' tool reads the database while a program keeps its connections open between
// operations. The last connection to close writes the WAL back into the file and deletes it when
// it can take the file's exclusive lock; the program's connections must keep it from that, or
// every row the program writes afterwards goes to a deleted file and is lost.
#include "platform/store/Store.h"

#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace store;

namespace {

const char *const Password = "kept-test-password";

class ReadersBesideARun : public testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ventora-kept-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    settings_ = (folder_ / "ventora.ini").string();
    std::ofstream(settings_) << "DatabasePassword = " << Password << "\n";
    // As the tool wants it: others who may read it would be warned about on every run.
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::owner_write);
    path_ = (folder_ / "Tarnwell.db").string();
    auto db = Database::Create(path_, key_);
    ASSERT_TRUE(db.ok()) << db.error().message;
    ASSERT_TRUE(db->Execute("CREATE TABLE runs (version TEXT)").ok());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The rows of "runs" as the tool, a process of its own, reads them.
  int rowsSeenByTheTool() {
    const std::string out =
        testing_support::RunCommand(std::string("'") + ADMIN_PATH + "' --settings '" + settings_ +
                                    "' query --db '" + path_ +
                                    "' 'select count(*) as n from runs' 2>&1")
            .output;
    auto line = out.find('\n');
    return line == std::string::npos ? -1 : std::atoi(out.c_str() + line + 1);
  }

  void append(Database &db, const char *version) {
    auto rs = db.OpenRecordset(Source::table("runs"), RecordsetType::Dynaset);
    ASSERT_TRUE(rs.ok()) << rs.error().message;
    ASSERT_TRUE(rs->AddNew().ok());
    ASSERT_TRUE(rs->SetField("version", version).ok());
    ASSERT_TRUE(rs->Update().ok());
    rs->Close();
  }

  Database open(Access access) {
    auto db = Database::Open(path_, key_, access);
    EXPECT_TRUE(db.ok()) << db.error().message;
    return std::move(db.value());
  }

  fs::path folder_;
  std::string settings_, path_;
  Key key_{Password};
};

TEST_F(ReadersBesideARun, EveryRowWrittenAfterAReaderLeftIsKept) {
  Database writing = open(Access::ReadWrite);
  append(writing, "first");
  // The program's reading connection opens once the writing one holds its locks.
  Database reading = open(Access::ReadOnly);
  ASSERT_TRUE(
      reading.OpenRecordset(Source::query("SELECT * FROM runs"), RecordsetType::Snapshot).ok());
  EXPECT_EQ(rowsSeenByTheTool(), 1);
  append(writing, "after the tool left");
  EXPECT_EQ(rowsSeenByTheTool(), 2);
  { Database another = open(Access::ReadOnly); }
  append(writing, "after another connection of ours came and went");
  EXPECT_EQ(rowsSeenByTheTool(), 3);
  EXPECT_TRUE(fs::exists(path_ + "-wal")) << "the log of the open connections was deleted";
}

} // namespace
