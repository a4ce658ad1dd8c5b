#include "store/WalSync.h"

#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>

namespace store::backend::walsync {

namespace {

// fdatasync reaches the file's data through any descriptor of it, so the syncer opens the log
// by name instead of borrowing SQLite's. Closing that descriptor drops no lock SQLite holds:
// SQLite locks the database file and the shared-memory index, never the log.
void syncLog(const std::string &databasePath, std::map<std::string, ino_t> &seen) {
  const std::string log = databasePath + "-wal";
  int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return; // the last connection wrote the log back into the file, synced, and removed it
  ::fdatasync(fd);
  struct stat st {};
  const bool fresh = ::fstat(fd, &st) == 0 && seen[databasePath] != st.st_ino;
  ::close(fd);
  if (!fresh)
    return;
  // A log made since the last look is found after a machine crash only if its folder's entry
  // for it reached the disk as well.
  seen[databasePath] = st.st_ino;
  const std::string folder = databasePath.substr(0, databasePath.find_last_of('/') + 1);
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// One per process, with its thread; see syncer() for a child made by fork.
class Syncer {
public:
  Syncer() : thread_([this] { run(); }) {}

  ~Syncer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void committed(const std::string &databasePath) {
    {
      std::lock_guard lock(mutex_);
      pending_.insert(databasePath);
    }
    wake_.notify_one();
  }

private:
  void run() {
    std::map<std::string, ino_t> seen;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (pending_.empty())
        return; // stopping, with nothing left to sync
      std::set<std::string> paths;
      paths.swap(pending_);
      lock.unlock();
      for (const std::string &path : paths)
        syncLog(path, seen);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::set<std::string> pending_;
  bool stopping_ = false;
  std::thread thread_; // last: it starts once everything it uses is made
};

std::mutex creation;
Syncer *current = nullptr;

// A child made by fork has the parent's syncer without its thread, and its mutex and condition
// variables in whatever state the parent's threads left them: it leaves all of that alone and
// makes its own on its first commit.
void forgetInChild() {
  new (&creation) std::mutex;
  current = nullptr;
}

// Syncs what is left and ends the thread when the process ends normally.
struct Stopper {
  ~Stopper() {
    std::lock_guard lock(creation);
    delete std::exchange(current, nullptr);
  }
};

Syncer &syncer() {
  static const bool registered = ::pthread_atfork(nullptr, nullptr, forgetInChild) == 0;
  static Stopper stopper;
  (void)registered;
  std::lock_guard lock(creation);
  if (!current)
    current = new Syncer;
  return *current;
}

} // namespace

void Committed(const std::string &databasePath) {
  syncer().committed(databasePath);
}

} // namespace store::backend::walsync
