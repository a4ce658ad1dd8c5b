// The experiment, the demonstration and the researchers' tool as other users of the computer
// meet them: a crash leaves no core file, their memory (the database key, the server's password)
// cannot be read, and a settings file that others may change is refused at the start.
#include "database/Schema.h"
#include "database/Settings.h"
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char *const DatabasePassword = "private-process-password";

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Generous for a busy machine; every wait ends as soon as its condition holds.
bool waitFor(const std::function<bool()> &condition) {
  for (auto until = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms))
    if (condition())
      return true;
  return condition();
}

// The line of /proc/PID/<file> that starts with `key`, without the key.
std::string procLine(pid_t pid, const std::string &file, const std::string &key) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/" + file));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0)
      return line.substr(key.size());
  return {};
}

// A folder of its own for one program, removed with everything in it. When the tests run as
// root, the program runs as the unprivileged user `nobody`, who owns the folder: a process of
// root is always open to root, so only another user shows what the process keeps to itself.
class Folder {
public:
  Folder() {
    char made[] = "/tmp/ventora-private-XXXXXX";
    if (::mkdtemp(made))
      path_ = made;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  // Hands the folder and what it holds to the user the programs run as.
  void handOver() const {
    if (!asNobody())
      return;
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
      return;
    for (const auto &entry : fs::recursive_directory_iterator(path_))
      (void)!::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
    (void)!::chown(path_.c_str(), nobody->pw_uid, nobody->pw_gid);
  }
  static bool asNobody() { return ::geteuid() == 0; }

private:
  std::string path_;
};

// A program started as a person would start it, offscreen, with its standard input a pipe the
// test keeps open (so that a tool reading it waits) and its standard error in a file.
class Started {
public:
  Started(const std::vector<std::string> &command, const std::string &errorFile) {
    int input[2];
    if (::pipe(input) != 0)
      return;
    std::vector<std::string> line;
    if (Folder::asNobody())
      line = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    line.insert(line.end(), command.begin(), command.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[0], STDIN_FILENO);
      ::close(input[0]);
      ::close(input[1]);
      const int out = ::open("/dev/null", O_WRONLY);
      const int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      // Core files allowed as far as this process may allow them, so that a limit of 0 seen
      // later is the program's own doing.
      rlimit core{};
      ::getrlimit(RLIMIT_CORE, &core);
      if (::geteuid() == 0)
        core.rlim_max = RLIM_INFINITY;
      core.rlim_cur = core.rlim_max;
      ::setrlimit(RLIMIT_CORE, &core);
      std::vector<char *> argv;
      for (auto &word : line)
        argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
  }
  ~Started() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0)
      ::close(input_);
  }
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// Copies a built program into the folder, as a seat's program folder holds it.
std::string copyProgram(const Folder &folder, const std::string &built) {
  const std::string copy = folder / fs::path(built).filename().string();
  fs::copy_file(built, copy);
  return copy;
}

std::string makeDatabase(const Folder &folder) {
  const std::string path = folder / "Tarnwell.db";
  auto made = CreateExperimentDatabase(path, DatabasePassword, SampleKind::Main);
  EXPECT_TRUE(made.ok()) << made.error().message;
  return path;
}

std::string writeSettings(const Folder &folder, mode_t mode) {
  const std::string path = folder / SettingsFileName;
  std::ofstream(path) << "DatabasePassword = " << DatabasePassword << "\n";
  ::chmod(path.c_str(), mode);
  return path;
}

