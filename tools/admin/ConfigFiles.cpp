// The configuration tables as rows of values: read from the database or from a CSV file, and
// written as the CSV file a spreadsheet opens.
#include "tools/admin/ConfigFiles.h"

#include "database/ConfigurationColumns.h"

#include "engine/Numbers.h"
#include "platform/support/Number.h"
#include "results/Csv.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace admin::config {

using store::Value;

std::vector<std::string> keyColumns(const std::string &table) {
  if (table == "tblSetup")
    return {"Version"};
  if (table == "tblDelayScenarios")
    return {"ID"};
  return {"version", "LabelNumber"};
}

std::string lower(std::string s) {
  for (auto &c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

namespace {

// A file of the export whose contents cannot be taken in.
support::Error badFile(std::string message) {
  return support::Error::format(support::codes::Failed, std::move(message));
}

// The columns as the schema defines them, so that a file and a server read the same cells alike.
std::vector<Column> columnsOf(const std::string &table) {
  std::vector<Column> out;
  for (const auto &c : SchemaColumns(table))
    out.push_back({c.name, c.type, c.numbered});
  return out;
}

// What the column makes of a value on insert, so that a file compares with the stored rows as
// the database will hold them.
Value stored(const Value &v, ColumnType type) {
  if (type == ColumnType::Real && v.isInteger())
    return Value(double(v.asInteger()));
  if (type == ColumnType::Integer && v.isReal()) {
    double d = v.asDouble();
    if (d == std::trunc(d) && std::fabs(d) < 9.2e18)
      return Value(std::int64_t(d));
  }
  if (type == ColumnType::Text && (v.isInteger() || v.isReal()))
    return Value(v.asText());
  return v;
}

// One order for both backends, whatever their collations: Null first, then numbers by value,
// then texts without regard to ASCII letter case (and byte by byte where only case differs).
int compareValues(const Value &a, const Value &b) {
  auto rank = [](const Value &v) { return v.isNull() ? 0 : v.isText() ? 2 : 1; };
  if (rank(a) != rank(b))
    return rank(a) < rank(b) ? -1 : 1;
  if (a.isNull())
    return 0;
  if (a.isInteger() && b.isInteger())
    return a.asInteger() < b.asInteger() ? -1 : a.asInteger() > b.asInteger() ? 1 : 0;
  if (!a.isText())
    return a.asDouble() < b.asDouble() ? -1 : a.asDouble() > b.asDouble() ? 1 : 0;
  const std::string x = a.asText(), y = b.asText();
  if (int c = lower(x).compare(lower(y)))
    return c < 0 ? -1 : 1;
  return x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
}

// Rows by their key columns, then by every column: an export reads the same on a file and on a
// server, and again after an import of it.
void sortRows(Table &t) {
  std::vector<size_t> order;
  for (const auto &column : keyColumns(t.name))
    order.push_back(columnIndex(t, column));
  for (size_t i = 0; i < t.columns.size(); ++i)
    order.push_back(i);
  std::stable_sort(t.rows.begin(), t.rows.end(), [&](const auto &a, const auto &b) {
    for (size_t i : order)
      if (int c = compareValues(a[i], b[i]))
        return c < 0;
    return false;
  });
}

// A whole cell as a number: digits with an optional sign, point and exponent, nothing else.
std::optional<Value> plainNumber(const std::string &cell) {
  size_t i = 0, n = cell.size();
  auto digits = [&] {
    size_t start = i;
    while (i < n && std::isdigit(static_cast<unsigned char>(cell[i])))
      ++i;
    return i - start;
  };
  if (i < n && (cell[i] == '+' || cell[i] == '-'))
    ++i;
  size_t whole = digits(), fraction = 0;
  bool real = false;
  if (i < n && cell[i] == '.') {
    ++i;
    fraction = digits();
    real = true;
  }
  if (whole + fraction == 0)
    return std::nullopt;
  if (i < n && (cell[i] == 'e' || cell[i] == 'E')) {
    ++i;
    if (i < n && (cell[i] == '+' || cell[i] == '-'))
      ++i;
    if (digits() == 0)
      return std::nullopt;
    real = true;
  }
  if (i != n)
    return std::nullopt;
  if (!real) {
    errno = 0;
    long long v = std::strtoll(cell.c_str(), nullptr, 10);
    if (errno != ERANGE)
      return Value(std::int64_t(v));
  }
  double d = 0; // the grammar checked above is the reader's
  support::ReadLeadingNumber(cell, d);
  return Value(d);
}

Value decodeCell(const std::string &cell, ColumnType type) {
  if (cell.empty())
    return Value();
  if (cell[0] == '\'')
    return Value(cell.substr(1));
  if (type != ColumnType::Text)
    if (auto number = plainNumber(cell))
      return *number;
  return Value(cell);
}

std::string encodeCell(const Value &v, ColumnType type) {
  if (v.isNull())
    return {};
  if (v.isInteger())
    return std::to_string(v.asInteger());
  if (v.isReal())
    return ShortestText(v.asDouble());
  const std::string text = v.asText();
  if (text.empty() || text[0] == '\'' || (type != ColumnType::Text && plainNumber(text)))
    return "'" + text;
  return text;
}

} // namespace

size_t columnIndex(const Table &t, const std::string &column) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i].name == column)
      return i;
  return 0;
}

