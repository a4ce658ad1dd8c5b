// The claim on the login a program plays: a lock file per login beside an encrypted file, a
// session's advisory lock on a server. Both vanish with the process that holds them, so a seat
// that dies never leaves its login stuck.
#include "database/LoginClaim.h"

#include "database/modDatabase.h"
#include "platform/store/Store.h"
#include "platform/support/Utf8.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One number for a login and version, the same on every seat whatever letter case was typed.
// (FNV-1a: stable across builds and machines, which std::hash is not.)
std::uint64_t claimKey(const std::string &login, const std::string &version) {
  const std::string text = utf8::fold(version) + '\x1f' + utf8::fold(login);
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

struct Held {
  int file = -1;                         // the locked file, on a file database
  std::optional<store::Database> server; // the session holding the advisory lock
} held;

// A claim that takes effect because nothing could be locked: see ClaimLogin.
LoginClaim claimed() {
  return {};
}

LoginClaim refusedBy(std::string seat) {
  return {LoginClaim::Outcome::Refused, std::move(seat)};
}

// Beside the file, one lock file per login played on it: its name the login's number, its
// content the seat and process that hold it, for the message to the other seat.
std::string lockFile(std::uint64_t key) {
  char name[40];
  std::snprintf(name, sizeof name, "/%016llx.lock", static_cast<unsigned long long>(key));
  return DatabasePath() + ".logins" + name;
}

std::string firstLine(int fd) {
  char text[256];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0)
    return {};
  std::string line(text, size_t(n));
  return line.substr(0, line.find('\n'));
}

// The lock files name the logins played and the seats that play them: they are shared with
// exactly the users the database file is shared with (an owner-only file gets owner-only
// locks), so that every user who may play on the file may also claim its logins.
mode_t sharedAsTheDatabase() {
  struct stat st {};
  if (::stat(DatabasePath().c_str(), &st) != 0)
    return 0600;
  return (st.st_mode & 0666) | 0600;
}

LoginClaim claimOnFile(std::uint64_t key) {
  const std::string path = lockFile(key);
  const std::string folder = path.substr(0, path.rfind('/'));
  const mode_t fileMode = sharedAsTheDatabase();
  // The folder may be searched by whoever may read the file.
  const mode_t folderMode = fileMode | ((fileMode & 0444) >> 2);
  if (::mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST)
    return claimed();
  // Not inherited by the demonstration programs this one starts: the claim must die with it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, fileMode);
  if (fd < 0)
    return claimed();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool heldElsewhere = errno == EWOULDBLOCK;
    std::string seat = firstLine(fd);
    ::close(fd);
    return heldElsewhere ? refusedBy(seat) : claimed();
  }
  const std::string holder = SeatName() + "\n" + std::to_string(::getpid()) + "\n";
  // The lock is ours whether or not the name gets written; the other seat's message then only
  // lacks the name.
  if (::ftruncate(fd, 0) == 0)
    (void)!::pwrite(fd, holder.data(), holder.size(), 0);
  held.file = fd;
  return claimed();
}

// The two halves of the login's number as the server's two-key advisory lock takes them, kept
// positive so that they read back unchanged from pg_locks' unsigned columns.
struct LockKeys {
  int high, low;
};
LockKeys lockKeys(std::uint64_t key) {
  return {int((key >> 32) & 0x7fffffff), int(key & 0x7fffffff)};
}

// The seat whose session holds the lock, by the application name it gave its session.
std::string holderOnServer(store::Database &db, LockKeys keys) {
  auto rs = db.OpenRecordset(
      store::Source::query(
          "SELECT a.application_name AS seat FROM pg_locks l JOIN pg_stat_activity a ON "
          "a.pid = l.pid WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2 AND "
          "l.classid::bigint = ? AND l.objid::bigint = ? AND l.database = (SELECT oid FROM "
          "pg_database WHERE datname = current_database())",
          {store::Value(keys.high), store::Value(keys.low)}),
      store::RecordsetType::Snapshot);
  if (!rs || rs->Eof())
    return {};
  auto seat = rs->Field("seat");
  return seat ? seat->asText() : std::string();
}

