// Progress of long work on standard error, for a person at a terminal: nothing is shown for
// work that ends within a second, nor when standard error is not a terminal.
#pragma once

#include <chrono>
#include <string>

namespace admin {

class Progress {
public:
  explicit Progress(std::string what);
  ~Progress() { done(); }
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  // `done` of `total` steps made (a total of 0: the amount is unknown); `detail` says where.
  void update(long long done, long long total = 0, const std::string &detail = {});
  void step(size_t done, size_t total) { update((long long)done, (long long)total); }
  // Clears the line; the next output starts on a clean line.
  void done();

private:
  std::string what_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastShown_;
  bool terminal_ = false;
  bool shown_ = false;
};

} // namespace admin
