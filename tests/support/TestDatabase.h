// A temporary experiment database for tests: created from the schema and the sample
// configuration, with direct SQL access for setting up cases and reading back rows.
#pragma once

#include "database/Schema.h"
#include "platform/store/Store.h"

#include <string>
#include <vector>

namespace testing_support {

inline constexpr const char *Password = "test-password";

class TestDatabase {
public:
  // Creates a fresh database in a new temporary folder and points OpenTable at it.
  explicit TestDatabase(SampleKind kind = SampleKind::Main);
  ~TestDatabase();
  TestDatabase(const TestDatabase &) = delete;
  TestDatabase &operator=(const TestDatabase &) = delete;

  // The file's path, or the server database's connection URI.
  const std::string &path() const { return path_; }
  const std::string &folder() const { return folder_; }

  // Runs SQL statements; fails the test on an error.
  void exec(const std::string &sql, const std::vector<store::Value> &params = {});
  // The rows of a query, every value as text (Null as "<null>").
  std::vector<std::vector<std::string>> rows(const std::string &sql,
                                             const std::vector<store::Value> &params = {});
  // The first column of the first row, or Null.
  store::Value scalar(const std::string &sql, const std::vector<store::Value> &params = {});
  // The column names of a table, in order.
  std::vector<std::string> columns(const std::string &table);

private:
  std::string folder_;
  std::string path_;
  store::Key key_{Password};
};

// Whether the tests of this process run against a PostgreSQL server (VENTORA_TEST_SERVER set)
// rather than encrypted files: each TestDatabase is then a new database on a throwaway cluster
// that the process starts once.
bool OnServer();
class PgCluster;
// The cluster of the process when the tests run on a server (started on first use).
PgCluster &ServerCluster();

// Resets the configuration, the state and the visit values of the program run.
void ResetProgram();

} // namespace testing_support
