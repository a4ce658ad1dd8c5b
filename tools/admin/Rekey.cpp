// rekey: a new random key for an experiment database file, and the key of every new one.
#include "tools/admin/Admin.h"

#include "database/LoginClaim.h"

#include "platform/store/Store.h"

#include <sodium.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace admin {

std::string newDatabaseKey() {
  if (sodium_init() < 0)
    throw std::runtime_error("no random key can be made: the random source (libsodium) does "
                             "not start");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char text[sizeof bytes * 2 + 1];
  sodium_bin2hex(text, sizeof text, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  std::string key(text);
  sodium_memzero(text, sizeof text);
  return key;
}

namespace {

// For the tests that kill the tool at each point of a change of key: VENTORA_REKEY_KILL_AT
// names the point ("locked", "copied", "settings", "renaming", "replaced").
void killPoint(const char *name) {
  const char *at = std::getenv("VENTORA_REKEY_KILL_AT");
  if (at && std::strcmp(at, name) == 0)
    ::raise(SIGKILL);
}

// Which of the settings' keys opens the file now: the password, or the previous one of a change
// that was cut short before the file was replaced.
support::Result<std::string> currentKey(const std::string &path, const Settings &settings) {
  auto tryKey = [&](const std::string &password) -> support::Status {
    store::Key key(password);
    auto db = store::Database::Open(path, key, store::Access::ReadOnly);
    if (!db)
      return support::Status(db.error());
    db->Close();
    return support::success();
  };
  auto withPassword = tryKey(settings.DatabasePassword);
  if (withPassword || withPassword.error().number != store::errors::WrongKey ||
      settings.PreviousDatabasePassword.empty())
    return withPassword ? support::Result<std::string>(settings.DatabasePassword)
                        : support::Result<std::string>(withPassword.error());
  VENTORA_TRY(tryKey(settings.PreviousDatabasePassword));
  return settings.PreviousDatabasePassword;
}

int runRekey(const Arguments &args, Context &context) {
  const std::string path = databasePath(args);
  const long long wait = args.integer("--wait", 10);
  if (wait < 0 || wait > 3600)
    throw UsageError("rekey: --wait needs a number of seconds from 0 to 3600");
  auto read = ReadSettings(context.settingsPath);
  if (!read)
    return fail(read.error().message);
  Settings settings = *read;
  // Read afresh rather than through the context, whose copy rekey rewrites; said all the same.
  if (!settings.Warning.empty())
    std::cerr << "ventora-admin: warning: " << settings.Warning << "\n";
  if (!settings.Database.empty())
    return fail("the settings file " + context.settingsPath + " names a server (Database), and " +
                "its DatabasePassword is that login's; rekey changes the key of a file, kept " +
                "in the settings file of its program folder (give it with --settings FILE)");

  // A run holding a login's claim is waited for (up to --wait seconds) before the file is
  // taken; the file's own lock then waits for the rest of the time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  // A program that closes the file just as rekey opens or takes it can make SQLite say the file
  // is locked at once, without waiting (the closing connection writes its log back into the file
  // under a lock of its own): such a moment is tried again while --wait lasts.
  auto lockedAMoment = [&](const support::Error &error) {
    if (error.number != store::errors::FileLocked && error.number != store::errors::RecordLocked)
      return false;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
  };
  auto current = currentKey(path, settings);
  while (!current && lockedAMoment(current.error()))
    current = currentKey(path, settings);
  if (!current) {
    if (current.error().number == store::errors::WrongKey &&
        !settings.PreviousDatabasePassword.empty())
      return fail("neither the DatabasePassword nor the PreviousDatabasePassword in " +
                  context.settingsPath + " opens " + path +
                  ": the file is not the one these settings belong to");
    return fail(cannotOpen(path, current.error(), context));
  }
  if (!settings.PreviousDatabasePassword.empty() && *current == settings.DatabasePassword) {
    // Cut short after the file was replaced: only the old key is left to drop.
    settings.PreviousDatabasePassword.clear();
    if (auto written = WriteSettings(context.settingsPath, settings); !written)
      return fail(written.error().message);
    std::cout << "Finished the change of key of " << path
              << " that was cut short: it opens with the DatabasePassword in "
              << context.settingsPath << ".\n";
    return 0;
  }

  std::string holder = ClaimHeldOnFile(path);
  while (!holder.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder = ClaimHeldOnFile(path);
  }
  auto busy = [&](const std::string &who) {
    return "a run at " + who + " holds a login in " + path + " (" + path +
           ".logins); the key was left as it was. Let the run end and try again.";
  };
  if (!holder.empty())
    return fail(busy(holder));
  const auto waitMs = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return int(std::max<long long>(0, left.count()));
  };

  const std::string fresh = newDatabaseKey();
  const std::string old = *current;
  store::Key key(old);
  bool bothKept = false;
  auto rekey = [&] {
    return store::RekeyFile(path, key, fresh, waitMs(),
                            [&](store::RekeyStep step) -> support::Status {
                              switch (step) {
                              case store::RekeyStep::Locked: {
                                killPoint("locked");
                                // A run that took its claim while this waited for the file.
                                if (const std::string who = ClaimHeldOnFile(path); !who.empty())
                                  return support::Status(support::Error::other(busy(who)));
                                return support::success();
                              }
                              case store::RekeyStep::Copied: {
                                killPoint("copied");
                                // Both keys, before the file is replaced: whichever file is at the
                                // path opens.
                                Settings both = settings;
                                both.DatabasePassword = fresh;
                                both.PreviousDatabasePassword = old;
                                VENTORA_TRY(WriteSettings(context.settingsPath, both));
                                bothKept = true;
                                killPoint("settings");
                                return support::success();
                              }
                              case store::RekeyStep::Renaming:
                                killPoint("renaming");
                                return support::success();
                              case store::RekeyStep::Replaced: {
                                killPoint("replaced");
                                Settings done = settings;
                                done.DatabasePassword = fresh;
                                done.PreviousDatabasePassword.clear();
                                return WriteSettings(context.settingsPath, done);
                              }
                              }
                              return support::success();
                            });
  };
  auto status = rekey();
  // Only before the settings name the new key: from then on a second copy would be under
  // another key than the one they keep.
  while (!status && !bothKept && lockedAMoment(status.error()))
    status = rekey();
  if (!status)
    return fail(status.error().message +
                (bothKept ? " The settings keep the old key as PreviousDatabasePassword, so the "
                            "file opens either way; run rekey again to finish."
                          : ""));
  std::cout << "The key of " << path << " is new; it is kept in " << context.settingsPath
            << " (readable by its owner only).\n";
  return 0;
}

} // namespace

Command rekeyCommand() {
  return {"rekey",
          "[--db FILE] [--wait SECONDS]",
          "Gives an experiment database file a new random key, kept in the settings file.\n"
          "The file is written anew under the new key beside the old one and then takes its\n"
          "place; the settings file holds both keys (DatabasePassword and\n"
          "PreviousDatabasePassword) until it has, so that a rekey cut short at any point\n"
          "leaves a file that opens with the settings, and running rekey again finishes it.\n"
          "The file must not be in use: a run that holds a login in it, or any program that\n"
          "has it open, is waited for up to --wait seconds; then rekey stops and changes\n"
          "nothing. A database on a server has no key of its own (its login's password opens\n"
          "it). Moves a database made with the key that once stood in the repository's\n"
          "ventora.ini to a key of its own.\n",
          {databaseOption(),
           {"--wait", "SECONDS",
            "how long to wait for a run or a reader to close the file\n"
            "                        (default: 10)"}},
          0,
          0,
          runRekey};
}

} // namespace admin
