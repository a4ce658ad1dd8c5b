// The temporary copy of the program folder that a desktop test runs.
#include "tests/desktop/ProgramCopy.h"

#include "tests/desktop/Desktop.h"

#include "database/Credentials.h"
#include "database/Schema.h"
#include "database/Settings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Years that take the shortest time the timers allow.
const char *const QuickYears = "UPDATE tblSetup SET userDelay = 1, envDelay = 1, UsrMv = 1, "
                               "EnvMv = 1, EnvironmentDelay = 0";

// Every open in this file goes through here, so the paths always match the two databases the
// constructor creates: the experiment's under data, the demonstration's under quillhold/data.
fs::path databaseOf(const fs::path &folder, bool demonstration) {
  return demonstration ? folder / "quillhold" / "data" / "TarnwellDemo.db"
                       : folder / "data" / "Tarnwell.db";
}

std::string executableOf(pid_t pid) {
  char buffer[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink writes no terminating zero, so the string is built from the returned length n; one
  // byte is held back from the buffer.
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n > 0)
    return std::string(buffer, std::size_t(n));
  // The programs make themselves non-dumpable, which hides their executable from other
  // processes without the right to trace them (a test not run as root); the programs are
  // started by their full path, which the command line shows to everyone.
  std::ifstream commandLine("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string first;
  // The first NUL-separated field of cmdline is the program's path; it stays empty when the
  // process has gone, so the callers' prefix test then fails.
  std::getline(commandLine, first, '\0');
  return first;
}

} // namespace

// Each failure stores a message in error_ and returns at once, leaving every later step undone.
ProgramCopy::ProgramCopy(const fs::path &built) {
  // mkdtemp replaces the XXXXXX in place, so tmpl then names the folder it made.
  char tmpl[] = "/tmp/ventora-desktop-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "no temporary folder";
    return;
  }
  folder_ = tmpl;
  try {
    fs::create_directories(folder_ / "data");
    fs::create_directories(folder_ / "quillhold" / "data");
    fs::create_directories(folder_ / "runtime");
    // This folder becomes XDG_RUNTIME_DIR for both programs, and that standard wants it readable
    // by its owner alone, hence mode 0700.
    fs::permissions(folder_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(built / "ventora", folder_ / "ventora");
    fs::copy_file(built / SettingsFileName, folder_ / SettingsFileName);
    fs::copy_file(built / "quillhold" / "quillmere", folder_ / "quillhold" / "quillmere");
    // Each built folder has its database's own key; the copy makes both of its databases with
    // the one key of the experiment's settings, so both folders get those.
    fs::copy_file(built / SettingsFileName, folder_ / "quillhold" / SettingsFileName);
    // The pictures are only read.
    fs::create_directory_symlink(fs::absolute(built / "Images"), folder_ / "Images");
  } catch (const fs::filesystem_error &e) {
    error_ = std::string("copying the program folder: ") + e.what();
    return;
  }
  auto settings = ReadSettings((folder_ / SettingsFileName).string());
  if (!settings) {
    error_ = settings.error().message;
    return;
  }
  // exec and rows dereference key_, so they rely on the constructor having come this far.
  key_ = std::make_unique<store::Key>(settings->DatabasePassword);
  for (bool demonstration : {false, true}) {
    auto created = CreateExperimentDatabase(databaseOf(folder_, demonstration).string(),
                                            settings->DatabasePassword,
                                            demonstration ? SampleKind::Demo : SampleKind::Main);
    if (!created) {
      error_ = created.error().message;
      return;
    }
    // Both databases get the quick years, the demonstration's as well as the experiment's.
    exec(QuickYears, demonstration);
  }
  // As ventora-admin set-password stores it: a salted hash, never the password itself.
  auto db =
      store::Database::Open(databaseOf(folder_, false).string(), *key_, store::Access::ReadWrite);
  if (!db.ok()) {
    error_ = db.error().message;
    return;
  }
  // INSERT OR REPLACE overwrites a row the new database may already hold for this user instead of
  // failing on it.
  auto stored = db->Execute(
      "INSERT OR REPLACE INTO tblPasswords (username, Password) VALUES (?, ?)",
      {store::Value(ExperimenterName), store::Value(HashPassword(ExperimenterPassword))});
  if (!stored.ok())
    error_ = stored.error().message;
}

ProgramCopy::~ProgramCopy() {
  // The programs are stopped before the reading connections close and the folder is removed;
  // removal errors are swallowed.
  stopAll();
  for (auto &reader : readers_)
    reader.reset();
  std::error_code ignored;
  if (!folder_.empty())
    fs::remove_all(folder_, ignored);
}

void ProgramCopy::exec(const std::string &sql, bool demonstration) const {
  auto db = store::Database::Open(databaseOf(folder_, demonstration).string(), *key_,
                                  store::Access::ReadWrite);
  // ASSERT_TRUE only returns from this void method, so callers see the failure through gtest's
  // fatal-failure state, not a result.
  ASSERT_TRUE(db.ok()) << db.error().message;
  auto done = db->Execute(sql);
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message;
}

