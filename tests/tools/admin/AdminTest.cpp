// ventora-admin run as a process on small databases: how it is called, the configuration's
// check and its way through CSV files, and the payments.
#include "database/Schema.h"
#include "database/Settings.h"
#include "tests/support/TestDatabase.h"
#include "database/modDatabase.h"
#include "platform/store/Store.h"

#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testing_support::ReadWholeFile;
using testing_support::ShellQuoted;

class AdminQuery : public testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ventora-admin-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    settings_ = (folder_ / SettingsFileName).string();
    std::ofstream(settings_) << "DatabasePassword = admin-test-password\n";
    // As the tool wants it: others who may read it would be warned about on every run.
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::owner_write);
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
    std::string command = std::string("'") + ADMIN_PATH + "' --settings '" + settings_ +
                          "' query --db '" + database_ + "' \"" + sql + "\" 2>&1";
    auto run = testing_support::RunCommand(command);
    out = run.output;
    return run.status;
  }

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
  // The functions that act, in a statement that reads.
  for (const char *sql : {"select load_extension('/tmp/nothing.so')",
                          "select sqlcipher_export('main')", "select fts3_tokenizer('simple')",
                          "select 1 where (select fts3_tokenizer('x', x'00')) is null"}) {
    SCOPED_TRACE(sql);
    EXPECT_NE(query(sql, out), 0) << out;
    EXPECT_NE(out.find("not authorized"), std::string::npos) << out;
  }
  EXPECT_TRUE(bytes() == before);
  EXPECT_FALSE(fs::exists(folder_ / "x.db"));
  EXPECT_EQ(query("select Version from tblSetup where Version = 'A'", out), 0);
  EXPECT_EQ(out, "Version\nA\n");
  EXPECT_TRUE(bytes() == before);
}

// The tool run as a process with a settings file that opens the test database; standard input,
// output and error go through files in the database's folder.
class AdminTool : public testing::Test {
protected:
  void SetUp() override {
    folder_ = db.folder();
    settings_ = folder_ + "/" + SettingsFileName;
    std::ofstream(settings_) << "DatabasePassword = " << testing_support::Password << "\n";
    // As the tool wants it: others who may read it would be warned about on every run.
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::owner_write);
  }

  struct Run {
    int code = -1;
    std::string out, err;
  };

  static void write(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Runs `ventora-admin --settings ... <args>` in the database's folder.
  // Runs a command line in the database's folder.
  Run shell(const std::string &commandLine, const std::string &input = "") {
    write(folder_ + "/stdin", input);
    std::string command =
        "cd " + ShellQuoted(folder_) + " && " + commandLine + " <stdin >stdout 2>stderr";
    int status = std::system(command.c_str());
    Run r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadWholeFile(folder_ + "/stdout");
    r.err = ReadWholeFile(folder_ + "/stderr");
    return r;
  }
  std::string toolLine(const std::string &args) const {
    return ShellQuoted(ADMIN_PATH) + " --settings " + ShellQuoted(settings_) + " " + args;
  }
  // Runs `ventora-admin --settings ... <args>`; `wrapper` runs the tool, as `timeout` does.
  Run admin(const std::string &args, const std::string &input = "",
            const std::string &wrapper = "") {
    return shell(wrapper + " " + toolLine(args), input);
  }
  std::string dbOption() const { return "--db " + ShellQuoted(db.path()); }

  static std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
  static bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
  }

  testing_support::TestDatabase db;
  std::string folder_;
  std::string settings_;
};

using AdminUsage = AdminTool;

TEST_F(AdminUsage, MistakesEndWithOneLineAndStatusTwoAndWriteNothing) {
  struct Case {
    const char *args;
    int code;
  } cases[] = {
      {"", 2},
      {"frobnicate", 2},
      {"export", 2},                   // the folder is missing
      {"export a b", 2},               // one folder too many
      {"export --frob out", 2},        // no such option
      {"set-password --db", 2},        // the value of --db is missing
      {"set-password --db --help", 0}, // help, not a database named --help
      {"check --db", 2},
      {"check --db= A", 2},
      {"payments --version", 2},
      {"payments A", 2},
      {"status --idle soon", 2},
      {"status --every 5", 2}, // --every belongs to --watch
      {"config", 2},
      {"config export", 2},
      {"config frob out", 2},
      {"config export --dry-run out", 2},
      {"config import a b", 2},
      {"--settings", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    Run r = admin(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 2) {
      EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
      EXPECT_EQ(r.err.rfind("ventora-admin: ", 0), 0u) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "out"));
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "--help"));
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "--db"));
}

// What went wrong, in the researcher's words: the thing at fault and where to mend it.
TEST_F(AdminUsage, FailuresSayWhatIsWrongAndWhere) {
  const std::string wrongPassword = folder_ + "/wrong.ini", misspelt = folder_ + "/misspelt.ini";
  write(wrongPassword, "DatabasePassword = not-the-password\n");
  write(misspelt, "DatabasePassword = " + std::string(testing_support::Password) +
                      "\nDatabse = postgresql://lab/ventora\n");
  struct Case {
    std::string settings; // the settings file the tool is given
    std::string args;
    int code;
    std::vector<std::string> says; // in the error output
    std::vector<std::string> never = {};
  } cases[] = {
      {settings_,
       "simulate " + dbOption() + " NOSUCH",
       1,
       {"Version \"NOSUCH\", table tblSetup: there is no row for this version"},
       {"program ends", "recorded"}},
      {settings_,
       "simulate " + dbOption() + " --decisions /missing.csv A",
       1,
       {"/missing.csv cannot be read", "No such file"},
       {"neither"}},
      {settings_,
       "simulate " + dbOption() + " --decisions missing.csv A",
       1,
       {"missing.csv cannot be read", "current folder"}},
      {settings_, "simulate " + dbOption() + " --decisions 6.88,1.3x A", 2, {"is neither"}},
      {wrongPassword,
       "check " + dbOption(),
       1,
       {"the DatabasePassword in " + wrongPassword + " does not open " + db.path()},
       {"encrypted"}},
      {wrongPassword, "payments " + dbOption(), 1, {"DatabasePassword in " + wrongPassword}},
      {misspelt, "check " + dbOption(), 1, {misspelt + ", line 2: \"Databse\" is not a setting"}},
      {settings_,
       "export --version Nope " + dbOption() + " out",
       1,
       {"no participant of " + db.path() + " has the version \"Nope\"", "nothing exported"}},
      {settings_,
       "export --login nobody --since 2026-01-01 " + dbOption() + " out",
       1,
       {"has the login \"nobody\" and rows dated 2026-01-01 or later"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    Run r =
        shell(ShellQuoted(ADMIN_PATH) + " --settings " + ShellQuoted(c.settings) + " " + c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const auto &part : c.says)
      EXPECT_TRUE(contains(r.err, part)) << "missing \"" << part << "\" in: " << r.err;
    for (const auto &part : c.never)
      EXPECT_FALSE(contains(r.err, part)) << "\"" << part << "\" in: " << r.err;
  }
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "out"));
}

