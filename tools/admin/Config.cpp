// config export / config import: the configuration tables as CSV files a spreadsheet opens, and
// back into the database in one transaction once they pass the check.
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
#include "tools/admin/Admin.h"

#include "tools/admin/Check.h"
#include "engine/Numbers.h"
#include "tools/admin/Progress.h"
#include "database/Schema.h"
#include "platform/support/Number.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace admin {
namespace {

// A file of the export whose contents cannot be taken in.
support::Error badFile(std::string message) {
  return support::Error::format(support::codes::Failed, std::move(message));
}

using store::Value;

const std::vector<std::string> &ConfigurationTables() {
  static const std::vector<std::string> tables = {
      "tblSetup", "tblDelayScenarios", "tblLabels", "tblAmtLabels", "tblEmmLabels", "tblAbsLabels"};
  return tables;
}

// The columns that tell one row from another when the dry run says what changes.
std::vector<std::string> keyColumns(const std::string &table) {
  if (table == "tblSetup")
    return {"Version"};
  if (table == "tblDelayScenarios")
    return {"ID"};
  return {"version", "LabelNumber"};
}

struct Column {
  std::string name;
  ColumnType type = ColumnType::Integer;
  bool numbered = false; // the row's number, given by the database when a new row has none
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
};

std::string lower(std::string s) {
  for (auto &c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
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

size_t columnIndex(const Table &t, const std::string &column) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i].name == column)
      return i;
  return 0;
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

// How the rows of a table are read: in the order of their key (an export), or as the table gives
// them (the places an import keeps).
enum class RowOrder { ByKey, AsStored };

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

// RFC 4180: quoted when the cell holds a separator, a quote, a line break or blanks at an end.
std::string csvCell(const std::string &cell) {
  bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
               (!cell.empty() && (cell.front() == ' ' || cell.back() == ' ' ||
                                  cell.front() == '\t' || cell.back() == '\t'));
  if (!quote)
    return cell;
  std::string out = "\"";
  for (char c : cell) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

// Reads RFC 4180 records (CRLF or LF line ends; a UTF-8 byte order mark is skipped).
support::Result<std::vector<std::vector<std::string>>> parseCsv(const std::string &text,
                                                                const std::string &path) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string cell;
  size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  int line = 1;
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
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        inQuotes = false;
      } else {
        if (c == '\n')
          ++line;
        cell += c;
      }
      continue;
    }
    if (c == '"') {
      if (!cell.empty() || quoted)
        return badFile(path + ", line " + std::to_string(line) +
                       ": a quote inside a cell that does not begin with one");
      inQuotes = quoted = true;
    } else if (c == ',') {
      endCell();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    } else if (c == '\n') {
      endCell();
      records.push_back(std::move(record));
      record.clear();
      any = false;
      ++line;
    } else {
      if (quoted)
        return badFile(path + ", line " + std::to_string(line) +
                       ": text after the closing quote of a cell");
      cell += c;
    }
  }
  if (inQuotes)
    return badFile(path + ": a quoted cell is not closed");
  if (any) {
    endCell();
    records.push_back(std::move(record));
  }
  return records;
}

// Writes the file under a temporary name and renames it, so that an interrupted export leaves
// the previous file whole.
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
    out += (i ? "," : "") + csvCell(t.columns[i].name);
  out += "\r\n";
  for (const auto &row : t.rows) {
    for (size_t i = 0; i < row.size(); ++i)
      out += (i ? "," : "") + csvCell(encodeCell(row[i], t.columns[i].type));
    out += "\r\n";
  }
  return out;
}

int runExport(const Arguments &args, Context &context, const std::string &folder) {
  const std::string where = databasePath(args);
  store::Key key(passwordFor(where, context));
  auto db = store::Database::OpenSnapshot(where, key);
  if (!db)
    return fail(cannotOpen(where, db.error(), context));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    return fail("cannot make the folder " + folder + ": " + error.message());
  for (const auto &name : ConfigurationTables()) {
    auto table = readTable(db.value(), name, RowOrder::ByKey);
    if (!table)
      return fail(name + ": " + table.error().message);
    if (auto st = writeFile(fs::path(folder) / (name + ".csv"), tableCsv(table.value())); !st)
      return fail(st.error().message);
  }
  std::cout << "Wrote the configuration tables to " << folder << ".\n";
  return 0;
}

