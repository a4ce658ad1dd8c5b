// check's design warnings on small fixture databases, the goal-seeking pilot, and what simulate
// and config export write for a researcher to read elsewhere.
#include "database/ConfigurationColumns.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TestDatabase.h"
#include "tools/admin/Check.h"
#include "tools/admin/Pilot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using testing_support::TestDatabase;

namespace {

std::vector<admin::Warning> warningsOf(TestDatabase &db, const std::vector<std::string> &versions) {
  store::Key key(testing_support::Password);
  auto open = store::Database::OpenSnapshot(db.path(), key);
  EXPECT_TRUE(open.ok());
  if (!open.ok())
    return {};
  return admin::CheckDesign(open.value(), versions);
}

std::string joined(const std::vector<admin::Warning> &warnings) {
  std::string out;
  for (const auto &w : warnings)
    out += w.text + "\n";
  return out;
}

// A copy of version A under another name, with `set` applied to it ("" for none).
std::string variantOfA(const std::string &name, const std::string &set) {
  return "CREATE TEMP TABLE variant AS SELECT * FROM tblSetup WHERE Version = 'A';"
         "UPDATE variant SET Version = '" +
         name + "'" + (set.empty() ? "" : ", " + set) +
         ";"
         "INSERT INTO tblSetup SELECT * FROM variant; DROP TABLE variant;"
         "INSERT INTO tblLabels (LabelName, LabelNumber, version) "
         "  SELECT LabelName, LabelNumber, '" +
         name +
         "' FROM tblLabels WHERE version = 'A';"
         "INSERT INTO tblAmtLabels (LabelName, LabelNumber, version) "
         "  SELECT LabelName, LabelNumber, '" +
         name +
         "' FROM tblAmtLabels WHERE version = 'A';"
         "INSERT INTO tblEmmLabels (LabelName, LabelNumber, version) "
         "  SELECT LabelName, LabelNumber, '" +
         name +
         "' FROM tblEmmLabels WHERE version = 'A';"
         "INSERT INTO tblAbsLabels (LabelName, LabelNumber, version) "
         "  SELECT LabelName, LabelNumber, '" +
         name + "' FROM tblAbsLabels WHERE version = 'A';";
}

// Each design the researcher cannot have meant, as one change to the shipped sample, and the
// warning that names it: its version, table, column and value, and what to change.
TEST(CheckDesign, EachDesignFaultIsNamedWithWhatToChange) {
  const struct {
    const char *name;
    std::string sql;
    std::string version;
    std::vector<std::string> parts; // in this order, in one warning of the version
  } cases[] = {
      {"a five-year delay (the researcher's 900 +- 25 version)",
       "INSERT INTO tblDelayScenarios (DelayScenario, inflowDelayValue, inflowDelayLength,"
       " outflowDelayValue, outflowDelayLength) VALUES (9, 5, 1000, 1, 1000);" +
           variantOfA("Late", "DelayScenario = 9, GoalLinePoisition = 900, "
                              "UpperBoundFromGoal = 25, LowerBoundFromGoal = 25"),
       "Late",
       {"Version \"Late\", table tblDelayScenarios, column inflowDelayValue = 5 (DelayScenario 9)",
        "0 to 0 in ", " of the 50 years a participant decides (years 2, 3, 4, 5,",
        "delay of 1 year"}},
      {"no emissions before the run",
       "UPDATE tblSetup SET InitialFossilEmissions = 0, InitialLandUseEmissions = 0 "
       "WHERE Version = 'C'",
       "C",
       {"Version \"C\", table tblSetup, column InitialFossilEmissions = 0 and "
        "InitialLandUseEmissions = 0",
        "0 to 0 in 50 of the 50 years", "give them the emissions the participant starts from"}},
      {"a band of no width",
       "UPDATE tblSetup SET UpperBoundFromGoal = 0, LowerBoundFromGoal = 0 WHERE Version = 'B'",
       "B",
       {"Version \"B\", table tblSetup, column LowerBoundFromGoal = 0 and UpperBoundFromGoal = 0 "
        "(goal 938)",
        "the single value 938", "give the band a width"}},
      {"a band below the pre-industrial level",
       "UPDATE tblSetup SET GoalLinePoisition = 500 WHERE Version = 'D'",
       "D",
       {"Version \"D\", table tblSetup, column GoalLinePoisition = 500",
        "lies below PreIndustryLevel 590", "put the goal above it"}},
      {"a condition whose pictures state another goal",
       "UPDATE tblSetup SET GoalLinePoisition = 900 WHERE Version = 'A'",
       "A",
       {"Version \"A\", table tblSetup, column GoalLinePoisition = 900",
        "pictures of version A state a goal of 938", "Images/A/picBox1.bmp"}},
      {"a new version",
       variantOfA("E", ""),
       "E",
       {"Version \"E\", table tblSetup, column Version = \"E\"",
        "no instruction pictures of its own", "Images/E/picBox1.bmp", "no demonstration"}},
      {"a new version with a goal of its own",
       variantOfA("F", "GoalLinePoisition = 940"),
       "F",
       {"Version \"F\", table tblSetup, column Version = \"F\"", "its goal is 940, not 938"}},
      {"a cost no decision escapes",
       "UPDATE tblSetup SET BonusAmount = 50 WHERE Version = 'A'",
       "A",
       {"Version \"A\", table tblSetup, column BaseMoney = 5",
        "all 8 simulated participants deciding at random within the ranges (seed 1) earn only "
        "the base pay",
        "and so does one who steers to the goal"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase db;
    db.exec(c.sql);
    const auto warnings = warningsOf(db, {c.version});
    bool found = false;
    for (const auto &w : warnings) {
      EXPECT_EQ(w.version, c.version);
      EXPECT_EQ(w.text.find('\n'), std::string::npos) << w.text;
      size_t at = 0;
      bool all = true;
      for (const auto &part : c.parts) {
        at = w.text.find(part, at);
        if (at == std::string::npos) {
          all = false;
          break;
        }
      }
      found = found || all;
    }
    EXPECT_TRUE(found) << joined(warnings);
  }
}

// The shipped conditions are designs meant as they are; a warning about them would teach the
// researcher to ignore the warnings.
TEST(CheckDesign, TheShippedConditionsGiveNoWarning) {
  TestDatabase db;
  EXPECT_EQ(joined(warningsOf(db, {"A", "B", "C", "D"})), "");
}

// A version the program refuses is left to the check of the configuration: it is not played.
TEST(CheckDesign, AVersionWithProblemsIsNotPlayed) {
  TestDatabase db;
  db.exec("UPDATE tblSetup SET MaxTrial = 0, GoalLinePoisition = 900 WHERE Version = 'A'");
  EXPECT_EQ(joined(warningsOf(db, {"A", "Z"})), "");
}

pilot::Outcome playGoalSeeking(TestDatabase &db, const std::string &version) {
  testing_support::ResetProgram();
  auto run =
      pilot::Play(db.path(), testing_support::Password, version, "seeker", pilot::GoalSeeking());
  EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error().message);
  return run.ok() ? run.value() : pilot::Outcome{};
}

// The goal-seeking pilot lands in the band and stays, and the pay shows it; deciding every year
// and every five years. (In the unit blocks the whole-number ranges cannot fall below 6 and 1,
// so no participant can hold the stock there.)
TEST(GoalSeeking, LandsInsideTheBandAndEarnsMoreThanTheBasePay) {
  for (const char *version : {"A", "B"}) {
    SCOPED_TRACE(version);
    TestDatabase db;
    const pilot::Outcome run = playGoalSeeking(db, version);
    ASSERT_EQ(run.years.size(), 50u);
    EXPECT_TRUE(run.adjusted.empty()) << "a decision outside the ranges shown";
    // Once in the band, never out of it again: the pilot does not overshoot.
    int firstInside = 0;
    for (const YearRow &y : run.years) {
      ASSERT_TRUE(y.stock && y.goalLower && y.goalUpper);
      const bool inside = *y.goalLower <= *y.stock && *y.stock <= *y.goalUpper;
      if (inside && !firstInside)
        firstInside = y.year;
      if (firstInside) {
        EXPECT_TRUE(inside) << "year " << y.year << ": " << *y.stock;
      }
    }
    EXPECT_GT(firstInside, 0);
    EXPECT_LT(firstInside, 30);
    EXPECT_GT(run.earnings, 5); // the sample's BaseMoney
  }
}

// A goal the stock starts above: the pilot brings the stock down into the band as well.
TEST(GoalSeeking, BringsAStockDownIntoTheBand) {
  TestDatabase db;
  db.exec("UPDATE tblSetup SET GoalLinePoisition = 760 WHERE Version = 'A'");
  const pilot::Outcome run = playGoalSeeking(db, "A");
  ASSERT_FALSE(run.years.empty());
  ASSERT_TRUE(run.years.back().stock);
  EXPECT_NEAR(*run.years.back().stock, 760, 15);
}

// ---- The tool as a process ------------------------------------------------------------------

class DesignTool : public testing::Test {
protected:
  void SetUp() override {
    settings_ = (fs::path(db_.folder()) / "design.ini").string();
    std::ofstream(settings_) << "DatabasePassword = " << testing_support::Password << "\n";
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::owner_write);
  }
  testing_support::CommandRun tool(const std::string &args) {
    return testing_support::RunCommand("TMPDIR='" + db_.folder() +
                                       "' QT_QPA_PLATFORM=offscreen '" ADMIN_PATH "' --settings '" +
                                       settings_ + "' " + args + " 2>&1");
  }
  std::string dbOption() { return "--db '" + db_.path() + "'"; }
  TestDatabase db_;
  std::string settings_;
};

// years.csv of simulate read back by Python's csv module, as a researcher's script would: one
// row per participant and year with the strategy, the goal-seeking stock inside the band at
// the end.
TEST_F(DesignTool, SimulatedYearsReadBackWithPythonsCsvModule) {
  const std::string out = db_.folder() + "/sim";
  const auto ran = tool("simulate " + dbOption() +
                        " --strategy goal-seeking --participants 2 --out '" + out + "' A");
  ASSERT_EQ(ran.status, 0) << ran.output;
  const auto read = testing_support::RunCommand(
      "/usr/bin/python3 -c 'import csv, sys\n"
      "rows = list(csv.DictReader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\")))\n"
      "last = [r for r in rows if r[\"year\"] == \"50\"]\n"
      "print(len(rows), sorted(set(r[\"login\"] for r in rows)), rows[0][\"strategy\"],"
      " repr(rows[0][\"seed\"]), list(rows[0])[:3], all(float(r[\"goal_lower\"]) <="
      " float(r[\"stock\"]) <= float(r[\"goal_upper\"]) for r in last),"
      // Every row as long as the header: a cell short or over reads as None.
      " all(None not in r and None not in r.values() for r in rows), rows[0][\"inflow_delay\"])'"
      " '" +
      out + "/years.csv' 2>&1");
  EXPECT_EQ(read.output, "100 ['pilot-1', 'pilot-2'] goal-seeking '' ['login', 'version', "
                         "'year'] True True 1\n");

  const auto random =
      tool("simulate " + dbOption() + " --participants 2 --seed 7 --out '" + out + "' A");
  ASSERT_EQ(random.status, 0) << random.output;
  const auto seeded =
      testing_support::RunCommand("/usr/bin/python3 -c 'import csv, sys\n"
                                  "rows = list(csv.DictReader(open(sys.argv[1], newline=\"\")))\n"
                                  "print(set((r[\"strategy\"], r[\"seed\"]) for r in rows))' '" +
                                  out + "/years.csv' 2>&1");
  EXPECT_EQ(seeded.output, "{('random', '7')}\n");
}

// The spread of random participants says when no decision changes the pay, and only then.
TEST_F(DesignTool, SimulateWarnsWhenEveryParticipantEarnsTheBasePay) {
  const struct {
    const char *bonus;
    bool warned;
  } cases[] = {{"0.1", false}, {"50", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bonus);
    db_.exec(std::string("UPDATE tblSetup SET BonusAmount = ") + c.bonus + " WHERE Version = 'A'");
    const auto ran = tool("simulate " + dbOption() + " --participants 8 A");
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(ran.output.find("warning: every simulated participant earns the base pay of 5 "
                              "dollars (tblSetup BaseMoney)") != std::string::npos,
              c.warned)
        << ran.output;
  }
}

TEST_F(DesignTool, SimulateRefusesAStrategyItDoesNotKnowOrCannotCombine) {
  const struct {
    std::string args, message;
  } cases[] = {
      {"--strategy greedy A",
       "--strategy needs random, goal-seeking or year-before, not \"greedy\""},
      {"--strategy goal-seeking --decisions 1,1 A",
       "--decisions and --strategy exclude each other"},
      {"--strategy goal-seeking --seed 3 A",
       "--seed goes with --participants or --strategy random"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    const auto ran = tool("simulate " + dbOption() + " " + c.args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.output.find(c.message), std::string::npos) << ran.output;
  }
}

// columns.csv of config export holds one line per configuration column and an import, which
// reads only the tables' files, leaves it aside.
TEST_F(DesignTool, ConfigExportWritesTheColumnDictionaryThatImportLeavesAside) {
  const std::string out = db_.folder() + "/config";
  ASSERT_EQ(tool("config export " + dbOption() + " '" + out + "'").status, 0);
  const auto read = testing_support::RunCommand(
      "/usr/bin/python3 -c 'import csv, sys\n"
      "rows = list(csv.DictReader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\")))\n"
      "print(len(rows))\n"
      "for r in rows:\n"
      "  if r[\"column\"] in (\"MaxTrial\", \"Language\"): print(r[\"table\"], r[\"column\"],"
      " r[\"unit\"], r[\"allowed\"], sep=\"|\")' '" +
      out + "/columns.csv' 2>&1");
  EXPECT_EQ(read.output, std::to_string(ConfigurationColumns().size()) +
                             "\n"
                             "tblSetup|MaxTrial|years|a whole number from 1 to 30000\n"
                             "tblSetup|Language||a text: a language of tblTexts, or empty for "
                             "the built-in English\n");
  const auto imported = tool("config import " + dbOption() + " '" + out + "'");
  EXPECT_EQ(imported.status, 0) << imported.output;

  const auto printed = tool("check --columns");
  EXPECT_EQ(printed.status, 0);
  EXPECT_NE(printed.output.find("  MaxTrial (years): a whole number from 1 to 30000.\n"),
            std::string::npos)
      << printed.output;
  EXPECT_EQ(tool("check --columns A").status, 2);
}

} // namespace