// A second generated password never costs the first: each goes into a file of its own.
TEST_F(AdminUsage, InitKeepsEveryGeneratedPasswordAndNamesItsFilesInFull) {
  const fs::path folder(folder_);
  // Each database's key goes into a settings file that holds none yet.
  auto init = [&](const std::string &settings, const std::string &args) {
    return shell(ShellQuoted(ADMIN_PATH) + " --settings " + ShellQuoted(settings) + " " + args);
  };
  Run first = init("first.ini", "init --experimenter first new.db");
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(contains(first.out, "Created " + (folder / "new.db").string())) << first.out;
  const std::string firstPassword =
      ReadWholeFile((folder / "new.db.experimenter-password").string());
  EXPECT_EQ(firstPassword.rfind("first\n", 0), 0u) << firstPassword;
  // The database is gone (moved away, say); its password file stays.
  fs::remove(folder / "new.db");
  Run second = init("second.ini", "init --demo --experimenter second new.db");
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(ReadWholeFile((folder / "new.db.experimenter-password").string()), firstPassword);
  const fs::path secondFile = folder / "new.db.2.experimenter-password";
  EXPECT_EQ(ReadWholeFile(secondFile.string()).rfind("second\n", 0), 0u);
  EXPECT_TRUE(contains(second.out, secondFile.string())) << second.out;
  EXPECT_EQ(fs::status(secondFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// An export leaves in its folder the files it wrote and nothing else.
TEST_F(AdminUsage, AnExportLeavesOnlyItsFiles) {
  ASSERT_EQ(admin("export " + dbOption() + " out").code, 0);
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(fs::path(folder_) / "out"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"codebook.csv", "config", "datAssignments.csv",
                                             "datExperimentTrials.csv", "datQuestionnaire.csv",
                                             "datSubject.csv", "datTrialSummary.csv",
                                             "datUserTimesSummary.csv", "years.csv"}));
}

TEST_F(AdminUsage, HelpOfEveryCommandWritesNothingElse) {
  const char *const commands[] = {"init",   "set-password", "check",  "config",
                                  "status", "payments",     "export", "query"};
  for (const char *command : commands) {
    SCOPED_TRACE(command);
    Run r = admin(std::string(command) + " --help");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(contains(r.out, std::string("usage: ventora-admin [--settings FILE] ") + command))
        << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(contains(admin("config --help").out, "config import"));
  Run overall = admin("--help");
  EXPECT_EQ(overall.code, 0);
  for (const char *command : commands)
    EXPECT_TRUE(contains(overall.out, std::string("  ") + command + " ")) << command;
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "--help"));
}

TEST_F(AdminUsage, SetPasswordRefusesAnEndedInputAndABlankPassword) {
  const std::string before = db.scalar("select Password from tblPasswords").asText();
  struct Case {
    const char *name;
    std::string input;
    const char *says;
  } cases[] = {
      {"standard input ended", "", "standard input ended"},
      {"blanks only", "   \n", "cannot be empty"},
      {"an empty line", "\n", "cannot be empty"},
      {"nine characters", "s3cret-pw\n", "needs at least 10 characters"},
      // Characters are counted, not bytes: eighteen bytes are still nine letters.
      {"nine letters beyond ASCII",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n",
       "needs at least 10 characters"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Run r = admin("set-password " + dbOption() + " experimenter", c.input);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
  }
  EXPECT_EQ(db.scalar("select Password from tblPasswords").asText(), before);
  EXPECT_EQ(admin("set-password " + dbOption() + " experimenter", "s3cret-pw!\n").code, 0);
  EXPECT_NE(db.scalar("select Password from tblPasswords").asText(), before);
}

// A password typed at init's prompt (a pseudo-terminal here) follows the same rule; a refused
// one leaves no database behind.
TEST_F(AdminUsage, InitRefusesATypedPasswordShorterThanTenCharacters) {
  const fs::path created = fs::path(folder_) / "typed.db";
  struct Case {
    const char *name;
    std::string typed;
    bool made;
  } cases[] = {
      {"nine characters", "s3cret-pw\n", false},
      {"ten characters, typed twice", "s3cret-pw!\ns3cret-pw!\n", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A settings file of the new database's own: the fixture's holds another database's key.
    const std::string line = ShellQuoted(ADMIN_PATH) + " --settings " +
                             ShellQuoted((fs::path(folder_) / "typed.ini").string()) + " init " +
                             ShellQuoted(created.string());
    Run r = shell("script -qec " + ShellQuoted(line) + " /dev/null", c.typed);
    EXPECT_EQ(r.code, c.made ? 0 : 1) << r.out;
    EXPECT_EQ(fs::exists(created), c.made);
    EXPECT_EQ(contains(r.out, "needs at least 10 characters"), !c.made) << r.out;
  }
}

TEST_F(AdminUsage, InitLeavesNoDatabaseWhenThePasswordFileCannotBeWritten) {
  // A folder where the generated password's file should go: the file cannot be made.
  fs::create_directory(fs::path(folder_) / "new.db.experimenter-password");
  Run r = shell(ShellQuoted(ADMIN_PATH) + " --settings new.ini init new.db");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "nothing created")) << r.err;
  for (const char *leftover : {"new.db", "new.db-wal", "new.db-shm", "new.db-journal"})
    EXPECT_FALSE(fs::exists(fs::path(folder_) / leftover)) << leftover;
  // Nor a key that opens nothing, which would keep the settings file from a later init.
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "new.ini"));
}

