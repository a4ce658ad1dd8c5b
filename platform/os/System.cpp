// Starting programs, the program's own folder and the names of the user and the computer.
#include "platform/os/System.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace os {

namespace {

// Starts argv[0] in a new session so that it outlives us and needs no waiting: a double fork
// leaves no zombie behind.
bool spawnDetached(const std::vector<std::string> &args) {
  if (args.empty())
    return false;
  // Through this pipe the child tells whether starting the program worked.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return false;
  pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return false;
  }
  // The child starts the program in a new session, writes the result byte and exits. This leaves
  // the program parentless, so the parent waits only for the short-lived child. posix_spawnp
  // searches PATH when argv[0] has no slash.
  if (child == 0) {
    setsid();
    std::vector<char *> argv;
    for (auto &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t grandchild = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int rc = posix_spawnp(&grandchild, argv[0], &actions, nullptr, argv.data(), environ);
    char ok = rc == 0 ? 1 : 0;
    (void)!write(pipeFds[1], &ok, 1);
    // _exit skips the atexit handlers and the stdio buffers the child copied from the parent.
    _exit(0);
  }
  close(pipeFds[1]);
  char ok = 0;
  // n is 0 when the child ended without writing its byte.
  ssize_t n = read(pipeFds[0], &ok, 1);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return n == 1 && ok == 1;
}

} // namespace

std::string programFolder() {
  char buf[PATH_MAX];
  // readlink adds no terminating null, so only the n bytes it returned are used.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    return ".";
  std::string path(buf, size_t(n));
  auto slash = path.rfind('/');
  // For example, "/opt/app/run" gives "/opt/app", and a path with no slash gives ".".
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool startProgram(const std::string &path) {
  struct stat st {};
  // Only a regular file that this process may execute is started.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0)
    return false;
  return spawnDetached({path});
}

bool startCommand(const std::string &commandLine) {
  // Splits on whitespace with no quoting, so a quoted argument that contains blanks becomes
  // several words.
  std::istringstream in(commandLine);
  std::vector<std::string> args;
  for (std::string word; in >> word;)
    args.push_back(word);
  return spawnDetached(args);
}

std::string userName() {
  // The name comes from the password entry of the effective user, and otherwise from the USER
  // variable.
  if (passwd *pw = getpwuid(geteuid()); pw && pw->pw_name)
    return pw->pw_name;
  if (const char *u = std::getenv("USER"))
    return u;
  return {};
}

std::string computerName() {
  // The buffer starts zeroed and one byte is held back, so the name is terminated even when it is
  // cut short.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0)
    return {};
  return buf;
}

long processId() {
  return long(::getpid());
}

} // namespace os
