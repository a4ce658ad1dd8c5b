#include "platform/store/WalSync.h"

#include "platform/support/Durable.h"

#include <openssl/crypto.h>
#include <sqlcipher/sqlite3.h>

#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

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
  support::SyncToDisk(support::FolderOf(databasePath));
}

// Writes the log back into the file without making a writer wait: the log's frames are already
// encrypted pages, copied as they are. A connection of its own, opened for the purpose, so that
// the writer's connection is never busy with it.
void checkpoint(const std::string &databasePath, const std::string &keyText, FileId file) {
  sqlite3 *db = nullptr;
  // Looked at once the connection has the file open and before it reads anything, so that a
  // connection to another file closes without touching the log either.
  struct stat st {};
  auto isTheFile = [&] {
    return file.inode == 0 || (::stat(databasePath.c_str(), &st) == 0 && st.st_dev == file.device &&
                               st.st_ino == file.inode);
  };
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      isTheFile()) {
    std::string pragma = "PRAGMA key = \"" + keyText + "\"";
    if (sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK)
      sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    OPENSSL_cleanse(pragma.data(), pragma.size());
  }
  sqlite3_close_v2(db);
  // The crypto library's state for this thread goes with the connection: checkpoints are rare,
  // and a child made by fork, which has no such thread, then holds none of it.
  OPENSSL_thread_stop();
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

  void committed(const std::string &databasePath, const std::string &checkpointKey, FileId file) {
    {
      std::lock_guard lock(mutex_);
      Due &due = pending_[databasePath];
      if (!checkpointKey.empty()) {
        due.key = checkpointKey;
        due.file = file;
      }
    }
    wake_.notify_one();
  }

  // Around a fork: the child gets no syncer thread, so whatever that thread held only on its
  // stack would be lost to it (a leak checker in the child reports it). The fork waits until the
  // thread has finished its work in hand and holds the syncer still until the parent goes on.
  void holdForFork() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return !working_; });
    lock.release();
  }
  void releaseAfterFork() { mutex_.unlock(); }

private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (pending_.empty())
        return; // stopping, with nothing left to sync
      std::map<std::string, Due> work;
      work.swap(pending_);
      working_ = true;
      lock.unlock();
      for (auto &[path, due] : work) {
        syncLog(path, seen_);
        if (!due.key.empty())
          checkpoint(path, due.key, due.file);
        OPENSSL_cleanse(due.key.data(), due.key.size());
      }
      work.clear();
      lock.lock();
      working_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_; // the thread has put down its work in hand
  struct Due {
    std::string key; // the key text, when the log is due to be written back
    FileId file;     // the file it is to be written back into
  };
  std::map<std::string, Due> pending_; // by database path
  bool stopping_ = false;
  bool working_ = false;              // the thread is syncing what it took from pending_
  std::map<std::string, ino_t> seen_; // the syncer thread's own: the log each file had last
  std::thread thread_;                // last: it starts once everything it uses is made
};

std::mutex creation;
Syncer *current = nullptr;
Syncer *leftByFork = nullptr; // kept reachable: a leak checker would report it otherwise

void holdForFork() {
  creation.lock();
  if (current)
    current->holdForFork();
}

void releaseAfterFork() {
  if (current)
    current->releaseAfterFork();
  creation.unlock();
}

// A child made by fork has the parent's syncer without its thread, and its mutex and condition
// variables in whatever state the parent's threads left them: it leaves all of that alone and
// makes its own on its first commit.
void forgetInChild() {
  new (&creation) std::mutex;
  if (current)
    leftByFork = current;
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
  static const bool registered =
      ::pthread_atfork(holdForFork, releaseAfterFork, forgetInChild) == 0;
  static Stopper stopper;
  (void)registered;
  std::lock_guard lock(creation);
  if (!current)
    current = new Syncer;
  return *current;
}

} // namespace

void Committed(const std::string &databasePath, const std::string &checkpointKey, FileId file) {
  syncer().committed(databasePath, checkpointKey, file);
}

} // namespace store::backend::walsync
