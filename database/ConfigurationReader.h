// Reading a version's configuration rows into ExperimentSetup: one rule for the program's
// loader and the researchers' check. A missing column, a Null or text number, or a value out of
// its limits (ConfigurationColumns) is reported with the version, the table, the column and the
// value as stored.
#pragma once

#include "engine/ExperimentSetup.h"
#include "platform/store/Store.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace configuration {

// Where a problem goes. The loaders keep the first as their configuration error; the checker
// collects them all. When `report` returns, reading goes on with 0, false or the empty text in
// place of the faulty value, so that one broken column hides no later one.
// Each problem names its column (empty for a problem of the whole table).
using Report = std::function<void(const std::string &column, const std::string &message)>;

// The text in double quotes, as messages show texts.
inline std::string quoted(const std::string &s) {
  return "\"" + s + "\"";
}

// A version's table, as every message names it.
struct Place {
  std::string version;
  std::string table;
  std::string row = {}; // which row, where the table has several for the version; may be empty
  std::string where() const {
    return "Version " + quoted(version) + ", table " + table + (row.empty() ? "" : ", " + row);
  }
};

// The value as stored: texts in quotes, numbers as written, Null named.
std::string stored(const store::Value &v);

store::Source setupQuery(const std::string &version);
store::Source scenarioQuery(std::int16_t scenario);
// The version's label rows of `table` in LabelNumber order, then `order` (" Asc", " Desc", "").
store::Source labelQuery(const std::string &table, const std::string &version,
                         const std::string &order);

// The tblSetup row the recordset stands on, every column into its member of `s`; then what no
// single column's limits say (the label counts of a drawn tank, the environment's arrays).
void readSetup(const store::Recordset &rs, const std::string &version, ExperimentSetup &s,
               const Report &report);
// The delay scenario's rows into the four arrays. False when the scenario cannot be used at
// all (no rows, or more than the schedule holds), so that no schedule is built from it.
bool readDelayScenario(store::Recordset &rs, const std::string &version, ExperimentSetup &s,
                       const Report &report);
// The trial at which each delay segment ends, from the lengths read.
void buildDelaySchedule(ExperimentSetup &s);
// Exactly `count` labels in LabelNumber order. False when there are fewer.
bool readLabelList(store::Recordset &rs, const Place &place, std::int16_t count,
                   std::vector<std::string> &list, const Report &report);
// One text column of the row the recordset stands on; empty for Null or a missing column.
std::string readText(const store::Recordset &rs, const Place &place, const std::string &column,
                     const Report &report);

} // namespace configuration
