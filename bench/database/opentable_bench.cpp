// Cost of one database operation as the program makes it (OpenTable, append one event row,
// CloseDatabase) against the bare SQLCipher calls with the same key and durability.
#include "database/Schema.h"
#include "platform/headless/HeadlessUi.h"
#include "bench/database/EventRow.h"
#include "database/modDatabase.h"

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
// This one password creates the file, configures the program side, and feeds rawKeyPragma for the
// bare side.
const char *const Password = "bench-password";

// Every call opens the file, keys it with the precomputed raw key, sets synchronous=FULL, takes
// the write lock with BEGIN IMMEDIATE, builds and prepares the INSERT, binds, commits and closes,
// so the bare side pays the same open and close per row as the program side.
double bareOperation(const std::string &path, const std::string &keyPragma) {
  auto start = Clock::now();
  sqlite3 *db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, keyPragma.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL; BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  std::string cols, marks;
  for (const auto &[name, value] : bench::eventRow()) {
    // Joins the column names with commas and adds one ? per column, giving 16 placeholders for the
    // 16 columns of eventRow.
    cols += (cols.empty() ? "" : ",") + name;
    marks += marks.empty() ? "?" : ",?";
  }
  std::string sql = "INSERT INTO datExperimentTrials (" + cols + ") VALUES (" + marks + ")";
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  // SQLite parameter indexes start at 1. Text and integer values bind as those types, and anything
  // else binds as a double.
  int i = 1;
  for (const auto &[name, value] : bench::eventRow()) {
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
  // Defaults to 200 timed rounds per side.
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

  // The key is derived once, from the salt at the start of the file, before any connection is
  // open, so no timed round pays for the derivation.
  std::string pragma = bench::rawKeyPragma(path, Password);

  std::vector<double> program, bare;
  // Ten untimed rows per side come first. The timed rounds then alternate, one program row and one
  // bare row, so both see the same conditions.
  for (int i = 0; i < 10; ++i) { // warm up both
    bench::programRow();
    bareOperation(path, pragma);
  }
  for (int i = 0; i < rounds; ++i) {
    program.push_back(bench::programRow());
    bare.push_back(bareOperation(path, pragma));
  }
  double mp = median(program), mb = median(bare);
  std::printf("OpenTable + append + CloseDatabase: median %.0f us\n", mp);
  std::printf("bare open + key + insert + close:   median %.0f us\n", mb);
  // For example, 1300 us against 1000 us prints 1.30, which is exactly at the target.
  std::printf("ratio (target <= 1.3): %.2f\n", mp / mb);
  std::filesystem::remove_all(folder);
  return 0;
}
