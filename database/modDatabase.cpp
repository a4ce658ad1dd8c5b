// The only way to the experiment database, with its retry handling.
#include "database/modDatabase.h"

#include "engine/Random.h"
#include "platform/forms/Ui.h"

#include <cassert>
#include <memory>
#include <vector>

namespace {

struct Config {
  std::string path; // the file, or the server's connection URI
  std::unique_ptr<store::Key> key;
  std::string seat;
} config;

// The connections handed out by OpenTable, innermost last. An operation started while another
// waits in its back-off gets its own connection, and CloseDatabase closes the innermost one, so
// nested operations never take or close each other's handles.
struct Handed {
  store::Database db;
  bool readOnly = false;
};
std::vector<Handed> &connections() {
  static std::vector<Handed> open;
  return open;
}

// The connections left open after their operation, one per access, ready for the next
// operation. Opening costs a keyed connection, a schema read and, on the last close, a
// checkpoint with the WAL file removed; keeping one connection per access saves all of that for
// every row, while each operation still runs in a transaction of its own.
struct IdleConnections {
  std::optional<store::Database> readOnly, readWrite;
  std::optional<store::Database> &of(bool isReadOnly) { return isReadOnly ? readOnly : readWrite; }
  void closeAll() {
    for (auto *idle : {&readOnly, &readWrite})
      if (*idle) {
        (*idle)->Close();
        idle->reset();
      }
  }
  ~IdleConnections() { closeAll(); }
};

IdleConnections &idleConnections() {
  static IdleConnections idle;
  return idle;
}

// The kept connection of this access, if any. One whose file is no longer the one at the path
// (replaced, cut short, gone) would write where nobody looks: it is closed with the other kept
// one, and why comes back as the opening's failure, which the person is asked about.
support::Result<std::optional<store::Database>> takeIdle(bool readOnly) {
  std::optional<store::Database> &idle = idleConnections().of(readOnly);
  if (!idle)
    return std::optional<store::Database>();
  std::optional<store::Database> db = std::move(idle);
  idle.reset();
  if (auto held = db->CheckFile(); !held) {
    db->Close();
    idleConnections().closeAll();
    return held.error();
  }
  return db;
}

// Keeps a connection whose operation has ended for the next operation of the same access; a
// second one (from an operation nested in a back-off) is closed.
void keepIdle(store::Database db, bool readOnly) {
  std::optional<store::Database> &idle = idleConnections().of(readOnly);
  if (idle || db.InTransaction()) {
    db.Close();
    return;
  }
  idle.emplace(std::move(db));
}

// Step 1 of the opening: the kept connection of this access, or a new one. With `checkWhole`
// (a retry after a damaged or changed file) a file that opens but is still damaged fails here
// rather than at some later read or write.
support::Result<store::Database> openDatabase(bool readOnlyConnection, bool checkWhole) {
  VENTORA_TRY_ASSIGN(auto kept, takeIdle(readOnlyConnection));
  if (kept)
    return std::move(*kept);
  auto opened = store::Database::Open(config.path, *config.key,
                                      readOnlyConnection ? store::Access::ReadOnly
                                                         : store::Access::ReadWrite);
  if (opened && checkWhole)
    VENTORA_TRY(opened->CheckWhole());
  return opened;
}

std::function<void()> endHandler;
std::function<std::optional<support::Error>(OpenStep)> faultHook;
std::vector<long> backOffs;

// After this many immediate retries of a concurrent change, the person is asked instead.
constexpr int MaxImmediateRetries = 100;
constexpr int MaxCountedRetries = 10;

[[noreturn]] void endExperiment() {
  if (endHandler)
    endHandler();
  forms::EndProgram(1);
}

// Another connection holds what the step needs: it is waited for (a counted back-off) before
// the person is asked. A row that went missing under the reader (NoCurrentRecord) is the same
// race seen later.
bool isLockConflict(const support::Error &e) {
  using namespace store::errors;
  if (e.kind != support::ErrorKind::Store)
    return false;
  switch (e.number) {
  case FileLocked:
  case LockTableFull:
  case RecordLocked:
  case NoCurrentRecord:
  case LockOverflow:
    return true;
  default:
    return false;
  }
}

forms::Answer dialogA(const support::Error &e, const Source &source, const std::string &context) {
  return forms::MsgBox(e.message + "\r\n" + source.describe() + "\r\n" + "Retry? (No to quit)",
                       forms::Buttons::YesNo, "Error " + std::to_string(e.number) + ": " + context,
                       forms::Icon::Question);
}

forms::Answer dialogB(const support::Error &e, const std::string &context) {
  return forms::MsgBox("Error " + std::to_string(e.number) + ": " + e.message + "\r\n" +
                           "Status was " + context + "\r\n" + "Retry?",
                       forms::Buttons::YesNo, "Problems opening table", forms::Icon::None);
}

// Dialog B for a failure: returns when the person wants the step tried again; ends otherwise.
// What the person mends before Yes (a file made writable, put back, a disk remounted) shows
// only to a connection opened afterwards: the caller opens the file again before the retry, and
// the connections kept between operations, which hold the file as it was, are closed.
void retryOrEnd(const support::Error &e, const std::string &context) {
  if (dialogB(e, context) == forms::Answer::No)
    endExperiment();
  idleConnections().closeAll();
}

// The wait before a counted retry: D passes, D = int(r * 3000 + 1000) * count^2, each pass as
// long as a pass of the counted waits, and the window keeps processing its events meanwhile.
// The wait is part of the operation's work: a timer handler that meets a lock conflict keeps
// its schedule (the next phase catches up) rather than moving the year on by the wait.
void backOff(int count) {
  forms::DoEvents();
  float r = Rnd();
  long d = long(float(r * 3000.0f + 1000.0f)) * long(count) * long(count);
  backOffs.push_back(d);
  forms::ui().wait(double(d) * forms::PassMs);
}

} // namespace