// A table's file read against the table's columns in the database.
support::Result<Table> readFile(const fs::path &path, const std::string &name,
                                const std::vector<Column> &columns) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return support::Error::io(EIO, "cannot read " + path.string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  VENTORA_TRY_ASSIGN(auto records, parseCsv(buffer.str(), path.string()));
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
    const auto &record = (records)[r];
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

std::string shown(const Value &v) {
  if (v.isNull())
    return "Null";
  return v.isText() ? "\"" + v.asText() + "\"" : v.asText();
}

struct Changes {
  int added = 0, removed = 0, cells = 0;
  std::vector<std::string> lines;
};

// The values of a row's key columns, letter case aside, as one text.
std::string keyText(const Table &t, const std::vector<Value> &row) {
  std::string key;
  for (const auto &column : keyColumns(t.name)) {
    const Value &v = row[columnIndex(t, column)];
    key += lower(v.asText()) + (v.isNull() ? "\x01" : "") + '\0';
  }
  return key;
}

// Puts the files' rows in the order the table holds them, new rows last: an import changes no
// more of a file than the cells, whatever order the export wrote the rows in.
void placeLikeBefore(const Table &before, Table &after) {
  std::map<std::string, size_t> place;
  std::map<std::string, int> seen;
  for (size_t i = 0; i < before.rows.size(); ++i) {
    const std::string key = keyText(before, before.rows[i]);
    place.emplace(key + '\0' + std::to_string(seen[key]++), i);
  }
  seen.clear();
  std::vector<std::pair<size_t, std::vector<Value>>> placed;
  for (size_t i = 0; i < after.rows.size(); ++i) {
    const std::string key = keyText(after, after.rows[i]);
    auto it = place.find(key + '\0' + std::to_string(seen[key]++));
    placed.emplace_back(it != place.end() ? it->second : before.rows.size() + i,
                        std::move(after.rows[i]));
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  after.rows.clear();
  for (auto &p : placed)
    after.rows.push_back(std::move(p.second));
}

// What replacing `before` by `after` changes, row by row (rows matched by their key columns).
void compare(const Table &before, const Table &after, Changes &changes) {
  auto index = [](const Table &t, const std::string &column) {
    for (size_t i = 0; i < t.columns.size(); ++i)
      if (t.columns[i].name == column)
        return i;
    return size_t(0);
  };
  auto keyOf = [&](const Table &t, const std::vector<Value> &row,
                   std::map<std::string, int> &seen) {
    const std::string key = keyText(t, row);
    std::string label;
    for (const auto &column : keyColumns(t.name))
      label += (label.empty() ? "" : ", ") + column + " " + shown(row[index(t, column)]);
    int n = seen[key]++;
    if (n)
      label += " (" + std::to_string(n + 1) + ". of that key)";
    return std::make_pair(key + std::to_string(n), label);
  };
  std::map<std::string, int> seenBefore, seenAfter;
  std::map<std::string, std::pair<std::string, const std::vector<Value> *>> old;
  std::vector<std::string> order;
  for (const auto &row : before.rows) {
    auto [key, label] = keyOf(before, row, seenBefore);
    old[key] = {label, &row};
    order.push_back(key);
  }
  auto describeRow = [](const Table &t, const std::vector<Value> &row) {
    std::string text;
    for (size_t i = 0; i < row.size(); ++i)
      text += (i ? ", " : "") + t.columns[i].name + " " + shown(row[i]);
    return text;
  };
  for (const auto &row : after.rows) {
    auto [key, label] = keyOf(after, row, seenAfter);
    auto it = old.find(key);
    // A new row without a key of its own (an ID left empty) is always an addition.
    if (it == old.end()) {
      ++changes.added;
      changes.lines.push_back(after.name + ": new row " + describeRow(after, row));
      continue;
    }
    const auto &was = *it->second.second;
    for (size_t i = 0; i < after.columns.size(); ++i) {
      const Value &now = row[i];
      const Value &then = was[index(before, after.columns[i].name)];
      if (now == then)
        continue;
      ++changes.cells;
      changes.lines.push_back(after.name + ": row " + label + ": " + after.columns[i].name + " " +
                              shown(then) + " -> " + shown(now));
    }
    old.erase(it);
  }
  for (const auto &key : order)
    if (auto it = old.find(key); it != old.end()) {
      ++changes.removed;
      changes.lines.push_back(before.name + ": row " + it->second.first + " removed (" +
                              describeRow(before, *it->second.second) + ")");
    }
}

support::Status replaceTable(store::Database &db, const Table &t) {
  if (auto st = db.Execute("delete from " + t.name); !st)
    return st;
  // The names are the schema's own, plain words that both backends read without quotes (a
  // server folds them to the lower case its tables were made with).
  std::string names, marks;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    names += (i ? ", " : "") + t.columns[i].name;
    marks += i ? ", ?" : "?";
  }
  const std::string sql = "insert into " + t.name + " (" + names + ") values (" + marks + ")";
  // A new row may leave its number empty: it gets the next one after the rows before it, as a
  // file numbers a row itself, here given explicitly so that a server numbers it the same way.
  std::int64_t lastNumber = 0;
  for (size_t r = 0; r < t.rows.size(); ++r) {
    std::vector<Value> row = t.rows[r];
    for (size_t i = 0; i < row.size(); ++i) {
      if (!t.columns[i].numbered)
        continue;
      if (row[i].isNull())
        row[i] = Value(lastNumber + 1);
      if (row[i].isInteger())
        lastNumber = std::max(lastNumber, row[i].asInteger());
    }
    if (auto st = db.Execute(sql, row); !st)
      return st.error().within(t.name + ".csv, record " + std::to_string(r + 2) + ": ");
  }
  return support::success();
}

// The versions of `before` that `after` no longer holds, and of those the ones that have results:
// without its tblSetup row a finished participant's run would read as unfinished, and the
// results of the version would no longer belong to any condition. One line per such version.
support::Result<std::vector<std::string>>
removedVersionsWithResults(store::Database &db, const Table &before, const Table &after) {
  std::vector<std::string> kept;
  for (const auto &row : after.rows)
    kept.push_back(lower(row[columnIndex(after, "Version")].asText()));
  std::vector<std::string> refused;
  for (const auto &row : before.rows) {
    const std::string version = row[columnIndex(before, "Version")].asText();
    if (std::find(kept.begin(), kept.end(), lower(version)) != kept.end())
      continue;
    VENTORA_TRY_ASSIGN(
        auto rs,
        db.OpenRecordset(
            store::Source::query("select count(*) as n from (select Subject from datSubject where "
                                 "Version = ? union select Subject from datExperimentTrials where "
                                 "Version = ?) as participants",
                                 {Value(version), Value(version)}),
            store::RecordsetType::Snapshot));
    VENTORA_TRY_ASSIGN(auto count, rs.Field("n"));
    const std::int64_t n = count.asInteger();
    if (n > 0)
      refused.push_back("version \"" + version + "\" has results of " + std::to_string(n) +
                        (n == 1 ? " participant" : " participants") +
                        ", but tblSetup.csv no longer holds it");
  }
  return refused;
}

int runImport(const Arguments &args, Context &context, const std::string &folder) {
  const bool dryRun = args.has("--dry-run");
  const std::string where = databasePath(args);
  store::Key key(passwordFor(where, context));
  auto db = store::Database::Open(where, key, store::Access::ReadWrite);
  if (!db)
    return fail(cannotOpen(where, db.error(), context));

  std::vector<Table> before, after;
  for (const auto &name : ConfigurationTables()) {
    auto current = readTable(db.value(), name, RowOrder::AsStored);
    if (!current)
      return fail(name + ": " + current.error().message);
    auto incoming = readFile(fs::path(folder) / (name + ".csv"), name, current->columns);
    if (!incoming)
      return fail(incoming.error().message + "; nothing imported");
    before.push_back(std::move(current.value()));
    after.push_back(std::move(incoming.value()));
  }
  auto withResults = removedVersionsWithResults(db.value(), before[0], after[0]);
  if (!withResults)
    return fail(withResults.error().message + "; nothing imported");
  if (!withResults->empty()) {
    for (const auto &line : *withResults)
      std::cerr << "ventora-admin: " << line << ".\n";
    return fail("a version that has results cannot be removed (keep its row in tblSetup.csv); "
                "nothing " +
                std::string(dryRun ? "would be" : "was") + " imported");
  }
  Changes changes;
  for (size_t i = 0; i < before.size(); ++i)
    compare(before[i], after[i], changes);
  for (size_t i = 0; i < before.size(); ++i)
    placeLikeBefore(before[i], after[i]);

  // One transaction: the check sees the new configuration before anyone else can, and a
  // refused one is rolled back whole. The result tables are not named here at all. Its first
  // statement writes, so a plain BEGIN (the one both backends know) takes a file's write lock at
  // once as well.
  if (auto st = db->Execute("BEGIN"); !st)
    return fail(st.error().message + "; nothing imported");
  auto abandon = [&](const std::string &message) {
    (void)db->Execute("ROLLBACK");
    db->Close();
    return fail(message);
  };
  Progress progress("Writing the configuration tables");
  for (size_t i = 0; i < after.size(); ++i) {
    progress.step(i, after.size());
    if (auto st = replaceTable(db.value(), after[i]); !st)
      return abandon(st.error().message + "; nothing imported");
  }
  progress.done();
  auto problems = CheckConfiguration(db.value(), {});

  if (dryRun) {
    for (const auto &line : changes.lines)
      std::cout << line << "\n";
    for (const auto &p : problems)
      std::cout << p << "\n";
  }
  std::cerr << changes.added << (changes.added == 1 ? " row" : " rows") << " added, "
            << changes.removed << (changes.removed == 1 ? " row" : " rows") << " removed, "
            << changes.cells << (changes.cells == 1 ? " cell" : " cells") << " changed.\n";
  if (!problems.empty()) {
    if (!dryRun)
      for (const auto &p : problems)
        std::cout << p << "\n";
    return abandon("the configuration in " + folder + " does not pass the check (" +
                   std::to_string(problems.size()) +
                   (problems.size() == 1 ? " problem" : " problems") + "); nothing " +
                   (dryRun ? "would be" : "was") + " imported");
  }
  if (dryRun) {
    (void)db->Execute("ROLLBACK");
    std::cerr << "Dry run: the configuration passes the check; nothing was written.\n";
    return 0;
  }
  if (auto st = db->Execute("COMMIT"); !st)
    return abandon(st.error().message + "; nothing imported");
  db->Close();
  std::cout << "Imported the configuration from " << folder << ".\n";
  return 0;
}

int runConfig(const Arguments &args, Context &context) {
  const std::string &action = args.operands()[0];
  const std::string &folder = args.operands()[1];
  if (action == "export") {
    if (args.has("--dry-run"))
      throw UsageError("config export has no option --dry-run");
    return runExport(args, context, folder);
  }
  if (action == "import")
    return runImport(args, context, folder);
  throw UsageError("config needs export or import, not \"" + action + "\"");
}

} // namespace

