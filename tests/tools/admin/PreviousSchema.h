// A database as the previous version made it: no tblTexts, tblSessions or datAssignments, no
// Language in tblSetup, and on a server no ventora_assign; every other row as it was.
#pragma once

#include "database/Schema.h"
#include "platform/store/Store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace testing_support {

// tblSetup as the previous version declared it on a file: this version's declaration without
// the line of Language.
inline std::string PreviousSetupDeclaration() {
  const std::string all = SchemaSql(SqlDialect::SQLite);
  const size_t start = all.find("CREATE TABLE tblSetup (");
  std::string declaration = all.substr(start, all.find("\n);", start) - start) + "\n)";
  const size_t at = declaration.find(",\n  Language ");
  const size_t next = std::min(declaration.find(",\n", at + 1), declaration.find("\n)", at + 1));
  return declaration.erase(at, next - at);
}

inline void MakePreviousVersion(store::Database &db, bool server) {
  std::string sql = "BEGIN;\n";
  if (server) {
    sql += "ALTER TABLE tblSetup DROP COLUMN Language;\n"
           "DROP FUNCTION IF EXISTS ventora_assign(text, text, text, text, text, text, text);\n";
  } else {
    // The file's SQLite has no DROP COLUMN: the rows go through a table of their own.
    std::string columns;
    for (const auto &c : SchemaColumns("tblSetup"))
      if (c.name != "Language")
        columns += (columns.empty() ? "" : ", ") + c.name;
    sql += "CREATE TABLE older AS SELECT " + columns + " FROM tblSetup;\nDROP TABLE tblSetup;\n" +
           PreviousSetupDeclaration() + ";\nINSERT INTO tblSetup (" + columns + ") SELECT " +
           columns + " FROM older;\nDROP TABLE older;\n";
  }
  sql += "DROP TABLE datAssignments;\nDROP TABLE tblSessions;\nDROP TABLE tblTexts;\nCOMMIT;\n";
  auto done = db.Execute(sql);
  ASSERT_TRUE(done.ok()) << done.error().message;
}

} // namespace testing_support