void ConfigureDatabase(const std::string &path, const std::string &password,
                       const std::string &previous) {
  // A new program run: nothing of an earlier one stays open.
  for (auto &handed : connections())
    handed.db.Close();
  connections().clear();
  idleConnections().closeAll();
  config.path = path;
  config.key = std::make_unique<store::Key>(password, previous);
}

const std::string &DatabasePath() {
  return config.path;
}

const store::Key &DatabaseKey() {
  assert(config.key && "ConfigureDatabase runs before any database work");
  return *config.key;
}

void SetSeatName(const std::string &seat) {
  config.seat = seat;
}

const std::string &SeatName() {
  return config.seat;
}

void SetEndExperimentHandler(std::function<void()> handler) {
  endHandler = std::move(handler);
}

void SetOpenFaultHook(std::function<std::optional<support::Error>(OpenStep)> hook) {
  faultHook = std::move(hook);
}

const std::vector<long> &BackOffPasses() {
  return backOffs;
}
void ClearBackOffPasses() {
  backOffs.clear();
}
int OpenConnections() {
  return int(connections().size());
}

Recordset OpenTable(const Source &source, bool readOnly, const std::string &context) {
  // On a server one connection serves the reads and the writes of the run; a file keeps a
  // read-only one apart, which never takes the file's write lock.
  const bool readOnlyConnection = readOnly && !store::IsServer(config.path);
  int count = 0;
  int immediate = 0;
  bool restarted = false; // the sequence was started again after ConnectionLost
  bool damaged = false;   // Yes was given to a file found damaged or changed
  std::optional<store::Database> db;
  OpenStep step = OpenStep::Database;
  for (;;) {
    std::optional<support::Error> failure = faultHook ? faultHook(step) : std::nullopt;
    if (!failure) {
      if (step == OpenStep::Database) {
        auto opened = openDatabase(readOnlyConnection, damaged);
        if (opened) {
          db.emplace(std::move(opened.value()));
          step = OpenStep::Recordset;
          continue;
        }
        failure = opened.error();
      } else {
        auto rs = db->OpenRecordset(source, readOnly ? store::RecordsetType::Snapshot
                                                     : store::RecordsetType::Dynaset);
        if (rs) {
          connections().push_back(Handed{std::move(*db), readOnlyConnection});
          return std::move(rs.value());
        }
        failure = rs.error();
      }
    }
    const support::Error &e = *failure;
    // After the person's Yes the file is opened again (see retryOrEnd), then the failed step
    // runs again on it.
    auto askThenOpenAgain = [&] {
      retryOrEnd(e, context);
      damaged = e.isStore(store::errors::NotADatabase);
      db.reset();
      step = OpenStep::Database;
    };
    if (restarted) {
      // The restarted sequence failed again: nothing more to try on our own.
      askThenOpenAgain();
      continue;
    }
    if (e.isStore(store::errors::ConnectionLost)) {
      restarted = true;
      db.reset();
      step = OpenStep::Database;
      continue;
    }
    if (isLockConflict(e)) {
      if (++count > MaxCountedRetries) {
        if (dialogA(e, source, context) == forms::Answer::No) {
          askThenOpenAgain();
          continue; // at once, the count stays above the limit
        }
        count = 1;
      }
      backOff(count);
      continue;
    }
    if (e.isStore(store::errors::ChangedMeanwhile) && ++immediate <= MaxImmediateRetries)
      continue;
    askThenOpenAgain();
  }
}

void CloseDatabase() {
  auto &open = connections();
  if (open.empty())
    return;
  Handed last = std::move(open.back());
  open.pop_back();
  keepIdle(std::move(last.db), last.readOnly);
}

void ReleaseDatabase() {
  idleConnections().closeAll();
}

namespace {
// Dialog B for a failed step of a write; on Yes the recordset's file is opened again, keeping
// the row that waits to be stored, so that the retry meets the file as it is now. A file that
// still cannot be opened is put to the person in the same way.
void askThenReopen(Recordset &rs, support::Error e, const std::string &context) {
  for (;;) {
    retryOrEnd(e, context);
    auto reopened = rs.Reopen();
    if (reopened)
      return;
    e = reopened.error();
  }
}
} // namespace

void UpdateRecord(Recordset &rs, const std::string &context) {
  RequireStep(
      rs, [&] { return rs.Update(); }, context);
}

void RequireStep(Recordset &rs, const std::function<store::Status()> &step,
                 const std::string &context) {
  int count = 0;
  for (;;) {
    auto status = step();
    if (status)
      return;
    // No lock may be held while the person decides or the step waits: timers write meanwhile.
    rs.Rollback();
    const support::Error &e = status.error();
    // A server takes a table's lock with the first write of the transaction, so a conflict with
    // another connection can show here rather than at the opening: it gets the same counted
    // back-off.
    if (isLockConflict(e)) {
      if (++count > MaxCountedRetries) {
        if (dialogA(e, Source::table(rs.TableName()), context) == forms::Answer::No) {
          askThenReopen(rs, e, context);
          continue;
        }
        count = 1;
      }
      backOff(count);
      continue;
    }
    askThenReopen(rs, e, context);
  }
}

Value FieldValue(const Recordset &rs, const std::string &column, const std::string &context) {
  for (;;) {
    auto v = rs.Field(column);
    if (v)
      return v.value();
    retryOrEnd(v.error(), context);
  }
}