// Hands the participant over to this session's login (see GrantServerRoles). Refused when
// another session holds the participant without the program's claim on it.
LoginClaim takeParticipant(store::Database &db, const std::string &login,
                           const std::string &version) {
  auto rs =
      db.OpenRecordset(store::Source::query("SELECT public.ventora_take_participant(?, ?) AS taken",
                                            {store::Value(login), store::Value(version)}),
                       store::RecordsetType::Snapshot);
  if (!rs)
    return {LoginClaim::Outcome::Failed, rs.error().message};
  auto taken = rs->Field("taken");
  if (!taken)
    return {LoginClaim::Outcome::Failed, taken.error().message};
  return taken->asFlag() ? claimed() : refusedBy("");
}

LoginClaim claimOnServer(std::uint64_t key, const std::string &login, const std::string &version) {
  // A connection of its own: the run's connections are made again when they break, which
  // would drop the lock without a word.
  auto db = store::Database::Open(DatabasePath(), DatabaseKey(), store::Access::ReadWrite);
  if (!db)
    return {LoginClaim::Outcome::Failed, db.error().message};
  const LockKeys keys = lockKeys(key);
  auto rs = db->OpenRecordset(
      store::Source::query(
          "SELECT pg_try_advisory_lock(?::integer, ?::integer) AS claimed, "
          "set_config('application_name', ?, false) AS seat, "
          "to_regprocedure('public.ventora_take_participant(text,text)') IS NOT NULL AS handed",
          {store::Value(keys.high), store::Value(keys.low), store::Value(SeatName())}),
      store::RecordsetType::Snapshot);
  if (!rs)
    return {LoginClaim::Outcome::Failed, rs.error().message};
  auto got = rs->Field("claimed");
  if (got && got->asFlag()) {
    auto handed = rs->Field("handed");
    rs->Close();
    if (handed && handed->asFlag()) {
      // The database lets a seat's login write only the participants it plays: the participant
      // passes to this login for as long as this session lasts, so that a run begun at another
      // seat (maybe under another login) goes on writing every row here.
      LoginClaim taken = takeParticipant(db.value(), login, version);
      if (taken.outcome != LoginClaim::Outcome::Claimed) {
        db->Close();
        return taken;
      }
    }
    held.server.emplace(std::move(db.value()));
    return claimed();
  }
  std::string seat = holderOnServer(db.value(), keys);
  db->Close();
  return refusedBy(seat);
}

} // namespace

std::string ClaimHeldOnFile(const std::string &path) {
  const std::string folder = path + ".logins";
  DIR *dir = ::opendir(folder.c_str());
  if (!dir)
    return {};
  std::string holder;
  while (const dirent *entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".lock") != 0)
      continue;
    const int fd = ::open((folder + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      continue;
    // A shared lock that is refused: a run holds the claim. One that is granted is let go at
    // once, so that a seat starting now is not kept from its login.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      const std::string seat = firstLine(fd);
      holder = seat.empty() ? "a seat" : "the seat " + seat;
    }
    ::close(fd);
    if (!holder.empty())
      break;
  }
  ::closedir(dir);
  return holder;
}

LoginClaim ClaimLogin(const std::string &login, const std::string &version) {
  ReleaseLoginClaim();
  const std::uint64_t key = claimKey(login, version);
  return store::IsServer(DatabasePath()) ? claimOnServer(key, login, version) : claimOnFile(key);
}

void ReleaseLoginClaim() {
  if (held.file >= 0)
    ::close(held.file);
  held.file = -1;
  if (held.server)
    held.server->Close();
  held.server.reset();
}

std::string LoginInUseMessage(const std::string &login, const LoginClaim &claim) {
  if (claim.outcome == LoginClaim::Outcome::Failed)
    return "The login " + login + " cannot be checked: " + claim.seat +
           "\r\nPlease try again, or call the experimenter.";
  const std::string where = claim.seat.empty() ? "at another seat" : "at " + claim.seat;
  return "The login " + login + " is being played right now " + where +
         ".\r\nPlease check the login, or call the experimenter.";
}
