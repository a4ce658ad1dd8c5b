// Shutdown signals through a pipe.
#include "platform/os/Signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace os {

namespace {

// [0] is the read end and [1] the write end; both are -1 until the pipe is made.
int signalPipe[2] = {-1, -1};

// Writes the signal number as one byte. errno is saved and restored so that the interrupted code
// does not see it change. Because the pipe is non-blocking, a full pipe drops the byte instead of
// blocking inside the handler.
extern "C" void onShutdownSignal(int signal) {
  const int saved = errno;
  const char byte = char(signal);
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

} // namespace

int shutdownSignals() {
  // The pipe is made only once. Later calls install the handlers again and return the same read
  // end.
  if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return -1;
  struct sigaction action {};
  action.sa_handler = onShutdownSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls that the signal interrupted resume.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP, SIGINT})
    if (::sigaction(signal, &action, nullptr) != 0)
      return -1;
  return signalPipe[0];
}

void drainShutdownSignals() {
  char byte = 0;
  // Reading stops as soon as the non-blocking pipe is empty.
  while (signalPipe[0] >= 0 && ::read(signalPipe[0], &byte, 1) > 0) {
  }
}

} // namespace os