using AdminCheck = AdminTool;

// Sound: no problem, only warnings (the sample's delay and new versions are shown on purpose).
TEST_F(AdminCheck, TheSampleConfigurationIsSound) {
  Run r = admin("check " + dbOption());
  EXPECT_EQ(r.code, 0) << r.out;
  for (const auto &line : lines(r.out))
    EXPECT_EQ(line.rfind("warning: ", 0), 0u) << line;
}

TEST_F(AdminCheck, EveryPlantedProblemIsNamedWithVersionTableColumnAndValue) {
  struct Case {
    const char *name;
    std::string sql;
    std::vector<std::string> line; // the parts of one line of the output, in order
  } cases[] = {
      // What the program itself refuses when a participant starts the version.
      {"text in a number column",
       "UPDATE tblSetup SET AbsorptionRate = 'fast' WHERE Version = 'B'",
       {"Version \"B\", table tblSetup", "AbsorptionRate", "\"fast\"", "not a number"}},
      {"a Null number",
       "UPDATE tblSetup SET BonusAmount = NULL WHERE Version = 'C'",
       {"Version \"C\", table tblSetup", "BonusAmount", "empty"}},
      {"a negative timer",
       "UPDATE tblSetup SET UsrMv = -200 WHERE Version = 'A'",
       {"Version \"A\", table tblSetup", "UsrMv", "-200", "0 or more"}},
      {"a negative delay",
       "UPDATE tblDelayScenarios SET outflowDelayLength = -3 WHERE ID = 2",
       {"Version \"Delay3\", table tblDelayScenarios", "outflowDelayLength", "-3"}},
      {"too few labels",
       "DELETE FROM tblAmtLabels WHERE version = 'A' AND LabelNumber = 3",
       {"Version \"A\", table tblAmtLabels", "9 label rows", "10"}},
      {"schedule shorter than the years",
       "UPDATE tblSetup SET MaxNumberOfAScenarioType = 10 "
       "WHERE Version = 'D'",
       {"Version \"D\", table tblSetup", "MaxNumberOfAScenarioType", "10", "MaxTrial"}},
      {"a pipeline meeting a one-year delay",
       "UPDATE tblSetup SET DelayScenario = 1 WHERE Version = 'Delay3'",
       {"Version \"Delay3\", table tblSetup", "InitialBackOrder", "16.36", "1 year"}},
      // What a run would meet only later.
      {"a label that is no number",
       "UPDATE tblLabels SET LabelName = 'high' WHERE version = 'A' AND LabelNumber = 10",
       {"Version \"A\", table tblLabels", "label 10", "LabelName", "\"high\""}},
      {"labels that do not grow",
       "UPDATE tblEmmLabels SET LabelName = '4' WHERE version = 'B' AND LabelNumber = 5",
       {"Version \"B\", table tblEmmLabels", "label 5", "LabelName", "\"4\"", "after \"8\""}},
      {"more labels than marks",
       "INSERT INTO tblAbsLabels (LabelName, LabelNumber, version) VALUES ('5.5', 11, 'A')",
       {"Version \"A\", table tblAbsLabels", "11 label rows", "numAbsMarks", "10"}},
      {"a label number that is text",
       "UPDATE tblLabels SET LabelNumber = 'x' WHERE version = 'B' AND LabelNumber = 10",
       {"Version \"B\", table tblLabels", "LabelNumber", "\"x\""}},
      {"more time divisions than years",
       "UPDATE tblSetup SET MaxTrial = 5 WHERE Version = 'C'",
       {"Version \"C\", table tblSetup", "NumSegments", "8", "MaxTrial (5)"}},
      {"year labels beside their ticks",
       "UPDATE tblSetup SET ScaleXMarks = 5 WHERE Version = 'A'",
       {"Version \"A\", table tblSetup", "NumSegments", "8", "ScaleXMarks", "5"}},
      {"a schedule that ends before the last year",
       "UPDATE tblDelayScenarios SET inflowDelayLength = 20 WHERE DelayScenario = 2",
       {"Version \"Delay3\", table tblDelayScenarios", "inflowDelayLength", "20", "MaxTrial (50)"}},
      {"a delay that is never in force",
       "UPDATE tblDelayScenarios SET inflowDelayLength = 0 WHERE ID = 3",
       {"Version \"DelaySwitch\", table tblDelayScenarios, row 1", "inflowDelayLength", "0",
        "row 2 (5 years)"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TestDatabase fresh;
    fresh.exec(c.sql);
    Run r = admin("check --db " + ShellQuoted(fresh.path()));
    EXPECT_EQ(r.code, 1);
    bool found = false;
    for (const auto &line : lines(r.out)) {
      if (line.rfind("warning: ", 0) == 0)
        continue; // what check says of the other versions' design
      EXPECT_EQ(line.rfind("Version \"", 0), 0u) << line;
      size_t at = 0;
      bool all = true;
      for (const auto &part : c.line) {
        at = line.find(part, at);
        if (at == std::string::npos) {
          all = false;
          break;
        }
      }
      found = found || all;
    }
    EXPECT_TRUE(found) << r.out;
  }
}

TEST_F(AdminCheck, EveryProblemOfSeveralVersionsIsListedAndNamedVersionsAlone) {
  db.exec("UPDATE tblSetup SET MaxTrial = 'fifty', StartYear = 'soon' WHERE Version = 'A';"
          "UPDATE tblSetup SET envDelay = -5 WHERE Version = 'TimeDriven'");
  Run all = admin("check " + dbOption());
  EXPECT_EQ(all.code, 1);
  // Each broken column once: its value read as 0 raises no second complaint.
  std::vector<std::string> found;
  for (const auto &line : lines(all.out))
    if (line.rfind("warning: ", 0) != 0)
      found.push_back(line);
  ASSERT_EQ(found.size(), 3u) << all.out;
  EXPECT_TRUE(contains(found[0], "MaxTrial holds \"fifty\"")) << found[0];
  EXPECT_TRUE(contains(found[1], "StartYear holds \"soon\"")) << found[1];
  EXPECT_TRUE(contains(found[2], "Version \"TimeDriven\"")) << found[2];

  EXPECT_EQ(admin("check " + dbOption() + " B C").code, 0);
  Run missing = admin("check " + dbOption() + " B Z");
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "Version \"Z\", table tblSetup: there is no row for this version.\n");
}

using AdminConfig = AdminTool;

// The files of a folder, by name.
std::map<std::string, std::string> filesOf(const fs::path &folder) {
  std::map<std::string, std::string> out;
  for (const auto &entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    out[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

TEST_F(AdminConfig, ARoundTripChangesExactlyTheEditedCellAndKeepsEveryType) {
  // Values a careless format would lose: separators, quotes and a line break in a text, text
  // beyond ASCII, the empty text beside Null, a text that looks like a number, an apostrophe.
  db.exec("UPDATE tblSetup SET YUnits = ? WHERE Version = 'A'",
          {store::Value("Gt, \"C\"\nµg CO₂")});
  db.exec("UPDATE tblSetup SET YUnits = '' WHERE Version = 'B'");
  db.exec("UPDATE tblSetup SET YUnits = NULL WHERE Version = 'C'");
  db.exec("UPDATE tblSetup SET YUnits = '007' WHERE Version = 'D'");
  db.exec("UPDATE tblSetup SET YUnits = '''quoted' WHERE Version = 'Delay3'");
  db.exec("UPDATE tblLabels SET LabelName = ' 650 ' WHERE version = 'A' AND LabelNumber = 1");
  db.exec("INSERT INTO datSubject (Subject, Version, Condition) VALUES ('p1', 'A', 'continuous')");
  const auto results = db.rows("select * from datSubject");
  const auto setupBefore = db.rows("select Version, typeof(YUnits), YUnits from tblSetup");

  const fs::path first = fs::path(folder_) / "first", second = fs::path(folder_) / "second";
  ASSERT_EQ(admin("config export " + dbOption() + " first").code, 0);
  auto files = filesOf(first);
  ASSERT_EQ(files.size(), 7u); // the tables and columns.csv
  // A spreadsheet user's edit: the base pay of B, in its line.
  std::string &setup = files["tblSetup.csv"];
  size_t line = setup.find("\r\nB,");
  ASSERT_NE(line, std::string::npos) << setup;
  size_t cell = setup.find(",5,", line + 3); // MaxTrial, then BaseMoney
  ASSERT_NE(cell, std::string::npos);
  setup.replace(cell, 3, ",7.25,");
  write((first / "tblSetup.csv").string(), setup);

  Run imported = admin("config import " + dbOption() + " first");
  ASSERT_EQ(imported.code, 0) << imported.out << imported.err;
  ASSERT_EQ(admin("config export " + dbOption() + " second").code, 0);
  EXPECT_EQ(filesOf(second), files);

  EXPECT_EQ(db.scalar("select BaseMoney from tblSetup where Version = 'B'"), store::Value(7.25));
  EXPECT_EQ(db.rows("select Version, typeof(YUnits), YUnits from tblSetup"), setupBefore);
  EXPECT_EQ(db.scalar("select LabelName from tblLabels where version = 'A' and LabelNumber = 1"),
            store::Value(" 650 "));
  EXPECT_EQ(db.rows("select * from datSubject"), results);
}

TEST_F(AdminConfig, AnImportThatFailsTheCheckLeavesTheFileByteForByte) {
  ASSERT_EQ(admin("config export " + dbOption() + " cfg").code, 0);
  const fs::path setup = fs::path(folder_) / "cfg" / "tblSetup.csv";
  std::string text = ReadWholeFile(setup.string());
  size_t line = text.find("\r\nTimeDriven,");
  ASSERT_NE(line, std::string::npos);
  text.replace(line + 2, std::string("TimeDriven,50,").size(), "TimeDriven,fifty,");
  // A sound edit in the same files must not get through either.
  text.replace(text.find("\r\nA,50,5,") + 2, 7, "A,50,6,");
  write(setup.string(), text);
  ReleaseDatabase();
  const std::string before = ReadWholeFile(db.path());

  for (const char *dryRun : {"", "--dry-run "}) {
    SCOPED_TRACE(dryRun);
    Run r = admin(std::string("config import ") + dryRun + dbOption() + " cfg");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.out, "Version \"TimeDriven\", table tblSetup: the column MaxTrial "
                                "holds \"fifty\""))
        << r.out;
    EXPECT_TRUE(contains(r.err, "nothing")) << r.err;
    EXPECT_TRUE(ReadWholeFile(db.path()) == before);
  }
  EXPECT_EQ(db.scalar("select BaseMoney from tblSetup where Version = 'A'"), store::Value(5.0));
}

TEST_F(AdminConfig, ADryRunListsTheChangesAndWritesNothing) {
  ASSERT_EQ(admin("config export " + dbOption() + " cfg").code, 0);
  const fs::path folder = fs::path(folder_) / "cfg";
  std::string setup = ReadWholeFile((folder / "tblSetup.csv").string());
  setup.replace(setup.find("\r\nC,50,5,") + 2, 7, "C,40,5,");
  write((folder / "tblSetup.csv").string(), setup);
  std::string labels = ReadWholeFile((folder / "tblAbsLabels.csv").string());
  labels.erase(labels.find("0.5,1,50Years\r\n"), std::string("0.5,1,50Years\r\n").size());
  write((folder / "tblAbsLabels.csv").string(), labels + "5.5,11,B\r\n");
  std::string scenarios = ReadWholeFile((folder / "tblDelayScenarios.csv").string());
  write((folder / "tblDelayScenarios.csv").string(), scenarios + ",4,2,1000,1,1000\r\n");
  ReleaseDatabase();
  const std::string before = ReadWholeFile(db.path());

  Run r = admin("config import --dry-run " + dbOption() + " cfg");
  EXPECT_TRUE(ReadWholeFile(db.path()) == before);
  EXPECT_TRUE(contains(r.out, "tblSetup: row Version \"C\": MaxTrial 50 -> 40\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "tblDelayScenarios: new row ID Null, DelayScenario 4")) << r.out;
  EXPECT_TRUE(contains(r.out, "tblAbsLabels: new row LabelName \"5.5\", LabelNumber 11")) << r.out;
  EXPECT_TRUE(contains(r.out, "tblAbsLabels: row version \"50Years\", LabelNumber 1 removed"))
      << r.out;
  EXPECT_TRUE(contains(r.err, "2 rows added, 1 row removed, 1 cell changed.")) << r.err;
  // The removed label and the added one break versions 50Years and B, and the check says so.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, "Version \"50Years\", table tblAbsLabels: 9 label rows")) << r.out;
  EXPECT_TRUE(contains(r.out, "Version \"B\", table tblAbsLabels: 11 label rows")) << r.out;
}

// Without its tblSetup row a version's finished participants would read as unfinished.
TEST_F(AdminConfig, AVersionWithResultsCannotBeRemovedAndOneWithoutCan) {
  db.exec("INSERT INTO datSubject (Subject, Version, Condition) VALUES "
          "('p1', 'B', 'continuous'), ('p2', 'b', 'continuous')");
  db.exec("INSERT INTO datExperimentTrials (Subject, Version, EventID, Trial) VALUES "
          "('p2', 'B', 1, 0), ('p3', 'B', 1, 0)");
  ASSERT_EQ(admin("config export " + dbOption() + " cfg").code, 0);
  const fs::path setup = fs::path(folder_) / "cfg" / "tblSetup.csv";
  const std::string exported = ReadWholeFile(setup.string());
  auto without = [&](const std::string &version) {
    std::string text = exported;
    const size_t line = text.find("\r\n" + version + ",");
    EXPECT_NE(line, std::string::npos) << version;
    text.erase(line + 2, text.find("\r\n", line + 2) - line);
    return text;
  };
  ReleaseDatabase();
  const std::string before = ReadWholeFile(db.path());
  for (const char *dryRun : {"", "--dry-run "}) {
    SCOPED_TRACE(dryRun);
    write(setup.string(), without("B"));
    Run r = admin(std::string("config import ") + dryRun + dbOption() + " cfg");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "version \"B\" has results of 3 participants")) << r.err;
    EXPECT_TRUE(contains(r.err, "nothing")) << r.err;
    EXPECT_TRUE(ReadWholeFile(db.path()) == before);
  }
  write(setup.string(), without("TimeDriven"));
  Run r = admin("config import " + dbOption() + " cfg");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(db.scalar("select count(*) from tblSetup where Version = 'TimeDriven'").asInteger(), 0);
}

TEST_F(AdminConfig, FilesThatDoNotFitTheTablesAreRefusedBeforeAnythingChanges) {
  ASSERT_EQ(admin("config export " + dbOption() + " cfg").code, 0);
  const fs::path setup = fs::path(folder_) / "cfg" / "tblSetup.csv";
  const std::string good = ReadWholeFile(setup.string());
  struct Case {
    const char *name;
    std::string text;
    const char *says;
  } cases[] = {
      {"an unknown column", "Colour," + good, "no column \"Colour\""},
      {"a short record", good + "Z,1\r\n", "2 cells"},
      {"an open quote", good + "\"Z,1\r\n", "not closed"},
      {"a missing file", "", "cannot read"},
  };
  ReleaseDatabase();
  const std::string before = ReadWholeFile(db.path());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text.empty())
      fs::remove(setup);
    else
      write(setup.string(), c.text);
    Run r = admin("config import " + dbOption() + " cfg");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(ReadWholeFile(db.path()) == before);
  }
}

