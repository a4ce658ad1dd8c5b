// One visit's process and the socket to it.
#include "programs/web/server/VisitProcess.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

extern char **environ;

namespace web {

namespace {

// A frame of the visit holds every picture of a form; anything larger than this is a visit
// gone wrong, not a frame.
constexpr quint32 MaxVisitMessage = 32u * 1024 * 1024;
constexpr int KillAfterMs = 10'000;
constexpr qsizetype MaxUnread = 4 * 1024 * 1024;

support::Error systemError(const std::string &what) {
  const int number = errno;
  return support::Error::io(number, what + ": " + std::strerror(number));
}

} // namespace

support::Result<std::unique_ptr<VisitProcess>> VisitProcess::Start(const std::string &program) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return systemError("Cannot make a socket for a visit");
  // Above fd 3, so that putting it in place as 3 always makes a fresh descriptor (one that does
  // not close on exec).
  const int childEnd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
  ::close(pair[1]);
  if (childEnd < 0) {
    ::close(pair[0]);
    return systemError("Cannot make a socket for a visit");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  posix_spawn_file_actions_adddup2(&actions, childEnd, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Its own process group: a Ctrl+C at the terminal reaches the server, which ends its visits in
  // order, rather than every visit at once behind its back.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(childEnd);
  if (rc != 0) {
    ::close(pair[0]);
    return support::Error::io(rc, "Cannot start the visit program " + program + ": " +
                                      std::strerror(rc));
  }
  ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<VisitProcess>(new VisitProcess(pid, pair[0]));
}

VisitProcess::VisitProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {
  readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(readNotifier_, &QSocketNotifier::activated, this, &VisitProcess::readable);
  writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
  writeNotifier_->setEnabled(false);
  connect(writeNotifier_, &QSocketNotifier::activated, this, &VisitProcess::writable);
  killTimer_.setSingleShot(true);
  connect(&killTimer_, &QTimer::timeout, this, [this] {
    if (running())
      ::kill(pid_, SIGKILL);
  });
}

VisitProcess::~VisitProcess() {
  // A visit is only let go once reaped; this is for a server that ends with one still running.
  if (running())
    ::kill(pid_, SIGKILL);
  ::close(fd_);
}

bool VisitProcess::send(const QByteArray &json) {
  if (!running())
    return true;
  if (out_.size() > MaxUnread)
    return false;
  const quint32 length = quint32(json.size());
  const char header[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
  out_.append(header, 4);
  out_.append(json);
  writable();
  return true;
}

void VisitProcess::terminate() {
  if (!running())
    return;
  ::kill(pid_, SIGTERM);
  if (!killTimer_.isActive())
    killTimer_.start(KillAfterMs);
}

void VisitProcess::reaped(int status) {
  status_ = status;
  exited_ = true;
  readAvailable();
  killTimer_.stop();
  readNotifier_->setEnabled(false);
  writeNotifier_->setEnabled(false);
  out_.clear();
}

void VisitProcess::writable() {
  while (!out_.isEmpty()) {
    const ssize_t n = ::send(fd_, out_.constData(), size_t(out_.size()), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // The visit closed its end; its exit (or the read side) tells the rest.
        out_.clear();
      }
      break;
    }
    out_.remove(0, n);
  }
  writeNotifier_->setEnabled(!out_.isEmpty());
}

void VisitProcess::readable() {
  if (!exited_ && readAvailable()) {
    readNotifier_->setEnabled(false);
    emit broken();
  }
}

bool VisitProcess::readAvailable() {
  bool closed = false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      in_.append(buffer, n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  while (in_.size() >= 4) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(in_.constData());
    const quint32 length =
        quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3];
    if (length > MaxVisitMessage) {
      in_.clear();
      closed = true;
      break;
    }
    if (quint32(in_.size()) < 4 + length)
      break;
    const QByteArray json = in_.mid(4, length);
    in_.remove(0, 4 + qsizetype(length));
    emit message(json);
  }
  return closed;
}

} // namespace web
