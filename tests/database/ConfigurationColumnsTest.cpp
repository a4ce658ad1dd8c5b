// The one description of the configuration's columns against what else names them: the sample
// SQL the build embeds and the tables a new database gets.
#include "database/ConfigurationColumns.h"

#include "database/Schema.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

std::vector<std::string> describedColumns(const std::string &table) {
  std::vector<std::string> out;
  for (const ConfigurationColumn &c : ConfigurationColumns())
    if (table == c.table)
      out.push_back(c.name);
  return out;
}

bool isConfigurationTable(const std::string &table) {
  const auto &tables = ConfigurationTables();
  return std::find(tables.begin(), tables.end(), table) != tables.end();
}

// "a, b,\n  c" as {a, b, c}.
std::vector<std::string> names(const std::string &list) {
  std::vector<std::string> out;
  static const std::regex name(R"(\w+)");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator();
       ++it)
    out.push_back(it->str());
  return out;
}

struct Script {
  const char *name;
  const char *sql;
};

// Every INSERT into a configuration table names described columns only, and an INSERT into
// tblSetup names every column in the described order (the sample rows give every value); the
// variants made by UPDATE set described tblSetup columns.
TEST(ConfigurationColumns, TheSampleScriptsNameTheDescribedColumns) {
  const Script scripts[] = {{"sample.sql", SampleSql()},
                            {"sample_demo.sql", SampleDemoSql()},
                            {"labels.sql", LabelsSql()}};
  static const std::regex insert(R"(INSERT INTO (\w+) \(([^)]*)\))");
  static const std::regex update(R"(UPDATE variant SET ([^;]*);)");
  static const std::regex assigned(R"((\w+) = )");
  int inserts = 0;
  for (const auto &script : scripts) {
    SCOPED_TRACE(script.name);
    const std::string sql = script.sql;
    for (auto it = std::sregex_iterator(sql.begin(), sql.end(), insert);
         it != std::sregex_iterator(); ++it) {
      const std::string table = (*it)[1];
      if (!isConfigurationTable(table))
        continue;
      ++inserts;
      SCOPED_TRACE(table);
      const auto listed = names((*it)[2]);
      const auto described = describedColumns(table);
      if (table == "tblSetup") {
        EXPECT_EQ(listed, described);
        continue;
      }
      for (const auto &column : listed)
        EXPECT_NE(std::find(described.begin(), described.end(), column), described.end())
            << column << " is not a described column";
    }
    for (auto it = std::sregex_iterator(sql.begin(), sql.end(), update);
         it != std::sregex_iterator(); ++it) {
      const std::string sets = (*it)[1];
      for (auto a = std::sregex_iterator(sets.begin(), sets.end(), assigned);
           a != std::sregex_iterator(); ++a)
        EXPECT_NE(FindConfigurationColumn("tblSetup", (*a)[1]), nullptr)
            << (*a)[1] << " is not a described tblSetup column";
    }
  }
  // tblSetup and tblDelayScenarios of each sample, and the four label tables.
  EXPECT_EQ(inserts, 8);
}

// A new database holds each configuration table with the described columns in their order.
TEST(ConfigurationColumns, ANewDatabaseHasTheDescribedTables) {
  testing_support::TestDatabase db;
  for (const auto &table : ConfigurationTables()) {
    SCOPED_TRACE(table);
    auto present = db.columns(table);
    auto described = describedColumns(table);
    ASSERT_EQ(present.size(), described.size());
    for (size_t i = 0; i < present.size(); ++i)
      EXPECT_TRUE(std::equal(present[i].begin(), present[i].end(), described[i].begin(),
                             described[i].end(),
                             [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
          << present[i] << " where " << described[i] << " is described";
  }
}

} // namespace

// The column dictionary follows the columns: a column added without an entry, an entry left
// behind by a removed or renamed column, or one out of order fails here.
TEST(ConfigurationColumns, EveryColumnHasItsDictionaryEntryInOrder) {
  const auto columns = ConfigurationColumns();
  const auto described = ConfigurationColumnDescriptions();
  for (size_t i = 0; i < std::max(columns.size(), described.size()); ++i) {
    const std::string column =
        i < columns.size() ? std::string(columns[i].table) + "." + columns[i].name : "(none)";
    const std::string entry =
        i < described.size() ? std::string(described[i].table) + "." + described[i].name : "(none)";
    ASSERT_EQ(entry, column) << "entry " << i;
    EXPECT_GT(std::string(described[i].meaning).size(), 10u) << column;
    EXPECT_FALSE(AllowedValues(columns[i]).empty()) << column;
  }
}

// What a researcher reads as the allowed values is the limits the loader applies.
TEST(ConfigurationColumns, AllowedValuesStateTheLimits) {
  const struct {
    const char *table, *column, *allowed;
  } cases[] = {
      {"tblSetup", "MaxTrial", "a whole number from 1 to 30000"},
      {"tblSetup", "RetentionFactor", "a number above 0 up to 1"},
      {"tblSetup", "PercentUpFossilEmissions", "a number from 0 to 1000"},
      {"tblSetup", "graphicalMode", "0 or 1 (empty: 0)"},
      {"tblSetup", "Language", "a text: a language of tblTexts, or empty for the built-in English"},
      {"tblDelayScenarios", "inflowDelayValue", "a number from 1 to 1000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.column);
    const ConfigurationColumn *column = FindConfigurationColumn(c.table, c.column);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(AllowedValues(*column), c.allowed);
  }
}
