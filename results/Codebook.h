// What every column of the exported files holds, for the researcher who opens them later.
#pragma once

#include <string>
#include <vector>

struct CodebookEntry {
  std::string file;   // the CSV file
  std::string column; // the column's header
  std::string type;   // text, whole number, number, flag (0/1), date, time of day
  std::string unit;   // empty where none applies
  std::string meaning;
};

// The entry of a column, or nothing for a column the codebook does not know.
const CodebookEntry *FindCodebookEntry(const std::string &file, const std::string &column);
