// Writing the result tables as CSV files that R, pandas or a spreadsheet open directly.
#pragma once

#include "store/Store.h"

#include <string>
#include <vector>

// The tables that hold what the runs recorded.
const std::vector<std::string> &ResultTables();

// One CSV field: numbers in their shortest form, text quoted when it holds a comma, a quote or
// a line break (quotes doubled), Null as an empty field.
std::string CsvField(const store::Value &value);

// Writes <folder>/<table>.csv for each table: a header row with the column names, then one line
// per row in the table's order. Files are created readable by their owner only.
support::Status ExportTables(store::Database &db, const std::vector<std::string> &tables,
                             const std::string &folder);
