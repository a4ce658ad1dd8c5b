// Cost of writing one event row as the program does it (OpenTable, append, UpdateRecord,
// CloseDatabase) against the baseline of a bare INSERT + COMMIT on an SQLCipher connection that
// stays open, with the same key, WAL journal and durability: the commit returns once its frames
// are in the log (synchronous=NORMAL) and the log is synced right after by the store's syncer
// thread. For comparison, a third side waits for the disk at every commit (synchronous=FULL),
// as the program did before. The program and the baseline alternate in one process, each on
// its own file; the third side runs after them.
#include "database/Schema.h"
#include "platform/headless/HeadlessUi.h"
#include "bench/database/EventRow.h"
#include "database/modDatabase.h"
#include "platform/store/WalSync.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const char *const Password = "bench-password";

// After each commit, the same request for a sync (and, with a long log, a checkpoint) as the
// program's connections make.
int syncSoon(void *keyText, sqlite3 *db, const char *name, int pages) {
  store::backend::walsync::Committed(sqlite3_db_filename(db, name),
                                     pages >= 1000 ? *static_cast<std::string *>(keyText)
                                                   : std::string());
  return SQLITE_OK;
}

// A bare side: one connection opened and keyed once, one prepared INSERT.
class Bare {
public:
  Bare(const std::string &path, bool waitForTheDisk) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    const std::string pragma = bench::rawKeyPragma(path, Password);
    sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr);
    keyText_ = pragma.substr(pragma.find('"') + 1);
    keyText_.pop_back();
    sqlite3_exec(db_,
                 waitForTheDisk ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL"
                                : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL",
                 nullptr, nullptr, nullptr);
    if (!waitForTheDisk)
      sqlite3_wal_hook(db_, syncSoon, &keyText_);
    std::string cols, marks;
    for (const auto &[name, value] : bench::eventRow()) {
      cols += (cols.empty() ? "" : ",") + name;
      marks += marks.empty() ? "?" : ",?";
    }
    std::string sql = "INSERT INTO datExperimentTrials (" + cols + ") VALUES (" + marks + ")";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK)
      std::abort();
  }
  ~Bare() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }

  double writeRow() {
    auto start = Clock::now();
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    int i = 1;
    for (const auto &[name, value] : bench::eventRow()) {
      if (value.isText())
        sqlite3_bind_text(insert_, i, value.asText().c_str(), -1, SQLITE_TRANSIENT);
      else if (value.isInteger())
        sqlite3_bind_int64(insert_, i, value.asInteger());
      else
        sqlite3_bind_double(insert_, i, value.asDouble());
      ++i;
    }
    if (sqlite3_step(insert_) != SQLITE_DONE)
      std::abort();
    sqlite3_reset(insert_);
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      std::abort();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }

private:
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr;
  std::string keyText_;
};

std::string freshDatabase(const std::string &folder, const char *name) {
  std::string path = folder + "/" + name;
  if (!CreateExperimentDatabase(path, Password, SampleKind::Main)) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

} // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
  // VENTORA_BENCH_DIR puts the database files elsewhere (another disk, a RAM disk).
  const char *where = std::getenv("VENTORA_BENCH_DIR");
  std::string tmpl = std::string(where && *where ? where : "/tmp") + "/ventora-rowwrite-XXXXXX";
  if (!mkdtemp(tmpl.data()))
    return 1;
  std::string folder = tmpl;
  std::string programPath = freshDatabase(folder, "program.db");
  std::string barePath = freshDatabase(folder, "bare.db");
  std::string fullPath = freshDatabase(folder, "full.db");

  headless::HeadlessUi ui;
  ConfigureDatabase(programPath, Password);
  std::vector<double> program, bare, full;
  {
    Bare baseline(barePath, false), waiting(fullPath, true);
    for (int i = 0; i < 20; ++i) { // warm up every side
      bench::programRow();
      baseline.writeRow();
      waiting.writeRow();
    }
    for (int i = 0; i < rounds; ++i) {
      program.push_back(bench::programRow());
      bare.push_back(baseline.writeRow());
    }
    // Apart: a side that sleeps in the disk's sync leaves the processor idle, and whichever
    // side comes next would pay for waking it.
    for (int i = 0; i < rounds; ++i)
      full.push_back(waiting.writeRow());
  }
  bench::Stats p = bench::stats(program), b = bench::stats(bare), f = bench::stats(full);
  std::printf("%d rows each, microseconds per row     median    mean     p99\n", rounds);
  std::printf("program (OpenTable .. CloseDatabase)   %7.0f %7.0f %7.0f\n", p.median, p.mean,
              p.p99);
  std::printf("baseline (bare INSERT + COMMIT, open)  %7.0f %7.0f %7.0f\n", b.median, b.mean,
              b.p99);
  std::printf("bare, waiting for the disk at COMMIT    %7.0f %7.0f %7.0f\n", f.median, f.mean,
              f.p99);
  std::printf("ratio to the baseline: median %.2f, mean %.2f (target <= 1.5)%s\n",
              p.median / b.median, p.mean / b.mean, p.median / b.median <= 1.5 ? "" : "  MISSED");
  ReleaseDatabase(); // lets go of the program's file
  std::filesystem::remove_all(folder);
  return 0;
}
