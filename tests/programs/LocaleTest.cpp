// The demonstration, a participant's run and the researchers' tool under other regional
// settings: a decimal comma, a narrow no-break space grouping and Arabic separators must leave
// every row, every printed table and every exported file as the C locale's run left it.
#include "tests/support/Locales.h"
#include "tools/admin/Pilot.h"
#include "tests/support/RunCommand.h"
#include "database/Schema.h"
#include "database/Settings.h"
#include "platform/store/Store.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char *const Password = "locale-test-password";

// Years that take the shortest time the timers allow: the runs here are about numbers.
const char *const QuickYears = "UPDATE tblSetup SET userDelay = 1, envDelay = 1, UsrMv = 1, "
                               "EnvMv = 1, EnvironmentDelay = 0";

// The rows of the result tables in the order written, one text per row ("column=value;..."),
// every value as the store gives it back, without the columns of the clock and the login.
using Rows = std::vector<std::string>;

Rows ResultRows(const std::string &database, const std::string &password) {
  Rows out;
  store::Key key(password);
  auto db = store::Database::Open(database, key, store::Access::ReadOnly);
  if (!db.ok()) {
    ADD_FAILURE() << db.error().message;
    return out;
  }
  for (const char *table : {"datExperimentTrials", "datTrialSummary", "datUserTimesSummary"}) {
    auto rs = db->OpenRecordset(
        store::Source::query(std::string("SELECT * FROM ") + table + " ORDER BY ID"),
        store::RecordsetType::Snapshot);
    if (!rs.ok()) {
      ADD_FAILURE() << table << ": " << rs.error().message;
      return out;
    }
    const auto columns = rs->Columns();
    for (; !rs->Eof(); rs->MoveNext()) {
      std::string row = table;
      for (const auto &c : columns)
        if (!testing_support::ClockOrLoginColumn(c))
          row += ";" + c + "=" + rs->Field(c)->asText();
      out.push_back(row);
    }
  }
  return out;
}

// The value of `column` in a row text of ResultRows.
std::string Column(const std::string &row, const std::string &column) {
  const std::string key = ";" + column + "=";
  const auto at = row.find(key);
  if (at == std::string::npos)
    return "<none>";
  const auto from = at + key.size();
  return row.substr(from, row.find(';', from) - from);
}

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Quoted(const std::string &s) {
  return "'" + s + "'";
}

// The environment that puts a program under `locale`, as a shell prefix: the whole of it, the
// way a seat's desktop session sets it.
std::string Under(const std::string &locale, const std::string &locpath) {
  return "LOCPATH=" + Quoted(locpath) + " LANG=" + Quoted(locale) + " LC_ALL=" + Quoted(locale) +
         " QT_QPA_PLATFORM=offscreen ";
}