std::vector<Row> ProgramCopy::rows(const std::string &sql, std::vector<store::Value> params,
                                   bool demonstration) const {
  // One read-only connection per database (0 the experiment, 1 the demonstration) is kept across
  // calls and opened again after a failure.
  std::unique_ptr<store::Database> &reader = readers_[demonstration ? 1 : 0];
  std::string failure;
  // The file may be busy for a moment while a program writes; looking again soon is enough.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(20ms);
    if (!reader) {
      auto db = store::Database::Open(databaseOf(folder_, demonstration).string(), *key_,
                                      store::Access::ReadOnly);
      if (!db.ok()) {
        failure = db.error().message;
        continue;
      }
      reader = std::make_unique<store::Database>(std::move(db.value()));
    }
    auto rs =
        reader->OpenRecordset(store::Source::query(sql, params), store::RecordsetType::Snapshot);
    if (!rs.ok()) {
      failure = rs.error().message;
      // A failed query drops the connection, so the next try opens a fresh one.
      reader.reset();
      continue;
    }
    std::vector<Row> out;
    const auto columns = rs->Columns();
    for (; !rs->Eof(); rs->MoveNext()) {
      Row row;
      for (const auto &c : columns)
        row[c] = rs->Field(c).value();
      out.push_back(std::move(row));
    }
    return out;
  }
  ADD_FAILURE() << sql << ": " << failure;
  return {};
}

pid_t ProgramCopy::startVentora(const std::vector<std::string> &environment) {
  std::vector<std::string> env = environment;
  env.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
  ventora_ =
      StartInOwnGroup({(folder_ / "ventora").string()}, env, (folder_ / "ventora.log").string());
  // Clearing the cached code makes ventoraEnded poll this new process instead of reporting the
  // last one's end.
  exitCode_.reset();
  return ventora_;
}

pid_t ProgramCopy::startQuillmere(const std::vector<std::string> &environment) {
  std::vector<std::string> env = environment;
  env.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
  quillmere_ = StartInOwnGroup({(folder_ / "quillhold" / "quillmere").string()}, env,
                               (folder_ / "quillmere.log").string());
  return quillmere_;
}

bool ProgramCopy::ventoraEnded() {
  if (exitCode_)
    return true;
  if (ventora_ <= 0)
    return false;
  int status = 0;
  // waitpid reaps the process only once, so the code is cached; a second waitpid on the same pid
  // would no longer report it.
  if (waitpid(ventora_, &status, WNOHANG) != ventora_)
    return false;
  // A process killed by a signal gets -1 here and its signal number in signal_.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

std::string ProgramCopy::ventoraState() {
  if (ventora_ <= 0)
    return "not started";
  if (!ventoraEnded())
    return "running";
  if (signal_)
    return "ended by signal " + std::to_string(signal_);
  return "exited with code " + std::to_string(exitCode_.value_or(-1));
}

bool ProgramCopy::waitForVentoraEnd(std::chrono::milliseconds timeout) {
  return WaitFor([this] { return ventoraEnded(); }, timeout);
}

std::vector<pid_t> ProgramCopy::running() const {
  std::vector<pid_t> out;
  const std::string mine = folder_.string() + "/";
  DIR *proc = opendir("/proc");
  if (!proc)
    return out;
  while (dirent *entry = readdir(proc)) {
    // Names that are not numbers, such as self, give 0 from atoi and are skipped.
    pid_t pid = pid_t(std::atoi(entry->d_name));
    // The trailing slash in mine keeps a sibling folder whose name merely begins with this one's
    // from matching.
    if (pid > 0 && executableOf(pid).rfind(mine, 0) == 0)
      out.push_back(pid);
  }
  closedir(proc);
  return out;
}

bool ProgramCopy::quillmereRunning() const {
  const std::string quillmere = (folder_ / "quillhold" / "quillmere").string();
  for (pid_t pid : running())
    if (executableOf(pid).rfind(quillmere, 0) == 0)
      return true;
  return false;
}

void ProgramCopy::stopAll() {
  if (ventora_ > 0 && !ventoraEnded()) {
    StopGroup(ventora_);
    // The end is recorded as SIGTERM here, since the stopped process is not reaped by ventoraEnded
    // afterwards.
    exitCode_ = -1;
    signal_ = SIGTERM;
  }
  if (quillmere_ > 0) {
    StopGroup(quillmere_);
    quillmere_ = -1;
  }
  // The demonstration that ventora started lives in a session of its own.
  for (pid_t pid : running())
    kill(pid, SIGKILL);
  // The result is not checked; callers such as the locale test check running() themselves.
  WaitFor([this] { return running().empty(); }, 3s);
}

std::string ProgramCopy::log(const std::string &name) const {
  std::ifstream in(folder_ / name);
  // A missing log gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace desktop
