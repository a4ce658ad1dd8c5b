// The columns of the configuration tables, described once: the schema creates the tables from
// this description, the loader reads a version's tblSetup row into ExperimentSetup by it, and
// every configured number is bounded by it, alike for the program and the researchers' check.
#pragma once

#include "engine/ExperimentSetup.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// What a column of any table holds; each backend spells the kinds its own way (Schema.cpp).
// Flags are 0/1 defaulting to 0, dates are ISO text (YYYY-MM-DD) and times of day text HH:MM:SS.
// Texts that the program looks up (logins, versions, user names) compare without letter case.
enum class ColumnKind {
  Id,           // the row's number, given by the database
  Integer,      // a whole number
  Real,         // a float
  Text,         // a text
  RequiredText, // a text that must be given
  Lookup,       // a text compared without letter case
  LookupKey,    // the table's key, compared without letter case
  Flag,         // 0 or 1, 0 unless set
};

// The range a configured number must lie in for the run to play it.
struct ColumnLimits {
  double least;
  double most;
  bool leastExcluded = false; // the value must lie above `least`, not on it
};

// Where the loader puts a tblSetup column's value; the member's type says how it is read (a
// whole number of that width, a number, a flag or a text).
using SetupField = std::variant<std::monostate, std::int32_t ExperimentSetup::*,
                                std::int16_t ExperimentSetup::*, double ExperimentSetup::*,
                                bool ExperimentSetup::*, std::string ExperimentSetup::*>;

struct ConfigurationColumn {
  const char *table;
  const char *name; // as the program writes it
  ColumnKind kind;
  std::optional<ColumnLimits> limits; // every number the loader reads has them
  SetupField field;                   // tblSetup's values only; none for its key
};

// Every column of the configuration tables, table by table, each table's in its order.
std::span<const ConfigurationColumn> ConfigurationColumns();

// The configuration tables, in the order the schema creates them.
const std::vector<std::string> &ConfigurationTables();

// The column of that table (names compare exactly), or nothing.
const ConfigurationColumn *FindConfigurationColumn(const std::string &table,
                                                   const std::string &column);

// What a configuration column means to the researcher who fills it in: the column dictionary of
// `ventora-admin check --columns` and of config export's columns.csv. Every column of
// ConfigurationColumns() has one.
struct ColumnDescription {
  const char *table;
  const char *name;
  const char *unit;              // empty where the value has none
  const char *meaning;           // one or two sentences
  const char *allowed = nullptr; // where the kind and the limits do not say it all
};

// Every description, in the order of ConfigurationColumns().
std::span<const ColumnDescription> ConfigurationColumnDescriptions();

// The description of that column (names compare exactly), or nothing.
const ColumnDescription *DescribeConfigurationColumn(const std::string &table,
                                                     const std::string &column);

// The values the column takes, as a sentence fragment: from its description where that says it,
// otherwise from its kind and limits ("a whole number from 1 to 30000").
std::string AllowedValues(const ConfigurationColumn &column);
