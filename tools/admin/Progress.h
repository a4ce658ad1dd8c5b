// Progress on the terminal for work that takes more than a second.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace admin {

// Shows "what: done of total" on standard error, overwritten in place, once the work has taken
// a second, and only when standard error is a terminal: a pipe or a file never gets it.
class Progress {
public:
  explicit Progress(std::string what)
      : what_(std::move(what)), terminal_(isatty(STDERR_FILENO)),
        start_(std::chrono::steady_clock::now()) {}
  ~Progress() { done(); }
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  void step(size_t done, size_t total) {
    if (!terminal_)
      return;
    auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100))
      return;
    last_ = now;
    std::fprintf(stderr, "\r%s: %zu of %zu", what_.c_str(), done, total);
    std::fflush(stderr);
    shown_ = true;
  }
  // Clears the line, so that what follows starts on a clean one.
  void done() {
    if (!shown_)
      return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
  }

private:
  std::string what_;
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, last_{};
};

} // namespace admin
