// init and set-password: new experiment databases and the experimenters' passwords.
#include "tools/admin/Admin.h"

#include "database/Credentials.h"
#include "database/Schema.h"
#include "platform/os/Secrets.h"
#include "platform/os/System.h"
#include "platform/support/Utf8.h"
#include "platform/store/Store.h"
#include "tools/admin/Texts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace admin {
namespace {

// Reads one line without echo on a terminal, plainly otherwise.
bool readSecret(const std::string &prompt, std::string &out) {
  bool tty = isatty(STDIN_FILENO);
  termios old{};
  if (tty) {
    std::cerr << prompt << std::flush;
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  bool ok = bool(std::getline(std::cin, out));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cerr << "\n";
  }
  if (!out.empty() && out.back() == '\r')
    out.pop_back();
  return ok;
}

bool blank(const std::string &text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// The fewest characters a typed experimenter password may have: the password guards the exit
// from a participant's run and the configuration, and its hash sits in a database file that
// may be copied about. The generated ones are longer.
constexpr std::size_t ShortestPassword = 10;

// Asks twice on a terminal; reads one line from a pipe. Says why when it gets no password.
bool askNewPassword(const std::string &user, std::string &out) {
  if (!readSecret("New password for " + user + ": ", out)) {
    std::cerr << "ventora-admin: no password was given (standard input ended).\n";
    return false;
  }
  if (blank(out)) {
    std::cerr << "ventora-admin: a password cannot be empty or only blanks.\n";
    return false;
  }
  if (utf8::length(out) < ShortestPassword) {
    std::cerr << "ventora-admin: the password of " << user << " is too short: an experimenter's "
              << "password needs at least " << ShortestPassword << " characters.\n";
    return false;
  }
  if (isatty(STDIN_FILENO)) {
    std::string again;
    const bool same = readSecret("Repeat the password: ", again) && again == out;
    os::wipe(again);
    if (!same) {
      std::cerr << "ventora-admin: the two passwords differ.\n";
      return false;
    }
  }
  return true;
}

support::Status storePassword(const std::string &dbPath, const std::string &dbPassword,
                              const std::string &user, const std::string &password) {
  std::string hash = HashPassword(password);
  if (hash.empty())
    return support::Error::other("the password could not be hashed");
  store::Key key(dbPassword);
  VENTORA_TRY_ASSIGN(auto db, store::Database::Open(dbPath, key, store::Access::ReadWrite));
  // Replaces the user's row or adds one, in one transaction, in SQL that both backends read.
  VENTORA_TRY_ASSIGN(
      auto rs, db.OpenRecordset(store::Source::query("select * from tblPasswords where username=?",
                                                     {store::Value(user)}),
                                store::RecordsetType::Dynaset));
  VENTORA_TRY(rs.Eof() ? rs.AddNew() : rs.Edit());
  VENTORA_TRY(rs.SetField("username", store::Value(user)));
  VENTORA_TRY(rs.SetField("Password", store::Value(hash)));
  auto status = rs.Update();
  rs.Close();
  db.Close();
  return status;
}

// Writes the generated password where only the owner can read it, into a file of its own: an
// earlier one may hold the only copy of another database's password, so it is never replaced.
// `stem` + ".experimenter-password", else `stem` + ".2.experimenter-password", and so on, past
// earlier files only (anything else in the way is a failure); `path` says which.
support::Status writeSecretFile(const std::string &stem, const std::string &text,
                                std::string &path) {
  int fd = -1;
  for (int n = 1; fd < 0; ++n) {
    path = stem + (n == 1 ? "" : "." + std::to_string(n)) + ".experimenter-password";
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
      break;
    const int error = errno;
    struct stat st {};
    if (error != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return support::Error::io(error, "cannot write " + path + ": " + std::strerror(error));
  }
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return support::Error::io(saved, "cannot write " + path + ": " + std::strerror(saved));
  }
  return support::success();
}

// A database nobody can log in to as experimenter is worse than none: a half-made one goes.
void removeDatabase(const std::string &path) {
  for (const char *suffix : {"", "-wal", "-shm", "-journal"})
    ::unlink((path + suffix).c_str());
}

int runInit(const Arguments &args, Context &context) {
  if (args.has("--demo") && args.has("--empty"))
    throw UsageError("init: --demo and --empty exclude each other");
  SampleKind kind = args.has("--demo")    ? SampleKind::Demo
                    : args.has("--empty") ? SampleKind::Empty
                                          : SampleKind::Main;
  std::string experimenter = args.value("--experimenter", "experimenter");
  if (blank(experimenter))
    throw UsageError("init: --experimenter needs a name that is not blank");
  const bool server = args.has("--server");
  if (server == !args.operands().empty())
    throw UsageError("init needs either a DATABASE file or --server URI");
  // A file is named from the current folder, as the shell completes it; every message names it
  // in full, so that nobody looks for it beside the program.
  const std::string path =
      server ? serverValue(args) : std::filesystem::absolute(args.operands()[0]).string();
  // A file gets a key of its own, written into a settings file that holds none yet: a key
  // there may be the only one that opens another database, so it is never replaced.
  Settings settings;
  settings.Calculator = "galculator";
  if (!server) {
    struct stat st {};
    if (::stat(context.settingsPath.c_str(), &st) == 0) {
      auto read = ReadSettings(context.settingsPath, false);
      if (!read)
        return fail(read.error().message);
      settings = *read;
    }
    if (!settings.Database.empty())
      return fail("the settings file " + context.settingsPath +
                  " names a server (Database), and its DatabasePassword is that login's; give "
                  "the new file a settings file of its own: ventora-admin --settings FILE init " +
                  path + "; nothing created");
    if (!settings.DatabasePassword.empty() || !settings.PreviousDatabasePassword.empty())
      return fail("the settings file " + context.settingsPath +
                  " holds the key (DatabasePassword) of a database already, and init never "
                  "replaces a key: it may be the only one that opens that database. Give the new "
                  "database a settings file of its own: ventora-admin --settings FILE init " +
                  path +
                  ", with FILE a settings file that does not exist yet or holds no "
                  "DatabasePassword; nothing created");
  }
  const std::string databasePassword = server ? passwordFor(path, context) : newDatabaseKey();

  // Get the password before creating anything, so a refused one leaves no file behind.
  std::string password;
  const os::WipeOnExit passwordWiped(password);
  bool interactive = isatty(STDIN_FILENO);
  if (interactive) {
    if (!askNewPassword(experimenter, password))
      return fail("nothing created");
  } else {
    password = GeneratePassword();
  }
  auto status = CreateExperimentDatabase(path, databasePassword, kind);
  if (!status)
    return fail(status.error().message);
  ServerRoles roles;
  if (server) {
    auto granted = GrantServerRoles(path, databasePassword);
    if (!granted)
      return fail(granted.error().message);
    roles = granted.value();
  }
  // The languages shipped beside the program come with every configured database, so that a
  // lab only sets a version's Language.
  std::vector<std::string> languages, skipped;
  if (kind != SampleKind::Empty) {
    auto loaded = texts::LoadTextFolder(path, store::Key(databasePassword),
                                        std::filesystem::path(os::programFolder()) / "texts",
                                        languages, skipped);
    if (!loaded) {
      if (!server)
        removeDatabase(path);
      return fail("the shipped texts cannot be loaded: " + loaded.error().message +
                  (server ? "" : "; nothing created"));
    }
  }
  auto stored = storePassword(path, databasePassword, experimenter, password);
  if (!stored) {
    if (!server)
      removeDatabase(path);
    return fail(stored.error().message + (server ? "" : "; nothing created"));
  }
  std::string secretPath;
  if (!interactive) {
    const std::string stem =
        server
            ? context.settingsPath.substr(0, context.settingsPath.find_last_of('/') + 1) + "server"
            : path;
    std::string secret = experimenter + "\n" + password + "\n";
    const os::WipeOnExit secretWiped(secret);
    auto written = writeSecretFile(stem, secret, secretPath);
    if (!written) {
      removeDatabase(path);
      return fail(written.error().message + "; nothing created");
    }
  }
  // The key goes in last, so that a settings file never names a key whose file init removed.
  if (!server) {
    settings.DatabasePassword = databasePassword;
    if (auto written = WriteSettings(context.settingsPath, settings); !written) {
      removeDatabase(path);
      if (!secretPath.empty())
        ::unlink(secretPath.c_str());
      return fail(written.error().message + "; nothing created");
    }
  }
  if (!interactive)
    std::cout << "The password of the experimenter \"" << experimenter
              << "\" was generated and written to " << secretPath
              << " (readable by its owner only).\n";
  if (server) {
    std::cout << "Created the experiment database on the server, with the roles " << roles.seat
              << " (for the seats' logins) and " << roles.admin << " (for this tool).\n";
    // Last, once the experimenter can log in: what is still allowed is put right on the
    // database as it is, which init cannot make a second time.
    auto verified = VerifyServerRoles(path, databasePassword, roles);
    if (!verified)
      return fail(verified.error().message);
  } else
    std::cout << "Created " << path << "; its key is in " << context.settingsPath
              << " (readable by its owner only).\n";
  for (const auto &message : skipped) {
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);)
      std::cerr << "ventora-admin: warning: " << line << "\n";
    std::cerr << "ventora-admin: warning: that language's texts were not loaded; its versions "
                 "would show English (texts import loads a corrected file).\n";
  }
  if (!languages.empty()) {
    std::string names;
    for (const auto &language : languages)
      names += (names.empty() ? "" : ", ") + language;
    std::cout << "Loaded the shipped texts of " << names
              << " (a version shows them when its Language names one).\n";
  }
  return 0;
}

