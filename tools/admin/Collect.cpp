// collect: the result rows of seat files copied into one database (another file, or a server),
// so that a lab that ran on files merges them and one that moves to a server keeps its history.
#include "Admin.h"

#include "Export.h"
#include "store/Store.h"

#include <iostream>
#include <set>

namespace admin {
namespace {

using store::Value;

// The columns a row is compared and copied by: those both tables have, except the row number,
// which each database gives itself.
std::vector<std::string> sharedColumns(const std::vector<std::string> &from,
                                       const std::vector<std::string> &to) {
  std::vector<std::string> out;
  auto same = [](const std::string &a, const std::string &b) {
    if (a.size() != b.size())
      return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  };
  for (const auto &c : from) {
    if (same(c, "ID"))
      continue;
    for (const auto &t : to)
      if (same(c, t)) {
        out.push_back(c);
        break;
      }
  }
  return out;
}

// A row as one text, for telling rows apart: each value with its kind, so that Null, the empty
// text and 0 differ.
std::string rowKey(const store::Recordset &rs, const std::vector<std::string> &columns) {
  std::string key;
  for (const auto &c : columns) {
    auto v = rs.Field(c);
    const Value value = v ? v.value() : Value();
    key += value.isNull() ? "N" : value.isText() ? "T" : "#";
    key += value.asText();
    key += '\x1f';
  }
  return key;
}

struct Copied {
  long long added = 0;
  long long skipped = 0;
};

// Copies the rows of one table that the target does not hold yet, in the source's order, in one
// transaction.
support::Result<Copied> copyTable(store::Database &source, store::Database &target,
                                  const std::string &table) {
  const std::string all = "SELECT * FROM " + table + " ORDER BY ID";
  auto from = source.OpenRecordset(store::Source::query(all), store::RecordsetType::Snapshot);
  if (!from)
    return from.error();
  auto held = target.OpenRecordset(store::Source::query(all), store::RecordsetType::Snapshot);
  if (!held)
    return held.error();
  const auto columns = sharedColumns(from->Columns(), held->Columns());
  std::multiset<std::string> present;
  for (; !held->Eof(); held->MoveNext())
    present.insert(rowKey(*held, columns));
  held->Close();

  std::string names, marks;
  for (const auto &c : columns) {
    names += (names.empty() ? "" : ", ") + c;
    marks += marks.empty() ? "?" : ", ?";
  }
  const std::string insert = "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
  if (auto st = target.Execute("BEGIN"); !st)
    return st.error();
  Copied copied;
  for (; !from->Eof(); from->MoveNext()) {
    // A row held already is skipped once for each time it is held, so that rows that are
    // equal in every column (a year played twice the same way) are kept as often as recorded.
    auto it = present.find(rowKey(*from, columns));
    if (it != present.end()) {
      present.erase(it);
      ++copied.skipped;
      continue;
    }
    std::vector<Value> values;
    for (const auto &c : columns)
      values.push_back(from->Field(c).value());
    if (auto st = target.Execute(insert, values); !st) {
      (void)target.Execute("ROLLBACK");
      return st.error();
    }
    ++copied.added;
  }
  if (auto st = target.Execute("COMMIT"); !st)
    return st.error();
  return copied;
}

int runCollect(const Arguments &args, Context &context) {
  const std::string targetPath = databasePath(args);
  if (!args.has("--db") && !args.has("--server"))
    throw UsageError("collect needs the database to copy into: --db FILE or --server URI");
  store::Key targetKey(passwordFor(targetPath, context));
  auto target = store::Database::Open(targetPath, targetKey, store::Access::ReadWrite);
  if (!target)
    return fail(targetPath + ": " + target.error().message);
  store::Key fileKey(context.settings().DatabasePassword);
  int status = 0;
  for (const auto &file : args.operands()) {
    if (file == targetPath)
      return fail(file + " is the database the rows are copied into");
    // One snapshot of the seat's file: a seat still writing to it never waits for the copy.
    auto source = store::Database::OpenSnapshot(file, fileKey);
    if (!source) {
      status = fail(file + ": " + source.error().message);
      continue;
    }
    std::cout << file << ":";
    for (const auto &table : ResultTables()) {
      auto copied = copyTable(source.value(), target.value(), table);
      if (!copied) {
        std::cout << "\n";
        return fail(file + ", " + table + ": " + copied.error().message +
                    " (the table's rows of this file were not copied; the tables before it were)");
      }
      std::cout << " " << table << " " << copied->added << " added, " << copied->skipped
                << " held already;";
    }
    std::cout << "\n";
  }
  return status;
}

} // namespace

Command collectCommand() {
  return {"collect",
          "(--db FILE | --server URI) SEATFILE...",
          "Copies the result rows of seat files (encrypted with the settings file's password)\n"
          "into one database, skipping the rows it holds already, so that running it again\n"
          "copies nothing twice.\n",
          {databaseOption(), serverOption()},
          1,
          size_t(-1),
          runCollect};
}

} // namespace admin