class Locales : public testing::Test {
protected:
  void SetUp() override {
    std::string why;
    locpath_ = testing_support::CompiledLocales(why);
    ASSERT_FALSE(locpath_.empty()) << why;
    char tmpl[] = "/tmp/ventora-locale-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string locpath_;
  fs::path folder_;
};

// The C run: the demonstration's decision of 6.88 and 1.30 as typed, every year.
void ExpectTheDemonstrationsDecision(const Rows &rows) {
  int submissions = 0;
  for (const auto &row : rows)
    if (Column(row, "eventType") == "Submit Clicked") {
      ++submissions;
      EXPECT_EQ(Column(row, "UserInFlow"), "6.88") << row;
      EXPECT_EQ(Column(row, "UserInFlowDefor"), "1.3") << row;
    }
  EXPECT_EQ(submissions, 50);
}

// The delivered demonstration program started in a copy of its folder under each locale.
TEST_F(Locales, TheDemonstrationRecordsTheSameRowsUnderEveryLocale) {
  const fs::path built = QUILLMERE_PATH;
  auto settings = ReadSettings((built.parent_path() / SettingsFileName).string());
  ASSERT_TRUE(settings) << settings.error().message;
  Rows reference;
  for (const std::string &locale : testing_support::TestLocales()) {
    SCOPED_TRACE(locale);
    const fs::path seat = folder_ / ("seat-" + locale);
    fs::create_directories(seat / "data");
    fs::copy_file(built, seat / built.filename());
    fs::copy_file(built.parent_path() / SettingsFileName, seat / SettingsFileName);
    const std::string database = (seat / "data" / "TarnwellDemo.db").string();
    auto made = CreateExperimentDatabase(database, settings->DatabasePassword, SampleKind::Demo);
    ASSERT_TRUE(made) << made.error().message;
    {
      store::Key key(settings->DatabasePassword);
      auto db = store::Database::Open(database, key, store::Access::ReadWrite);
      ASSERT_TRUE(db.ok()) << db.error().message;
      ASSERT_TRUE(db->Execute(QuickYears).ok());
    }
    // A run of quick years takes seconds; one that waits on a message never ends by itself.
    const auto run = testing_support::RunCommand("cd " + Quoted(seat.string()) + " && " +
                                                 Under(locale, locpath_) + "timeout 300 ./" +
                                                 built.filename().string() + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.output;
    const Rows rows = ResultRows(database, settings->DatabasePassword);
    if (reference.empty()) {
      ExpectTheDemonstrationsDecision(rows);
      reference = rows;
      continue;
    }
    EXPECT_EQ(testing_support::FirstDifference(reference, rows), "");
  }
}

// A participant's run played headless in this process, the process switched to each locale.
TEST_F(Locales, AVisitRecordsTheSameRowsUnderEveryLocale) {
  setenv("LOCPATH", locpath_.c_str(), 1);
  Rows reference;
  for (const std::string &locale : testing_support::TestLocales()) {
    SCOPED_TRACE(locale);
    ASSERT_NE(std::setlocale(LC_ALL, locale.c_str()), nullptr);
    const std::string database = (folder_ / ("visit-" + locale + ".db")).string();
    auto made = CreateExperimentDatabase(database, Password, SampleKind::Main);
    ASSERT_TRUE(made) << made.error().message;
    auto run = pilot::Play(database, Password, "A", "p1",
                           [](int, const pilot::Range &, const pilot::Range &) {
                             return pilot::Decision{6.88, 1.30};
                           });
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_TRUE(run->adjusted.empty()) << "the decision lies inside every year's ranges";
    const Rows rows = ResultRows(database, Password);
    if (reference.empty()) {
      reference = rows;
      ASSERT_FALSE(rows.empty());
      continue;
    }
    EXPECT_EQ(testing_support::FirstDifference(reference, rows), "");
  }
}

// The tool's simulate, query, payments, export and plot on one database of played runs.
TEST_F(Locales, TheToolPrintsAndExportsTheSameBytesUnderEveryLocale) {
  const std::string database = (folder_ / "Tarnwell.db").string();
  auto made = CreateExperimentDatabase(database, Password, SampleKind::Main);
  ASSERT_TRUE(made) << made.error().message;
  for (const auto &[login, fossil] : {std::pair{"p1", 6.88}, std::pair{"p2", 7.125}}) {
    auto run = pilot::Play(database, Password, "A", login,
                           [fossil = fossil](int, const pilot::Range &, const pilot::Range &) {
                             return pilot::Decision{fossil, 1.30};
                           });
    ASSERT_TRUE(run.ok()) << run.error().message;
  }
  const std::string settings = (folder_ / SettingsFileName).string();
  std::ofstream(settings) << "DatabasePassword = " << Password << "\n";
  // As the tool wants it: others who may read it would be warned about on every run.
  fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(folder_ / "scratch");
  const fs::path exported = folder_ / "export";
  const fs::path picture = folder_ / "plot.png";
  const std::string tool = Quoted(ADMIN_PATH) + " --settings " + Quoted(settings) + " ";
  const std::string db = " --db " + Quoted(database) + " ";
  const std::vector<std::string> commands = {
      "simulate" + db + "--decisions 6.88,1.30 A",
      "query" + db +
          "\"SELECT Trial, AmountInTank, UserInFlow, TotBonus FROM datTrialSummary "
          "WHERE Subject = 'p1' ORDER BY Trial\"",
      "payments" + db,
      "export" + db + Quoted(exported.string()),
      // Starts Qt, which takes the locale from the environment.
      "plot" + db + "--version A " + Quoted(picture.string()),
  };

  std::map<std::string, std::string> reference; // printed text by command, and exported files
  for (const std::string &locale : testing_support::TestLocales()) {
    SCOPED_TRACE(locale);
    std::map<std::string, std::string> seen;
    fs::remove_all(exported);
    fs::remove(picture);
    for (const std::string &command : commands) {
      const auto run = testing_support::RunCommand(
          Under(locale, locpath_) + "TMPDIR=" + Quoted((folder_ / "scratch").string()) + " " +
          tool + command + " 2>&1");
      EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
      seen[command] = run.output;
    }
    // The configuration in config/ too: its numbers are written by the same rule.
    for (const auto &file : fs::recursive_directory_iterator(exported))
      if (file.is_regular_file())
        seen[fs::relative(file.path(), exported).string()] = ReadFile(file.path());
    seen["plot.png"] = ReadFile(picture);
    if (reference.empty()) {
      reference = seen;
      EXPECT_NE(seen[commands[0]].find("6.880"), std::string::npos) << seen[commands[0]];
      EXPECT_NE(seen[commands[1]].find(",6.88,"), std::string::npos) << seen[commands[1]];
      EXPECT_TRUE(seen.count("years.csv"));
      continue;
    }
    for (const auto &[what, text] : reference) {
      if (what == "plot.png")
        EXPECT_TRUE(seen[what] == text) << "the picture differs";
      else
        EXPECT_EQ(seen[what], text) << what;
    }
    EXPECT_EQ(seen.size(), reference.size());
  }
}

} // namespace
