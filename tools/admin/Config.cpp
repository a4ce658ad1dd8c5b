// config export / config import: the configuration tables as CSV files a spreadsheet opens
// (ConfigFiles.h says how a cell reads back), and back into the database in one transaction once
// they pass the check.
#include "tools/admin/Admin.h"

#include "database/ConfigurationColumns.h"
#include "tools/admin/Check.h"
#include "tools/admin/ConfigFiles.h"
#include "tools/admin/Progress.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

namespace fs = std::filesystem;

namespace admin {
namespace {

using namespace config;
using store::Value;

int runExport(const Arguments &args, Context &context, const std::string &folder) {
  const std::string where = databasePath(args);
  // An export without tblSetup.Language would not import into this version's database.
  auto db = OpenUpgradedSnapshot(where, context, "config export");
  if (!db)
    return fail(db.error().message);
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
  if (auto st = writeFile(fs::path(folder) / ColumnsFileName, columnsCsv()); !st)
    return fail(st.error().message);
  std::cout << "Wrote the configuration tables to " << folder << ", and " << ColumnsFileName
            << ", what each column means.\n";
  return 0;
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
  if (auto upgraded = RequireUpgraded(db.value(), where, "config import"); !upgraded)
    return fail(upgraded.error().message);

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
      "delay scenario follow their ID; a new row may leave the ID empty.\n"
      "Export also writes columns.csv, the column dictionary (table, column, unit, allowed\n"
      "values, meaning; `check --columns` prints it); import leaves it aside.\n",
      {databaseOption(),
       serverOption(),
       {"--dry-run", "", "import: show what would change, write nothing"}},
      2,
      2,
      runConfig};
}

} // namespace admin
