// export and query: reading the results while a run may be going on.
#include "Admin.h"

#include "Export.h"
#include "store/Store.h"

#include <iostream>

namespace admin {
namespace {

int runExport(const Arguments &args, Context &context) {
  std::string dbPath = databasePath(args);
  const std::string &folder = args.operands()[0];
  store::Key key(passwordFor(dbPath, context));
  // One snapshot for all tables; a running program goes on writing meanwhile.
  auto db = store::Database::OpenSnapshot(dbPath, key);
  if (!db)
    return fail(db.error().message);
  auto status = ExportTables(db.value(), ResultTables(), folder);
  if (!status)
    return fail(status.error().message);
  std::cout << "Wrote the result tables of " << dbPath << " to " << folder << ".\n";
  return 0;
}

int runQuery(const Arguments &args, Context &context) {
  std::string dbPath = databasePath(args);
  const std::string &sql = args.operands()[0];
  store::Key key(passwordFor(dbPath, context));
  auto db = store::Database::OpenSnapshot(dbPath, key);
  if (!db)
    return fail(db.error().message);
  auto rs = db->OpenRecordset(store::Source::query(sql), store::RecordsetType::Snapshot);
  if (!rs)
    return fail(rs.error().message);
  auto columns = rs->Columns();
  for (size_t i = 0; i < columns.size(); ++i)
    std::cout << (i ? "," : "") << CsvField(store::Value(columns[i]));
  std::cout << "\n";
  for (; !rs->Eof(); rs->MoveNext()) {
    for (size_t i = 0; i < columns.size(); ++i) {
      auto v = rs->Field(columns[i]);
      std::cout << (i ? "," : "") << (v ? CsvField(v.value()) : std::string());
    }
    std::cout << "\n";
  }
  return 0;
}

} // namespace

Command exportCommand() {
  return {"export",
          "[--db FILE | --server URI] FOLDER",
          "Writes the result tables (datSubject, datExperimentTrials, datTrialSummary,\n"
          "datUserTimesSummary, datQuestionnaire) as CSV files into FOLDER, from one snapshot\n"
          "that never holds up a running program.\n",
          {databaseOption(), serverOption()},
          1,
          1,
          runExport};
}

Command queryCommand() {
  return {"query",
          "[--db FILE | --server URI] SQL",
          "Runs one statement that only reads and prints its rows as CSV with a header line.\n"
          "Statements that would change the database are refused.\n",
          {databaseOption(), serverOption()},
          1,
          1,
          runQuery};
}

} // namespace admin
