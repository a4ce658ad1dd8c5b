// Writing the result tables as CSV files that R, pandas or a spreadsheet open directly: UTF-8,
// fields quoted the standard way (RFC 4180), each line ended by CR LF.
#pragma once

#include "results/Tidy.h"
#include "platform/store/Store.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The tables that hold what the runs recorded.
const std::vector<std::string> &ResultTables();

// The files of a full export besides one per result table.
inline constexpr const char *YearsFileName = "years.csv";
inline constexpr const char *CodebookFileName = "codebook.csv";
// How each participant came to its version, at which seat and in which session; a full export
// writes it beside the result tables (ResultTables leaves it out: it is no record of the run).
inline constexpr const char *AssignmentsTable = "datAssignments";

// How text cells are written. Exact: byte for byte, for R and pandas. Inert: a text cell that
// begins like a formula (BeginsLikeAFormula) gets a single quote before it and quotes around it,
// so that a spreadsheet shows it and never runs it. Numbers are never changed: a value stored as
// a number (a negative amount the program wrote) stays one. Only text can begin like a formula,
// so only the text columns, which hold what people typed (login, country, answers), are touched.
enum class TextCells { Exact, Inert };

// The text cells of an export that begin like a formula, by file in the order written (files
// without any are left out), whether they were written exactly or made inert.
struct FormulaCells {
  std::vector<std::pair<std::string, long long>> files;
  long long total() const;
};

// One CSV field: numbers in their shortest form, text quoted when it holds a comma, a quote or
// a line break (quotes doubled), Null as an empty field; text made inert as `cells` says.
std::string CsvField(const store::Value &value, TextCells cells = TextCells::Exact);

// Writes <folder>/<table>.csv for each table, with the filter's participants only: a header row
// with the column names, then one line per row in the table's order. All files are written
// under temporary names, flushed to the disk and only then renamed over the old ones, so a
// failure or an interruption leaves every earlier file as it was and no partly written one.
// Files are created readable by their owner only.
// `found`, when given, hears the text cells that begin like a formula.
support::Status ExportTables(store::Database &db, const std::vector<std::string> &tables,
                             const std::string &folder, const ParticipantFilter &filter = {},
                             TextCells cells = TextCells::Exact, FormulaCells *found = nullptr);

// Everything a researcher takes away: the result tables, datAssignments.csv, years.csv (one row per
// participant and year) and codebook.csv (every column of every file explained), as one set in the
// same way. `progress`, when given, hears the file being written and the rows written so far.
// `extra` are files written with the set into folders of their own inside `folder` (the
// configuration the runs were played with), published with the rest or not at all.
using ExportProgress = std::function<void(const std::string &file, long long rows)>;
struct ExtraFile {
  std::string folder; // inside the export's folder: "config"
  std::string name;   // "tblSetup.csv"
  std::string text;   // the whole file
};
support::Status ExportResults(store::Database &db, const std::string &folder,
                              const ParticipantFilter &filter = {},
                              const ExportProgress &progress = {},
                              TextCells cells = TextCells::Exact, FormulaCells *found = nullptr,
                              const std::vector<ExtraFile> &extra = {});

// The columns of years.csv, in order.
const std::vector<std::string> &YearColumns();
