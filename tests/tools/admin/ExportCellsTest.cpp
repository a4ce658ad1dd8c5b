// ventora-admin export run as a process on text that participants typed to look like spreadsheet
// formulas: written exactly and reported by default, written inert with --spreadsheet, and read
// back by another program's CSV reader as the text with a quote before it.
#include "database/Schema.h"
#include "database/Settings.h"
#include "platform/store/Store.h"

#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// The same password goes into the settings file and the database, so the tool run with that
// settings file can open the database.
constexpr const char *Password = "export-cells-test-password";

// Each test gets a fresh temporary folder with a settings file, a sample main database and a few
// seeded cells that begin with a formula character; TearDown deletes the whole folder.
class ExportCells : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp creates the folder in place of the XXXXXX, and it rewrites that array, so a writable
    // char array is needed rather than a string literal.
    char tmpl[] = "/tmp/ventora-export-cells-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    Settings s;
    s.DatabasePassword = Password;
    ASSERT_TRUE(WriteSettings(settings(), s).ok());
    ASSERT_TRUE(CreateExperimentDatabase(database(), Password, SampleKind::Main).ok());
    store::Key key(Password);
    auto db = store::Database::Open(database(), key, store::Access::ReadWrite);
    ASSERT_TRUE(db.ok());
    // Both the login and Country begin with a formula character, so these two cells make up the
    // count of 2 for datSubject.csv.
    ASSERT_TRUE(db->Execute("INSERT INTO datSubject (Subject, Version, Country) VALUES (?, 'A', ?)",
                            {store::Value(Login), store::Value("@SUM(A1:A9)")}));
    // Four of the five answers begin with +, -, a tab or a carriage return, which gives 4 for
    // datQuestionnaire.csv. The bare "-" counts as well. "fine, thanks" is not counted; its comma
    // only makes the writer quote it.
    for (const char *answer : {"+33 1 23", "-", "\tindented", "\rback", "fine, thanks"})
      ASSERT_TRUE(db->Execute("INSERT INTO datQuestionnaire (Subject, Version, QuestionNumber, "
                              "QuestionAnswer) VALUES ('calm', 'A', 2, ?)",
                              {store::Value(answer)}));
    // A negative number in a numeric column begins with "-" but must be neither counted nor
    // quoted, so the total stays 6.
    ASSERT_TRUE(db->Execute("INSERT INTO datExperimentTrials (Subject, Version, EventID, Trial, "
                            "AmountInTank) VALUES ('calm', 'A', 1, 1, -1.5)"));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string settings() const { return (folder_ / SettingsFileName).string(); }
  std::string database() const { return (folder_ / "lab.db").string(); }
  std::string exported(const char *file) const { return (folder_ / "out" / file).string(); }

  // stderr is merged into the output so the count message is found whichever stream the tool
  // prints it on.
  testing_support::CommandRun exportCommand(const std::string &options) {
    return testing_support::RunCommand(std::string("'") + ADMIN_PATH + "' --settings '" +
                                       settings() + "' export --db '" + database() + "' " +
                                       options + " '" + (folder_ / "out").string() + "' 2>&1");
  }

  // The cells of one column, as Python's csv module reads the file.
  std::string pythonReads(const char *file, const char *column) {
    // Prints Python's repr of each cell in file order. repr picks double quotes for a value
    // holding a single quote but no double quote, which is why inert cells show as "'...".
    testing_support::CommandRun run = testing_support::RunCommand(
        std::string("python3 -c \"import csv, sys\n"
                    "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                    "    for row in csv.DictReader(f): print(repr(row[sys.argv[2]]))\" '") +
        exported(file) + "' " + column);
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
  }

  // Reads the raw bytes, so a test can check the exact quoting the writer produced rather than
  // what a reader makes of it.
  static std::string bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The login holds double quotes and a comma, so the CSV writer must wrap it in quotes and double
  // each quote inside.
  static constexpr const char *Login = "=HYPERLINK(\"http://x.example\",\"see\")";
  fs::path folder_;
};