// Each waits where a person would see it wait: the programs at the box that says their settings
// file is missing, the tool between two screens of `status --watch`. By then the process has
// been at work for a while, past the start of main.
TEST(PrivateProcess, NoCoreFileAndNoReadingOfTheMemoryOfTheProgramsAndTheTool) {
  struct Case {
    const char *name;
    const char *built;
    bool tool;
    const char *waitsAt; // what its standard error says once it waits; the tool: its screen
  } cases[] = {
      {"ventora", VENTORA_PATH, false, "cannot be read"},
      {"quillmere", QUILLMERE_PATH, false, "cannot be read"},
      {"ventora-admin", ADMIN_PATH, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    std::vector<std::string> command;
    const std::string output = folder / "screen";
    if (c.tool) {
      const std::string settings = writeSettings(folder, 0600);
      const std::string database = makeDatabase(folder);
      // The tool's screens go to a file: its first screen says it waits.
      command = {"/bin/sh", "-c",         "exec \"$0\" \"$@\" > '" + output + "'",
                 c.built,   "--settings", settings,
                 "status",  "--watch",    "--every",
                 "60",      "--db",       database};
    } else {
      command = {copyProgram(folder, c.built)};
    }
    folder.handOver();
    const std::string errors = folder / "errors";
    Started started(command, errors);
    ASSERT_GT(started.pid(), 0);
    const bool waiting = waitFor(
        [&] { return c.tool ? !readFile(output).empty() : contains(readFile(errors), c.waitsAt); });
    ASSERT_TRUE(waiting) << readFile(errors);
    const pid_t pid = started.pid();
    EXPECT_EQ(procLine(pid, "status", "Name:\t"), std::string(c.name).substr(0, 15));
    EXPECT_TRUE(contains(procLine(pid, "limits", "Max core file size"), " 0 "))
        << procLine(pid, "limits", "Max core file size");
    // A process that is not dumpable has its /proc files owned by root, whoever runs it: no
    // other process of its user can read its memory or attach a debugger to it.
    const std::string realUser = procLine(pid, "status", "Uid:\t");
    ASSERT_NE(realUser.rfind("0\t", 0), 0u) << "the program runs as a user other than root";
    struct stat st {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the process is not dumpable";
  }
}

struct ModeCase {
  mode_t mode;
  bool refused, warned;
};
const ModeCase SettingsModes[] = {
    {0600, false, false}, {0640, false, true}, {0644, false, true},
    {0620, true, false},  {0602, true, false}, {0666, true, false},
};

// Someone else on the computer who may change the settings could have the program start a
// command of theirs, or send the participants' rows to a server of theirs: the program does not
// start. One who may only read them learns the key: the program says so on the terminal and
// goes on to its next step (here: the database is missing) without a box in the participant's
// way.
TEST(PrivateProcess, TheProgramRefusesSettingsOthersMayChangeAndWarnsOfSettingsTheyMayRead) {
  for (const ModeCase &c : SettingsModes) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string program = copyProgram(folder, VENTORA_PATH);
    const std::string settings = writeSettings(folder, c.mode);
    folder.handOver();
    const std::string errors = folder / "errors";
    Started started({program}, errors);
    ASSERT_GT(started.pid(), 0);
    ASSERT_TRUE(waitFor([&] {
      const std::string said = readFile(errors);
      return contains(said, "is missing") || contains(said, "changed by other users");
    })) << readFile(errors);
    const std::string said = readFile(errors);
    EXPECT_EQ(contains(said, "may be changed by other users"), c.refused) << said;
    EXPECT_EQ(contains(said, "is missing"), !c.refused) << said;
    EXPECT_EQ(contains(said, "may be read by other users"), c.warned) << said;
    if (c.refused || c.warned) {
      EXPECT_TRUE(contains(said, "chmod 600 " + settings)) << said;
    }
  }
}

TEST(PrivateProcess, TheToolRefusesSettingsOthersMayChangeAndWarnsOfSettingsTheyMayRead) {
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string database = makeDatabase(folder);
  for (const ModeCase &c : SettingsModes) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    const std::string settings = writeSettings(folder, c.mode);
    const auto run =
        testing_support::RunCommand(std::string("'") + ADMIN_PATH + "' --settings '" + settings +
                                    "' status --db '" + database + "' 2>&1");
    EXPECT_EQ(run.status, c.refused ? 1 : 0) << run.output;
    EXPECT_EQ(contains(run.output, "may be changed by other users"), c.refused) << run.output;
    EXPECT_EQ(contains(run.output,
                       "warning: the settings file " + settings + " may be read by other users"),
              c.warned)
        << run.output;
    EXPECT_EQ(contains(run.output, "LOGIN"), !c.refused) << run.output;
    ::unlink(settings.c_str());
  }
}

} // namespace
