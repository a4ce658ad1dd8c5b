// ventora-admin run as a process: a query reads and never changes the database.
#include "Schema.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder holding a settings file with the database password and a
// newly created Main-sample database; TearDown deletes the folder.
class AdminQuery : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/ventora-admin-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    settings_ = (folder_ / SettingsFileName).string();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tool reads it.
    std::ofstream(settings_) << "DatabasePassword = admin-test-password\n";
    database_ = (folder_ / "Tarnwell.db").string();
    auto made = CreateExperimentDatabase(database_, "admin-test-password", SampleKind::Main);
    ASSERT_TRUE(made.ok()) << made.error().message;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Runs the tool with a query; returns its exit status and fills its standard output.
  int query(const std::string &sql, std::string &out) {
    // Paths are wrapped in single quotes and the SQL in double quotes for the shell; 2>&1 puts
    // error text into out, so refusal messages can be matched.
    std::string command = std::string("'") + ADMIN_PATH + "' --settings '" + settings_ +
                          "' query --db '" + database_ + "' \"" + sql + "\" 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
      return -1;
    std::array<char, 4096> buffer{};
    out.clear();
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
      out.append(buffer.data(), n);
    int status = pclose(pipe);
    // An abnormal end, such as death by a signal, returns -1, the same as a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The whole file, compared byte for byte before and after the queries.
  std::string bytes() const {
    std::ifstream in(database_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
  std::string settings_;
  std::string database_;
};

TEST_F(AdminQuery, RefusesEveryWritingFormAndLeavesTheFileAsItWas) {
  const std::string before = bytes();
  const char *const writing[] = {
      "PRAGMA rekey = 'taken'",
      "PRAGMA journal_mode=DELETE",
      "PRAGMA user_version = 3",
      "DELETE FROM datSubject",
      "DROP TABLE tblSetup",
      "VACUUM",
      "ATTACH DATABASE 'x.db' AS x",
      "CREATE TABLE t (a)",
      "UPDATE tblSetup SET MaxTrial = 1",
  };
  std::string out;
  for (const char *sql : writing) {
    SCOPED_TRACE(sql);
    EXPECT_NE(query(sql, out), 0) << out;
    EXPECT_NE(out.find("only statements that read"), std::string::npos) << out;
  }
  EXPECT_TRUE(bytes() == before);
  // The ATTACH would have created this file.
  EXPECT_FALSE(fs::exists(folder_ / "x.db"));
  EXPECT_EQ(query("select Version from tblSetup where Version = 'A'", out), 0);
  // Expected output is the column header line followed by one value line.
  EXPECT_EQ(out, "Version\nA\n");
  EXPECT_TRUE(bytes() == before);
}

} // namespace
