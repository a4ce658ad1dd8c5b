// The configuration tables as rows of values: read from the database or from a CSV file, and
// written as the CSV file a spreadsheet opens.
//
// How a cell reads back (the same rule both ways, so that a file comes back unchanged):
//   - an empty cell is Null;
//   - a cell that begins with an apostrophe is text, without that first apostrophe: "'" is the
//     empty text, "'12" the text 12 (export writes the apostrophe only where it is needed);
//   - in a text column any other cell is that text;
//   - in a number column a cell that is wholly a number (digits, an optional sign, point and
//     exponent) is that number, and anything else is text.
// A spreadsheet keeps all of this when it saves as CSV: it neither adds nor removes apostrophes
// inside a cell, and numbers stay numbers.
#pragma once

#include "database/Schema.h"
#include "platform/store/Store.h"

#include <filesystem>
#include <string>
#include <vector>

namespace admin::config {

struct Column {
  std::string name;
  ColumnType type = ColumnType::Integer;
  bool numbered = false; // the row's number, given by the database when a new row has none
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<store::Value>> rows;
};

// The columns that tell one row from another when the dry run says what changes.
std::vector<std::string> keyColumns(const std::string &table);

// The text with its ASCII letters in lower case.
std::string lower(std::string s);

// Where the column stands in the table; 0 for a column it does not have.
size_t columnIndex(const Table &t, const std::string &column);

// How the rows of a table are read: in the order of their key (an export), or as the table gives
// them (the places an import keeps).
enum class RowOrder { ByKey, AsStored };

// The table's rows with the columns the schema defines; an error when the table lacks one.
support::Result<Table> readTable(store::Database &db, const std::string &name, RowOrder order);

// A table's file read against the table's columns in the database: every column once, in any
// order, each cell made what the column makes of it on insert.
support::Result<Table> readFile(const std::filesystem::path &path, const std::string &name,
                                const std::vector<Column> &columns);

// The table as CSV text: the header, then one line per row, each ended by CR LF.
std::string tableCsv(const Table &t);

// The column dictionary beside the tables' files: one line per column of every configuration
// table (table, column, unit, allowed, meaning). An import reads the tables' files only.
inline constexpr const char *ColumnsFileName = "columns.csv";
std::string columnsCsv();

// Writes the file under a temporary name and renames it, so that an interrupted export leaves
// the previous file whole.
support::Status writeFile(const std::filesystem::path &path, const std::string &text);

} // namespace admin::config