support::Result<Table> readTable(store::Database &db, const std::string &name, RowOrder order) {
  Table t{name, columnsOf(name), {}};
  // The table names are our own fixed list, never outside input.
  VENTORA_TRY_ASSIGN(auto rs, db.OpenRecordset(store::Source::query("select * from " + name),
                                               store::RecordsetType::Snapshot));
  const auto present = rs.Columns();
  for (const auto &c : t.columns)
    if (std::none_of(present.begin(), present.end(),
                     [&](const std::string &p) { return lower(p) == lower(c.name); }))
      return store::Error{store::errors::NoSuchColumn,
                          "the table " + name + " has no column " + c.name};
  for (; !rs.Eof(); rs.MoveNext()) {
    std::vector<Value> row;
    for (const auto &c : t.columns) {
      auto v = rs.Field(c.name);
      row.push_back(v ? v.value() : Value());
    }
    t.rows.push_back(std::move(row));
  }
  if (order == RowOrder::ByKey)
    sortRows(t);
  return t;
}

support::Status writeFile(const fs::path &path, const std::string &text) {
  fs::path temporary = path;
  temporary += ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out)
      return support::Error::io(EIO, "cannot write " + temporary.string());
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error)
    return support::Error::io(error.value(),
                              "cannot write " + path.string() + ": " + error.message());
  return support::success();
}

std::string tableCsv(const Table &t) {
  std::string out;
  for (size_t i = 0; i < t.columns.size(); ++i)
    out += (i ? "," : "") + CsvQuote(t.columns[i].name, CsvQuoting::SeparatorsAndBlanks);
  out += "\r\n";
  for (const auto &row : t.rows) {
    for (size_t i = 0; i < row.size(); ++i)
      out += (i ? "," : "") +
             CsvQuote(encodeCell(row[i], t.columns[i].type), CsvQuoting::SeparatorsAndBlanks);
    out += "\r\n";
  }
  return out;
}

std::string columnsCsv() {
  std::string out = "table,column,unit,allowed,meaning\r\n";
  for (const ConfigurationColumn &c : ConfigurationColumns()) {
    const ColumnDescription *d = DescribeConfigurationColumn(c.table, c.name);
    const std::string cells[] = {c.table, c.name, d ? d->unit : "", AllowedValues(c),
                                 d ? d->meaning : ""};
    for (const std::string &cell : cells)
      out += (&cell == cells ? "" : ",") + CsvQuote(cell, CsvQuoting::SeparatorsAndBlanks);
    out += "\r\n";
  }
  return out;
}

support::Result<Table> readFile(const fs::path &path, const std::string &name,
                                const std::vector<Column> &columns) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return support::Error::io(EIO, "cannot read " + path.string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  VENTORA_TRY_ASSIGN(const auto records, ParseCsv(buffer.str(), path.string()));
  if (records.empty())
    return badFile(path.string() + ": no header line");
  const auto &header = records.front();
  Table t{name, {}, {}};
  for (const auto &title : header) {
    auto it = std::find_if(columns.begin(), columns.end(),
                           [&](const Column &c) { return lower(c.name) == lower(title); });
    if (it == columns.end())
      return badFile(path.string() + ": the table " + name + " has no column \"" + title + "\"");
    for (const auto &known : t.columns)
      if (known.name == it->name)
        return badFile(path.string() + ": the column " + it->name + " is there twice");
    t.columns.push_back(*it);
  }
  for (const auto &c : columns)
    if (std::none_of(t.columns.begin(), t.columns.end(),
                     [&](const Column &k) { return k.name == c.name; }))
      return badFile(path.string() + ": the column " + c.name + " is missing");
  for (size_t r = 1; r < records.size(); ++r) {
    const auto &record = records[r];
    if (record.size() == 1 && record[0].empty())
      continue; // a blank line, as spreadsheets leave at the end
    if (record.size() != t.columns.size())
      return badFile(path.string() + ", record " + std::to_string(r + 1) + ": " +
                     std::to_string(record.size()) + " cells, but the header names " +
                     std::to_string(t.columns.size()));
    std::vector<Value> row;
    for (size_t i = 0; i < record.size(); ++i)
      row.push_back(stored(decodeCell(record[i], t.columns[i].type), t.columns[i].type));
    t.rows.push_back(std::move(row));
  }
  return t;
}

} // namespace admin::config