// The same files on a server (admin_tests.OnServer runs these against a throwaway cluster).
class AdminConfigOnServer : public AdminTool {
protected:
  void SetUp() override {
    if (!testing_support::OnServer())
      GTEST_SKIP() << "needs a server (admin_tests.OnServer)";
    AdminTool::SetUp();
    // The tool takes a server's password only from a settings file that names that server.
    Settings s;
    s.DatabasePassword = testing_support::Password;
    s.Database = db.path();
    ASSERT_TRUE(WriteSettings(settings_, s).ok());
  }
  std::string serverOption() const { return "--server " + ShellQuoted(db.path()); }

  // A new file with the sample configuration, or none.
  std::string newFile(const std::string &name, SampleKind kind) {
    const std::string path = folder_ + "/" + name;
    auto made = CreateExperimentDatabase(path, testing_support::Password, kind);
    EXPECT_TRUE(made.ok()) << made.error().message;
    return path;
  }

  // Every configuration row of the server, in one order.
  std::vector<std::vector<std::string>> configuration() {
    std::vector<std::vector<std::string>> out;
    for (const char *sql :
         {"select * from tblSetup order by Version", "select * from tblDelayScenarios order by ID",
          "select * from tblLabels order by version, LabelNumber",
          "select * from tblAmtLabels order by version, LabelNumber",
          "select * from tblEmmLabels order by version, LabelNumber",
          "select * from tblAbsLabels order by version, LabelNumber"}) {
      auto rows = db.rows(sql);
      out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
  }
};

// The settings' password is the login's, whatever database or connection options the command
// line names beside it.
TEST_F(AdminConfigOnServer, TheSettingsPasswordServesTheSameLoginInAnyDatabaseAndMode) {
  const std::string uri = db.path();
  const size_t name = uri.find(":///") + 4, end = uri.find('?');
  ASSERT_NE(end, std::string::npos) << uri;
  const std::string otherDatabase = uri.substr(0, name) + "postgres" + uri.substr(end);
  Run sslmode = admin("check --server " + ShellQuoted(uri + "&sslmode=prefer"));
  EXPECT_EQ(sslmode.code, 0) << sslmode.err;
  Run other = admin("check --server " + ShellQuoted(otherDatabase));
  EXPECT_EQ(other.code, 1);
  EXPECT_TRUE(contains(other.out + other.err, "tblSetup")) << other.out << other.err;
  EXPECT_FALSE(contains(other.err, "password")) << other.err;
}

TEST_F(AdminConfigOnServer, TheServersExportIsAFilesExportAndGoesIntoAFileUnchanged) {
  // The values a careless format would lose, on the server and on a file alike.
  const std::string file = newFile("same.db", SampleKind::Main);
  const struct {
    const char *sql;
    std::vector<store::Value> params;
  } edits[] = {
      {"UPDATE tblSetup SET YUnits = ? WHERE Version = 'A'", {store::Value("Gt, \"C\"\nµg CO₂")}},
      {"UPDATE tblSetup SET YUnits = '' WHERE Version = 'B'", {}},
      {"UPDATE tblSetup SET YUnits = NULL WHERE Version = 'C'", {}},
      {"UPDATE tblSetup SET YUnits = '007' WHERE Version = 'D'", {}},
      {"UPDATE tblLabels SET LabelName = ' 650 ' WHERE version = 'A' AND LabelNumber = 1", {}},
  };
  store::Key key(testing_support::Password);
  auto onFile = store::Database::Open(file, key, store::Access::ReadWrite);
  ASSERT_TRUE(onFile.ok());
  for (const auto &e : edits) {
    db.exec(e.sql, e.params);
    ASSERT_TRUE(onFile->Execute(e.sql, e.params).ok()) << e.sql;
  }
  onFile->Close();

  ASSERT_EQ(admin("config export " + serverOption() + " server").code, 0);
  ASSERT_EQ(admin("config export --db " + ShellQuoted(file) + " file").code, 0);
  const auto exported = filesOf(fs::path(folder_) / "server");
  ASSERT_EQ(exported.size(), 7u); // the tables and columns.csv
  EXPECT_EQ(exported, filesOf(fs::path(folder_) / "file"));

  const std::string empty = newFile("empty.db", SampleKind::Empty);
  Run imported = admin("config import --db " + ShellQuoted(empty) + " server");
  ASSERT_EQ(imported.code, 0) << imported.out << imported.err;
  ASSERT_EQ(admin("config export --db " + ShellQuoted(empty) + " again").code, 0);
  EXPECT_EQ(filesOf(fs::path(folder_) / "again"), exported);
}

TEST_F(AdminConfigOnServer, AnEditedCellAndANewRowRoundTripOnTheServer) {
  db.exec("INSERT INTO datSubject (Subject, Version, Condition) VALUES ('p1', 'A', 'continuous')");
  const auto results = db.rows("select * from datSubject");
  ASSERT_EQ(admin("config export " + serverOption() + " first").code, 0);
  const fs::path first = fs::path(folder_) / "first";
  auto files = filesOf(first);
  std::string &setup = files["tblSetup.csv"];
  size_t cell = setup.find(",5,", setup.find("\r\nB,") + 3); // MaxTrial, then BaseMoney
  ASSERT_NE(cell, std::string::npos) << setup;
  setup.replace(cell, 3, ",7.25,");
  write((first / "tblSetup.csv").string(), setup);
  // A new delay segment without an ID: the server numbers it after the others.
  write((first / "tblDelayScenarios.csv").string(),
        files["tblDelayScenarios.csv"] + ",4,2,1000,1,1000\r\n");
  files["tblDelayScenarios.csv"] += "5,4,2,1000,1,1000\r\n";

  Run imported = admin("config import " + serverOption() + " first");
  ASSERT_EQ(imported.code, 0) << imported.out << imported.err;
  ASSERT_EQ(admin("config export " + serverOption() + " second").code, 0);
  EXPECT_EQ(filesOf(fs::path(folder_) / "second"), files);
  EXPECT_EQ(db.scalar("select BaseMoney from tblSetup where Version = 'B'"), store::Value(7.25));
  EXPECT_EQ(db.rows("select * from datSubject"), results);
}

TEST_F(AdminConfigOnServer, AFailingImportLeavesTheServersConfigurationAsItWas) {
  ASSERT_EQ(admin("config export " + serverOption() + " cfg").code, 0);
  const fs::path folder = fs::path(folder_) / "cfg";
  const std::string setup = ReadWholeFile((folder / "tblSetup.csv").string());
  const std::string labels = ReadWholeFile((folder / "tblAbsLabels.csv").string());
  // A sound edit beside the bad one must not get through either.
  std::string sound = setup;
  sound.replace(sound.find("\r\nA,50,5,") + 2, 7, "A,50,6,");
  std::string unfit = sound;
  unfit.replace(unfit.find("\r\nTimeDriven,50,") + 2, 14, "TimeDriven,fifty,");
  std::string fewer = labels;
  fewer.erase(fewer.find("0.5,1,50Years\r\n"), 15);
  db.exec("INSERT INTO datSubject (Subject, Version, Condition) VALUES ('p1', 'B', 'continuous')");
  std::string withoutB = setup;
  const size_t lineB = withoutB.find("\r\nB,") + 2;
  withoutB.erase(lineB, withoutB.find("\r\n", lineB) + 2 - lineB);
  const auto before = configuration();
  struct Case {
    const char *name;
    std::string setup, labels; // tblSetup.csv and tblAbsLabels.csv
    const char *says;
  } cases[] = {
      // The server's column refuses the text outright, where a file keeps it for the check.
      {"a cell the column cannot hold", unfit, labels, "tblSetup.csv, record"},
      {"a configuration the check refuses", sound, fewer, "does not pass the check"},
      {"a version with results removed", withoutB, labels,
       "version \"B\" has results of 1 participant,"},
  };
  for (const auto &c : cases) {
    write((folder / "tblSetup.csv").string(), c.setup);
    write((folder / "tblAbsLabels.csv").string(), c.labels);
    for (const char *dryRun : {"", "--dry-run "}) {
      SCOPED_TRACE(std::string(c.name) + ", " + dryRun);
      Run r = admin(std::string("config import ") + dryRun + serverOption() + " cfg");
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(contains(r.err, c.says)) << r.out << r.err;
      EXPECT_TRUE(contains(r.err, "nothing")) << r.err;
      EXPECT_EQ(configuration(), before);
    }
  }
}

// A query on a server may read anything the login may read, but do nothing else: neither end
// another session, change a setting or a sequence, take a lock that outlives it, nor hold up the
// server. Each hostile text is refused before it runs, and the session it aims at lives on.
TEST_F(AdminConfigOnServer, AQueryCallingAFunctionWithSideEffectsIsRefusedAndChangesNothing) {
  store::Key key(testing_support::Password);
  auto victim = store::Database::Open(db.path(), key, store::Access::ReadOnly);
  ASSERT_TRUE(victim.ok()) << victim.error().message;
  auto pidOf = [](store::Database &d) -> std::string {
    auto rs = d.OpenRecordset(store::Source::query("select pg_backend_pid() as pid"),
                              store::RecordsetType::Snapshot);
    return rs ? rs->Field("pid").value().asText() : std::string();
  };
  const std::string pid = pidOf(*victim);
  ASSERT_FALSE(pid.empty());
  const std::string sequence =
      db.scalar("select c.oid::regclass::text from pg_class c where c.relkind = 'S' order by 1 "
                "limit 1")
          .asText();
  ASSERT_FALSE(sequence.empty());
  auto sequenceState = [&] { return db.rows("select last_value, is_called from " + sequence); };
  const auto sequenceBefore = sequenceState();
  // A view written by someone else hides its calls from the text; the server's plan shows them.
  db.exec("CREATE VIEW ventora_probe AS SELECT pg_terminate_backend(" + pid + ") AS gone");
  const std::string hostile[] = {
      "select pg_terminate_backend(" + pid + ")",
      "select pg_cancel_backend(" + pid + ")",
      "select set_config('default_transaction_read_only', 'off', false)",
      "select pg_sleep(600)",
      "SELECT * FROM pg_sleep(600)",
      "select \"pg_sleep\"(600)",
      "select pg_catalog.pg_sleep(600)",
      "select pg_sleep/* a comment */(600)",
      "select 1; select pg_sleep(600)",
      "select * from ventora_probe",
      "select count(*) from tblSetup where exists (select 1 from ventora_probe)",
      "select (select pg_terminate_backend(" + pid + ")) as x",
      "with t as (select pg_terminate_backend(" + pid + ")) select * from t",
      "select pg_terminate_backend(" + pid + ")::text",
      "select cast(pg_advisory_lock(1) as text)",
      "select pg_try_advisory_xact_lock(1)",
      "select pg_notify('ventora', 'x')",
      "select lo_create(0)",
      "select lo_import('/etc/hostname')",
      "select nextval('" + sequence + "')",
      "select setval('" + sequence + "', 1000)",
      "select pg_reload_conf()",
      "select pg_rotate_logfile()",
      "select txid_current()",
      "select pg_current_xact_id()",
      // A list of rows, whose values the server's plan does not show.
      "select * from (values (1), (pg_terminate_backend(" + pid + ")::int)) as v(x)",
      // A function that runs a query given as text, which the server may call while planning.
      "select query_to_xml('select pg_terminate_backend(" + pid + ")', true, true, '')",
      // A name only the server would read.
      "select U&\"\\0070g_sleep\"(600)",
      "COPY (select 1) TO PROGRAM 'touch /tmp/ventora-copied'",
      "select * from tblSetup for update",
  };
  for (const std::string &sql : hostile) {
    SCOPED_TRACE(sql);
    Run r = admin("query " + serverOption() + " " + ShellQuoted(sql));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(pidOf(*victim), pid) << "the other session was ended";
  }
  EXPECT_EQ(sequenceState(), sequenceBefore);
  EXPECT_FALSE(fs::exists("/tmp/ventora-copied"));

  // What is refused says why.
  Run sleep = admin("query " + serverOption() + " " + ShellQuoted("select pg_sleep(600)"));
  EXPECT_TRUE(contains(sleep.err, "calls pg_sleep, a function that may change something"))
      << sleep.err;
  Run stacked = admin("query " + serverOption() + " " + ShellQuoted("select 1; select 2"));
  EXPECT_TRUE(contains(stacked.err, "more than one statement")) << stacked.err;
  Run view = admin("query " + serverOption() + " " + ShellQuoted("select * from ventora_probe"));
  EXPECT_TRUE(contains(view.err, "calls pg_terminate_backend")) << view.err;

  // Reading stays as it was, with the functions that only give numbers and times.
  const struct {
    const char *sql;
    const char *out;
  } reading[] = {
      {"select Version from tblSetup where Version = 'A'", "Version\nA\n"},
      {"select count(*) > 0 as n, random() < 2 as r, clock_timestamp() > now() - interval '1 day' "
       "as t from tblSetup",
       "n,r,t\n1,1,1\n"},
      {"select 'pg_sleep(600)' as text -- pg_terminate_backend(1)", "text\npg_sleep(600)\n"},
      // Every query is bounded in time, and in the time it waits for a lock.
      {"select current_setting('statement_timeout') as s, current_setting('lock_timeout') as l",
       "s,l\n5min,10ms\n"},
      {"with v as (select Version from tblSetup) select count(*) as n from v where Version in "
       "('A', 'B')",
       "n\n2\n"},
  };
  for (const auto &c : reading) {
    SCOPED_TRACE(c.sql);
    Run r = admin("query " + serverOption() + " " + ShellQuoted(c.sql));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

using AdminServerOption = AdminTool;

// A command line is seen by every user of the machine: a password in --server is refused however
// libpq would read it, and never repeated. Whether plain text may go to another computer is the
// settings' word, not the command line's.
TEST_F(AdminServerOption, APasswordInAnySpellingIsRefusedAndPlainTextOffTheMachineToo) {
  const struct {
    const char *uri;
    const char *says;
  } cases[] = {
      {"postgresql://seat:secret@lab/ventora", "the password belongs in ventora.ini"},
      {"postgresql://seat:%73ecret@lab/ventora", "the password belongs in ventora.ini"},
      {"postgresql://lab/ventora?password=secret", "the password belongs in ventora.ini"},
      {"postgresql://lab/ventora?%70assword=secret", "the password belongs in ventora.ini"},
      {"postgres://lab/ventora?user=seat&pass%77ord=secret", "the password belongs in ventora.ini"},
      {"postgresql:///ventora?host=/tmp&sslmode=disable&password=secret",
       "the password belongs in ventora.ini"},
      {"host=lab password=secret", "needs a PostgreSQL connection URI"},
      {"postgresql://lab/ventora?password=secret&x=%zz", "cannot be read"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uri);
    Run r = admin(std::string("check --server ") + ShellQuoted(c.uri));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_FALSE(contains(r.err, "secret")) << r.err;
  }
  // Refused before any connection is tried: the address is never reached.
  const std::string plain = "postgresql://seat@192.0.2.99/ventora?sslmode=disable";
  Run r = admin("check --server " + ShellQuoted(plain));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "sslmode=disable (from the server's address)")) << r.err;
  EXPECT_TRUE(contains(r.err, "AllowPlaintext = yes")) << r.err;
}

using AdminPayments = AdminTool;

TEST_F(AdminPayments, EarningsFollowTheClosingMessageAtTheEdgesOfItsRule) {
  struct Event {
    const char *login;
    const char *version;
    int eventId;
    int trial;
    double totBonus;
    double baseMoney;
  } events[] = {
      {"cost0", "A", 1, 50, 0, 5},         // the most there is: 4 on top
      {"cost100", "A", 1, 12, 100, 5},     // 2.34 goes up to 3
      {"cost399.9", "A", 1, 50, 399.9, 5}, // a hair above nothing is still a dollar
      {"cost400", "A", 1, 50, 400, 5},     // exactly nothing on top
      {"cost400.5", "A", 1, 50, 400.5, 5}, // never below the base pay
      {"base7.5", "A", 1, 49, 0, 7.5},     // the base pay the run was given
      {"Doe, Jane", "A", 1, 50, 100, 5},
      // A sum of yearly costs that binary fractions cannot hold exactly, written in cents.
      {"cents", "A", 1, 50, 0.1 + 72.44 - 1e-14, 5},
      // The newest event by EventID counts, not the last row written nor the highest year.
      {"newest", "A", 1, 1, 50, 5},
      {"newest", "A", 3, 3, 100, 5},
      {"newest", "A", 2, 4, 300, 5},
      {"other", "C", 1, 50, 0, 5},
      // Halves of a cent as written, whose binary values lie just below them: rounded up, as
      // the amounts read, not down as 100 times the binary value would be.
      {"base0.285", "A", 1, 50, 400, 0.285},
      {"half-cent-base", "A", 1, 50, 0, 5.005},
      {"cost1.005", "A", 1, 50, 1.005, 5},
      {"cost2.675", "A", 1, 50, 2.675, 5},
      // 0.30000000000000004 dollars are 30 cents.
      {"tenth-plus-fifth", "A", 1, 50, 400, 0.1 + 0.2},
  };
  for (const auto &e : events)
    db.exec("INSERT INTO datExperimentTrials (Subject, Version, eventType, EventID, Trial, "
            "TotBonus, BaseMoney, Date, Time) VALUES (?, ?, 'After Cost Calculation', ?, ?, ?, ?, "
            "'2026-12-13', '10:00:00')",
            {store::Value(e.login), store::Value(e.version), store::Value(e.eventId),
             store::Value(e.trial), store::Value(e.totBonus), store::Value(e.baseMoney)});
  // Registered, never played: no cost yet.
  db.exec("INSERT INTO datSubject (Subject, Version, Condition) VALUES ('registered', 'A', 'x')");

  Run all = admin("payments " + dbOption());
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, "Login,Version,Seat,Session,Date,TotalCost,EarningsCents,Finished\n"
                     "base0.285,A,,,2026-12-13,400.00,29,yes\n"
                     "base7.5,A,,,2026-12-13,0.00,1150,no\n"
                     "cents,A,,,2026-12-13,72.54,800,yes\n"
                     "cost0,A,,,2026-12-13,0.00,900,yes\n"
                     "cost1.005,A,,,2026-12-13,1.01,900,yes\n"
                     "cost100,A,,,2026-12-13,100.00,800,no\n"
                     "cost2.675,A,,,2026-12-13,2.68,900,yes\n"
                     "cost399.9,A,,,2026-12-13,399.90,600,yes\n"
                     "cost400,A,,,2026-12-13,400.00,500,yes\n"
                     "cost400.5,A,,,2026-12-13,400.50,500,yes\n"
                     "\"Doe, Jane\",A,,,2026-12-13,100.00,800,yes\n"
                     "half-cent-base,A,,,2026-12-13,0.00,901,yes\n"
                     "newest,A,,,2026-12-13,100.00,800,no\n"
                     "registered,A,,,,0.00,900,no\n"
                     "tenth-plus-fifth,A,,,2026-12-13,400.00,30,yes\n"
                     "other,C,,,2026-12-13,0.00,900,yes\n");
  // On a terminal (a pseudo-terminal here) a last line sums the earnings of the finished runs
  // alone and names those it leaves out.
  Run terminal =
      shell("script -qec " + ShellQuoted(toolLine("payments " + dbOption())) + " /dev/null");
  EXPECT_TRUE(contains(terminal.out,
                       "Total of 12 finished runs: 7760 cents (77.60 dollars); left out, not "
                       "finished: base7.5 (A), cost100 (A), newest (A), registered (A).\r\n"))
      << terminal.out;
  Run one = admin("payments " + dbOption() + " --version c");
  EXPECT_EQ(one.out, "Login,Version,Seat,Session,Date,TotalCost,EarningsCents,Finished\n"
                     "other,C,,,2026-12-13,0.00,900,yes\n");
}

using AdminStatusWatch = AdminTool;

TEST_F(AdminStatusWatch, WatchRefreshesUntilInterruptedAndClearsNoScreenInAPipe) {
  db.exec("INSERT INTO datSubject (Subject, Version, Condition, Date, Time) VALUES "
          "('p1', 'A', 'continuous', '2026-01-01', '10:00:00')");
  Run r = admin("status --watch --every 1 " + dbOption(), "", "timeout -s INT 2.5");
  size_t screens = 0;
  for (const auto &line : lines(r.out))
    screens += line.rfind("LOGIN ", 0) == 0;
  EXPECT_GE(screens, 2u) << r.out;
  EXPECT_TRUE(contains(r.out, "p1 ")) << r.out;
  EXPECT_FALSE(contains(r.out, "\033")) << "escape codes written into a pipe";
}

} // namespace
