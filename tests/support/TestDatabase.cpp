// A temporary experiment database for tests.
#include "tests/support/TestDatabase.h"

#include "engine/ExperimentSetup.h"
#include "engine/SimulationState.h"
#include "database/Visit.h"
#include "database/VisitTexts.h"
#include "tests/support/PgCluster.h"
#include "database/modDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace testing_support {

namespace {
PgCluster *cluster() {
  static std::unique_ptr<PgCluster> c = [] {
    PgCluster::Options options;
    options.password = Password;
    options.tls = true; // for the seats' TLS; every other test stays on the unix socket
    auto started = PgCluster::Start(options);
    if (!started)
      throw std::runtime_error("the PostgreSQL cluster for the tests did not start");
    return started;
  }();
  return c.get();
}
} // namespace

PgCluster &ServerCluster() {
  return *cluster();
}

bool OnServer() {
  const char *v = std::getenv("VENTORA_TEST_SERVER");
  return v && *v && std::string(v) != "0";
}

TestDatabase::TestDatabase(SampleKind kind) {
  char tmpl[] = "/tmp/ventora-test-XXXXXX";
  char *dir = mkdtemp(tmpl);
  if (!dir)
    throw std::runtime_error("mkdtemp failed");
  folder_ = dir;
  std::filesystem::create_directories(folder_ + "/data");
  path_ = OnServer() ? cluster()->uri(cluster()->createDatabase()) : folder_ + "/data/Tarnwell.db";
  auto status = CreateExperimentDatabase(path_, Password, kind);
  if (!status)
    throw std::runtime_error("cannot create the test database: " + status.error().message);
  ConfigureDatabase(path_, Password);
}

TestDatabase::~TestDatabase() {
  ReleaseDatabase();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void TestDatabase::exec(const std::string &sql, const std::vector<store::Value> &params) {
  auto db = store::Database::Open(path_, key_, store::Access::ReadWrite);
  ASSERT_TRUE(db.ok()) << db.error().message;
  auto status = params.empty() ? db->Execute(sql) : db->Execute(sql, params);
  ASSERT_TRUE(status.ok()) << sql << ": " << status.error().message;
}

std::vector<std::vector<std::string>> TestDatabase::rows(const std::string &sql,
                                                         const std::vector<store::Value> &params) {
  std::vector<std::vector<std::string>> out;
  auto db = store::Database::Open(path_, key_, store::Access::ReadOnly);
  if (!db.ok()) {
    ADD_FAILURE() << db.error().message;
    return out;
  }
  auto rs = db->OpenRecordset(store::Source::query(sql, params), store::RecordsetType::Snapshot);
  if (!rs.ok()) {
    ADD_FAILURE() << sql << ": " << rs.error().message;
    return out;
  }
  auto cols = rs->Columns();
  for (; !rs->Eof(); rs->MoveNext()) {
    std::vector<std::string> row;
    for (auto &c : cols) {
      auto v = rs->Field(c);
      row.push_back(v.ok() && !v->isNull() ? v->asText() : "<null>");
    }
    out.push_back(row);
  }
  return out;
}

store::Value TestDatabase::scalar(const std::string &sql, const std::vector<store::Value> &params) {
  auto db = store::Database::Open(path_, key_, store::Access::ReadOnly);
  if (!db.ok())
    return {};
  auto rs = db->OpenRecordset(store::Source::query(sql, params), store::RecordsetType::Snapshot);
  if (!rs.ok() || rs->Eof())
    return {};
  auto cols = rs->Columns();
  auto v = rs->Field(cols.at(0));
  return v.ok() ? v.value() : store::Value();
}

std::vector<std::string> TestDatabase::columns(const std::string &table) {
  std::vector<std::string> out;
  auto db = store::Database::Open(path_, key_, store::Access::ReadOnly);
  if (!db.ok())
    return out;
  auto rs = db->OpenRecordset(store::Source::query("SELECT * FROM " + table + " WHERE 1 = 0"),
                              store::RecordsetType::Snapshot);
  if (rs.ok())
    out = rs->Columns();
  return out;
}

void ResetProgram() {
  ResetProgramState();
  Visit() = VisitValues{};
  UseTexts("", {});
}

} // namespace testing_support
