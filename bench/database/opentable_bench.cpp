// Cost of one database operation as the program makes it (OpenTable, append one event row,
// CloseDatabase) against the bare SQLCipher calls with the same key and durability.
#include "Schema.h"
#include "headless/HeadlessUi.h"
#include "modDatabase.h"

#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const char *const Password = "bench-password";

// The columns of a typical event row.
const std::vector<std::pair<std::string, store::Value>> &row() {
  static const std::vector<std::pair<std::string, store::Value>> r = {
      {"Subject", store::Value("bench")},   {"Version", store::Value("A")},
      {"eventType", store::Value("Submit Clicked")}, {"EventID", store::Value(1)},
      {"Trial", store::Value(1)},           {"Date", store::Value("2026-12-13")},
      {"Time", store::Value("10:00:00")},   {"UserInFlowDefor", store::Value(1.3)},
      {"UserInFlowTotal", store::Value(8.18)}, {"UserInFlow", store::Value(6.88)},
      {"UserOutFlow", store::Value(0.0)},   {"EnvInFlow", store::Value(0.0)},
      {"EnvOutFlow", store::Value(1.93)},   {"AmountInTank", store::Value(783.0)},
      {"GoalAmount", store::Value(938.0)},  {"TotBonus", store::Value(0.0)},
  };
  return r;
}

double programOperation() {
  auto start = Clock::now();
  Recordset rs = OpenTable(Source::table("datExperimentTrials"), /*readOnly=*/false,
                           "Recording data");
  (void)rs.AddNew();
  for (const auto &[name, value] : row())
    (void)rs.SetField(name, value);
  UpdateRecord(rs, "Recording data");
  rs.Close();
  CloseDatabase();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The raw key (PBKDF2-HMAC-SHA1 of the password with the file's salt, 64000 rounds, as
// SQLCipher 3 derives it) that the store derives once per run; the bare side uses the same, so
// neither side pays for the derivation in the timed loop.
std::string rawKeyPragma(const std::string &path) {
  unsigned char salt[16] = {};
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f || std::fread(salt, 1, 16, f) != 16)
    std::abort();
  std::fclose(f);
  unsigned char raw[32];
  PKCS5_PBKDF2_HMAC_SHA1(Password, int(std::strlen(Password)), salt, 16, 64000, 32, raw);
  std::string pragma = "PRAGMA key = \"x'";
  char hex[3];
  for (unsigned char b : raw)
    pragma += (std::snprintf(hex, sizeof hex, "%02X", b), hex);
  for (unsigned char b : salt)
    pragma += (std::snprintf(hex, sizeof hex, "%02X", b), hex);
  return pragma + "'\"";
}

double bareOperation(const std::string &path, const std::string &keyPragma) {
  auto start = Clock::now();
  sqlite3 *db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, keyPragma.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL; BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  std::string cols, marks;
  for (const auto &[name, value] : row()) {
    cols += (cols.empty() ? "" : ",") + name;
    marks += marks.empty() ? "?" : ",?";
  }
  std::string sql = "INSERT INTO datExperimentTrials (" + cols + ") VALUES (" + marks + ")";
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  int i = 1;
  for (const auto &[name, value] : row()) {
    if (value.isText())
      sqlite3_bind_text(st, i, value.asText().c_str(), -1, SQLITE_TRANSIENT);
    else if (value.isInteger())
      sqlite3_bind_int64(st, i, value.asInteger());
    else
      sqlite3_bind_double(st, i, value.asDouble());
    ++i;
  }
  sqlite3_step(st);
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  char tmpl[] = "/tmp/ventora-bench-XXXXXX";
  std::string folder = mkdtemp(tmpl);
  std::string path = folder + "/Tarnwell.db";
  if (!CreateExperimentDatabase(path, Password, SampleKind::Main)) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    return 1;
  }
  headless::HeadlessUi ui;
  ConfigureDatabase(path, Password);

  std::string pragma = rawKeyPragma(path);

  std::vector<double> program, bare;
  for (int i = 0; i < 10; ++i) { // warm up both
    programOperation();
    bareOperation(path, pragma);
  }
  for (int i = 0; i < rounds; ++i) {
    program.push_back(programOperation());
    bare.push_back(bareOperation(path, pragma));
  }
  double mp = median(program), mb = median(bare);
  std::printf("OpenTable + append + CloseDatabase: median %.0f us\n", mp);
  std::printf("bare open + key + insert + close:   median %.0f us\n", mb);
  std::printf("ratio (target <= 1.3): %.2f\n", mp / mb);
  std::filesystem::remove_all(folder);
  return 0;
}
