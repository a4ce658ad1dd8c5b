// Reading and writing CSV text the standard way (RFC 4180): the one codec of the result export
// and of the configuration's files.
#pragma once

#include "platform/support/Result.h"

#include <string>
#include <vector>

// When a written field gets quotes. A comma, a quote or a line break always needs them; blanks
// at an end need them only where a reader would otherwise trim them.
enum class CsvQuoting {
  Separators,          // the result export: R, pandas and spreadsheets keep blanks at an end
  SeparatorsAndBlanks, // the configuration's files: a spreadsheet opening one trims the blanks
};

// The field as written: unchanged, or in quotes with every quote inside doubled.
std::string CsvQuote(const std::string &field, CsvQuoting quoting);

// Whether a text cell begins as a spreadsheet formula or command may: with =, +, -, @, a tab or
// a carriage return (a spreadsheet runs "=HYPERLINK(...)" or "@SUM(...)" typed by anyone).
bool BeginsLikeAFormula(const std::string &text);

// The text as a cell that a spreadsheet shows as text and never runs: a single quote before it,
// and the whole in quotes. A CSV reader gets the text with the quote before it.
std::string CsvInert(const std::string &text);

// The records of a CSV text, each a list of fields. Lines may end in CR LF or LF; a UTF-8 byte
// order mark at the start is skipped; a last line without its line end still counts. `name`
// (a file's path) opens every error message, which gives the line of the fault: a quote inside
// a field that does not begin with one, text after a closing quote, or a quote left open.
support::Result<std::vector<std::vector<std::string>>> ParseCsv(const std::string &text,
                                                                const std::string &name);