TEST_F(ExportCells, ExactByDefaultWithACountAndInertWithSpreadsheet) {
  const std::string counted = "6 text cells begin with =, +, -, @, a tab or a carriage return, "
                              "which a spreadsheet may run as a formula: datSubject.csv 2, "
                              "datQuestionnaire.csv 4.";
  testing_support::CommandRun plain = exportCommand("");
  ASSERT_EQ(plain.status, 0) << plain.output;
  EXPECT_NE(plain.output.find(counted + " They were written exactly as recorded"),
            std::string::npos)
      << plain.output;
  // The field is wrapped in quotes with each inner quote doubled, and the version A follows it.
  EXPECT_NE(bytes(exported("datSubject.csv"))
                .find(",\"=HYPERLINK(\"\"http://x.example\"\",\"\"see\"\")\",A,"),
            std::string::npos);
  // Read back by another program, the text comes out unchanged, with its tab and carriage return
  // intact.
  EXPECT_EQ(pythonReads("datQuestionnaire.csv", "QuestionAnswer"),
            "'+33 1 23'\n'-'\n'\\tindented'\n'\\rback'\n'fine, thanks'\n");

  testing_support::CommandRun inert = exportCommand("--spreadsheet");
  ASSERT_EQ(inert.status, 0) << inert.output;
  EXPECT_NE(inert.output.find(counted + " They were written with a single quote"),
            std::string::npos)
      << inert.output;
  // The value holds both kinds of quote, so repr keeps single quotes and escapes the leading
  // apostrophe.
  EXPECT_EQ(pythonReads("datSubject.csv", "Subject"),
            "'\\'=HYPERLINK(\"http://x.example\",\"see\")'\n");
  EXPECT_EQ(pythonReads("datSubject.csv", "Country"), "\"'@SUM(A1:A9)\"\n");
  EXPECT_EQ(pythonReads("datQuestionnaire.csv", "QuestionAnswer"),
            "\"'+33 1 23\"\n\"'-\"\n\"'\\tindented\"\n\"'\\rback\"\n'fine, thanks'\n");
  // A negative amount the program wrote stays a number, bare in the file.
  EXPECT_EQ(pythonReads("datExperimentTrials.csv", "AmountInTank"), "'-1.5'\n");
  // In the raw file the number sits bare between commas, with no apostrophe and no quotes.
  EXPECT_NE(bytes(exported("datExperimentTrials.csv")).find(",-1.5,"), std::string::npos);
}

// payments prints logins as CSV for the accounts, which open it in a spreadsheet: the same rule,
// with the count on standard error so that standard output stays the CSV.
TEST_F(ExportCells, PaymentsWriteLoginsExactlyOrInert) {
  const std::string tool = std::string("'") + ADMIN_PATH + "' --settings '" + settings() +
                           "' payments --db '" + database() + "'";
  const std::string exact = "\"=HYPERLINK(\"\"http://x.example\"\",\"\"see\"\")\",A,";
  for (const char *option : {"", " --spreadsheet"}) {
    SCOPED_TRACE(option);
    // The first option is the empty string, so its first character is 0.
    const bool inert = *option != 0;
    testing_support::CommandRun csv = testing_support::RunCommand(tool + option + " 2>/dev/null");
    ASSERT_EQ(csv.status, 0) << csv.output;
    // exact.substr(1) drops the opening double quote, so the inert field reads "'=HYPERLINK...
    // with the apostrophe just inside the quote.
    EXPECT_NE(csv.output.find("\n" + (inert ? "\"'" + exact.substr(1) : exact)), std::string::npos)
        << csv.output;
    // Redirections apply left to right: stderr joins the captured pipe first, then stdout is
    // discarded, so only the count message is captured.
    testing_support::CommandRun said =
        testing_support::RunCommand(tool + option + " 2>&1 >/dev/null");
    EXPECT_NE(said.output.find("1 login, version, seat or session begins with =, +, -, @"),
              std::string::npos)
        << said.output;
  }
}

// With datSubject and datQuestionnaire emptied, only the trial's -1.5 is left, and it must not be
// counted.
TEST_F(ExportCells, AnExportWithoutSuchCellsSaysSo) {
  store::Key key(Password);
  auto db = store::Database::Open(database(), key, store::Access::ReadWrite);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->Execute("DELETE FROM datSubject; DELETE FROM datQuestionnaire"));
  // Closed before the tool runs, so the export opens a file this test no longer holds.
  db->Close();
  testing_support::CommandRun run = exportCommand("");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("No text cell begins with =, +, -, @, a tab or a carriage return."),
            std::string::npos)
      << run.output;
}

} // namespace