int runSetPassword(const Arguments &args, Context &context) {
  std::string db = databasePath(args);
  const std::string &user = args.operands()[0];
  if (blank(user))
    throw UsageError("set-password needs a user name that is not blank");
  const std::string databasePassword = passwordFor(db, context);
  std::string password;
  const os::WipeOnExit passwordWiped(password);
  if (!askNewPassword(user, password))
    return support::codes::Failed;
  auto stored = storePassword(db, databasePassword, user, password);
  if (!stored)
    return fail(cannotOpen(db, stored.error(), context));
  std::cout << "The password of " << user << " is set in " << db << ".\n";
  return 0;
}

} // namespace

Command initCommand() {
  return {"init",
          "[--demo|--empty] [--experimenter NAME] (DATABASE | --server URI)",
          "Writes a new experiment database with the sample configuration and an experimenter.\n"
          "The database gets the schema, the sample (or the demonstration's) configuration and\n"
          "one experimenter account. DATABASE is a path from the current folder (unlike the\n"
          "other commands' default, data/Tarnwell.db beside the program); the messages name it\n"
          "in full. On a terminal the password is asked for; otherwise one is generated and\n"
          "written to DATABASE.experimenter-password (server.experimenter-password beside the\n"
          "settings file for a server), readable by its owner only; when that file exists it is\n"
          "kept, and the new one is DATABASE.2.experimenter-password (.3, ...). Refuses to\n"
          "overwrite an existing file or a server database that holds an experiment database.\n"
          "A file gets a random key of its own, written as DatabasePassword into the settings\n"
          "file (--settings FILE, default: ventora.ini beside this program), which is made\n"
          "when missing and must hold no DatabasePassword yet: a key there is never replaced,\n"
          "as it may be the only one that opens another database. For a second database, or\n"
          "one outside the program folder, name a settings file of its own with --settings.\n"
          "On a server it also makes the roles ventora_seat_<database> (reads the tables, adds\n"
          "the results of the participants its login plays, nothing else) and\n"
          "ventora_admin_<database> (this tool), for the seats' and the researchers' logins to\n"
          "be made members of, and checks that nobody else can create or change anything there.\n",
          {{"--demo", "", "the demonstration's configuration instead of the sample"},
           {"--empty", "", "the schema without any configuration"},
           {"--experimenter", "NAME", "the experimenter's user name (default: experimenter)"},
           serverOption()},
          0,
          1,
          runInit};
}

Command setPasswordCommand() {
  return {"set-password",
          "[--db FILE | --server URI] USER",
          "Sets (or adds) an experimenter's password.\n"
          "The password is read without echo on a terminal, and as one line from standard input\n"
          "otherwise.\n",
          {databaseOption(), serverOption()},
          1,
          1,
          runSetPassword};
}

} // namespace admin