Command configCommand() {
  return {
      "config",
      "export|import [--db FILE | --server URI] [--dry-run] DIR",
      "Exports the configuration tables as CSV files, or imports them once they pass the check.\n"
          "Moves the configuration tables (tblSetup, tblDelayScenarios, tblLabels, tblAmtLabels,\n"
      "tblEmmLabels, tblAbsLabels) between the database and one CSV file per table in DIR\n"
      "(UTF-8, comma separated, a header line with the column names).\n"
      "  config export DIR   writes the files (each under a temporary name, then renamed),\n"
      "                      the rows in the order of their key (Version; ID; version and\n"
      "                      LabelNumber), the same from a file as from a server.\n"
      "  config import DIR   replaces the configuration with the files' rows in one\n"
      "                      transaction, after the whole new configuration passes `check`;\n"
      "                      otherwise nothing changes. Result tables are never touched, and\n"
      "                      a version that has results cannot be removed.\n"
      "                      --dry-run lists the rows added and removed and the cells changed,\n"
      "                      and the check's findings, and writes nothing.\n"
      "Cells: an empty cell is Null; a cell beginning with an apostrophe is text without it\n"
      "(\"'\" is the empty text, \"'12\" the text 12); in number columns a cell that is a number\n"
      "is that number. A spreadsheet keeps this when it saves the file as CSV. The rows of a\n"
      "delay scenario follow their ID; a new row may leave the ID empty.\n",
      {databaseOption(),
       serverOption(),
       {"--dry-run", "", "import: show what would change, write nothing"}},
      2,
      2,
      runConfig};
}

} // namespace admin
