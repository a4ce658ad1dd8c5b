// Reading and writing CSV text the standard way (RFC 4180).
#include "results/Csv.h"

#include <string_view>

namespace {

// Only a space or a tab counts as a blank, and an empty field never has one at an end.
bool blankAtAnEnd(const std::string &field) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return !field.empty() && (blank(field.front()) || blank(field.back()));
}

// A comma, quote, CR or LF forces quotes in either mode; for example " a" stays bare under
// Separators but is quoted under SeparatorsAndBlanks.
bool needsQuotes(const std::string &field, CsvQuoting quoting) {
  if (field.find_first_of(",\"\r\n") != std::string::npos)
    return true;
  return quoting == CsvQuoting::SeparatorsAndBlanks && blankAtAnEnd(field);
}

support::Error malformed(const std::string &name, int line, const std::string &what) {
  return support::Error::format(support::codes::Failed,
                                name + ", line " + std::to_string(line) + ": " + what);
}

// The field between double quotes, a double quote in it written twice.
std::string quoted(const std::string &field) {
  // For example a"b becomes "a""b", five characters between the outer quotes.
  std::string out = "\"";
  for (char c : field) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

} // namespace

std::string CsvQuote(const std::string &field, CsvQuoting quoting) {
  if (!needsQuotes(field, quoting))
    return field;
  return quoted(field);
}

bool BeginsLikeAFormula(const std::string &text) {
  // Only the first character is looked at: the text "-5" counts, "a=b" does not.
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos;
}

// For example =A1 is written as '=A1 between double quotes, and a double quote inside it is
// doubled as in any quoted field.
std::string CsvInert(const std::string &text) {
  // Quoted whatever it holds, so that a reader that trims or splits bare fields keeps the quote
  // and the text together.
  return quoted("'" + text);
}

support::Result<std::vector<std::vector<std::string>>> ParseCsv(const std::string &text,
                                                                const std::string &name) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string cell;
  // The byte order mark is skipped only at offset zero; rfind with position 0 tests only for a
  // prefix.
  size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  int line = 1;
  // inQuotes marks an open quoted cell; quoted marks a cell that began with a quote, so text after
  // its closing quote is refused; any marks a line with at least one character, so a last line
  // with no line end still yields a record.
  bool inQuotes = false, quoted = false, any = false;
  auto endCell = [&] {
    record.push_back(cell);
    cell.clear();
    quoted = false;
  };
  for (; i < text.size(); ++i) {
    char c = text[i];
    any = true;
    if (inQuotes) {
      // Two quotes in a row inside a quoted cell give one quote, and the second is skipped.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        inQuotes = false;
      } else {
        // Line breaks inside quoted cells are counted too, so messages give the file's line and
        // not the record's.
        if (c == '\n')
          ++line;
        cell += c;
      }
      continue;
    }
    if (c == '"') {
      if (!cell.empty() || quoted)
        return malformed(name, line, "a quote inside a cell that does not begin with one");
      inQuotes = quoted = true;
    } else if (c == ',') {
      endCell();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    } else if (c == '\n') {
      endCell();
      records.push_back(std::move(record));
      record.clear();
      // Clearing any here means text that ends with a line break adds no empty last record.
      any = false;
      ++line;
    } else {
      if (quoted)
        return malformed(name, line, "text after the closing quote of a cell");
      cell += c;
    }
  }
  if (inQuotes)
    return support::Error::format(support::codes::Failed, name + ": a quoted cell is not closed");
  // Empty text gives no records; "a,b" with no line end gives one record of two fields, and "\n"
  // gives one record holding one empty field.
  if (any) {
    endCell();
    records.push_back(std::move(record));
  }
  return records;
}
