// Progress of long work on standard error.
#include "tools/admin/Progress.h"

#include <cstdio>
#include <unistd.h>

namespace admin {

namespace {
constexpr auto Quiet = std::chrono::seconds(1);           // work shorter than this shows nothing
constexpr auto Interval = std::chrono::milliseconds(200); // between two updates of the line
} // namespace

Progress::Progress(std::string what)
    : what_(std::move(what)), started_(std::chrono::steady_clock::now()),
      terminal_(::isatty(STDERR_FILENO) == 1) {}

void Progress::update(long long done, long long total, const std::string &detail) {
  if (!terminal_)
    return;
  const auto now = std::chrono::steady_clock::now();
  if (now - started_ < Quiet || (shown_ && now - lastShown_ < Interval))
    return;
  lastShown_ = now;
  shown_ = true;
  const std::string where = detail.empty() ? "" : " (" + detail + ")";
  if (total > 0)
    std::fprintf(stderr, "\r%s: %lld of %lld%s\033[K", what_.c_str(), done, total, where.c_str());
  else
    std::fprintf(stderr, "\r%s: %lld%s\033[K", what_.c_str(), done, where.c_str());
  std::fflush(stderr);
}

void Progress::done() {
  if (shown_)
    std::fprintf(stderr, "\r\033[K");
  shown_ = false;
  terminal_ = false;
}

} // namespace admin
