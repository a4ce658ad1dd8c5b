// The researchers' command-line tool: creates experiment databases and sets experimenters'
// passwords.
#include "Credentials.h"
#include "Export.h"
#include "Schema.h"
#include "Settings.h"
#include "os/System.h"
#include "store/Store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Printed alone for --help, -h or a call with no arguments, and appended to the argument errors of
// init, parseDatabaseArgs and main.
const char *const Usage =
    "usage: ventora-admin [--settings FILE] COMMAND ...\n"
    "  init [--demo|--empty] [--experimenter NAME] DATABASE\n"
    "      writes a new experiment database with the schema and the sample configuration\n"
    "      (--demo: the demonstration's) and one experimenter account (default name\n"
    "      \"experimenter\"). Refuses to overwrite an existing file.\n"
    "  set-password [--db DATABASE] USER\n"
    "      sets (or adds) USER's password, read without echo or from standard input.\n"
    "  export [--db DATABASE] FOLDER\n"
    "      writes the result tables (datSubject, datExperimentTrials, datTrialSummary,\n"
    "      datUserTimesSummary, datQuestionnaire) as CSV files into FOLDER.\n"
    "  query [--db DATABASE] SQL\n"
    "      runs a read-only query and prints its rows as CSV with a header line.\n"
    "The database password comes from the settings file (default: ventora.ini beside this\n"
    "program).\n";

// Writes the message to standard error with the program name in front and returns 1, so a command
// can end with `return fail(...)` as its exit status.
int fail(const std::string &message) {
  std::cerr << "ventora-admin: " << message << "\n";
  return 1;
}

// Reads one line without echo on a terminal, plainly otherwise.
bool readSecret(const std::string &prompt, std::string &out) {
  // The prompt is shown and echo switched off only on a terminal; from a pipe the line is read
  // silently with no prompt.
  bool tty = isatty(STDIN_FILENO);
  termios old{};
  if (tty) {
    std::cerr << prompt << std::flush;
    // The saved settings are put back after the read, whether or not getline succeeded.
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  // getline fails only when input ends before any character, so an empty line still counts as a
  // successful read of an empty string.
  bool ok = bool(std::getline(std::cin, out));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // The user's Enter was not echoed, so a newline is printed to end the prompt line.
    std::cerr << "\n";
  }
  // Drops the carriage return of a CRLF line ending: "abc\r" becomes "abc".
  if (!out.empty() && out.back() == '\r')
    out.pop_back();
  return ok;
}

// Asks twice on a terminal; reads once from a pipe.
bool askNewPassword(const std::string &user, std::string &out) {
  if (!readSecret("New password for " + user + ": ", out))
    return false;
  // A second read happens only on a terminal; from a pipe it would take the next input line or hit
  // end of input.
  if (isatty(STDIN_FILENO)) {
    std::string again;
    if (!readSecret("Repeat the password: ", again) || again != out) {
      std::cerr << "ventora-admin: the two passwords differ.\n";
      return false;
    }
  }
  // Checked after the comparison, so two empty entries on a terminal match and are still refused
  // here.
  if (out.empty()) {
    std::cerr << "ventora-admin: an empty password is not allowed.\n";
    return false;
  }
  return true;
}

support::Status storePassword(const std::string &dbPath, const std::string &dbPassword,
                              const std::string &user, const std::string &password) {
  // Hashing happens before the database is opened, so an empty hash leaves the database untouched.
  std::string hash = HashPassword(password);
  if (hash.empty())
    return support::Error{1, "the password could not be hashed"};
  store::Key key(dbPassword);
  auto db = store::Database::Open(dbPath, key, store::Access::ReadWrite);
  if (!db)
    return db.error();
  // An INSERT OR REPLACE adds a new row, or replaces the existing row whose key conflicts with it.
  // This lets set-password both add an account and change one.
  auto status = db->Execute("INSERT OR REPLACE INTO tblPasswords (username, Password) VALUES (?, ?)",
                            {store::Value(user), store::Value(hash)});
  // Execute's status is returned, not the result of closing.
  db->Close();
  return status;
}

// Writes the generated password where only the owner can read it.
bool writeSecretFile(const std::string &path, const std::string &text) {
  // With O_EXCL the open fails if the path exists, so no existing file is reused. Mode 0600 gives
  // read and write to the owner only, still subject to the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  // Succeeds only if one write call takes every byte; a short write counts as failure.
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  return ok;
}

int init(const std::vector<std::string> &args, const Settings &settings) {
  SampleKind kind = SampleKind::Main;
  std::string experimenter = "experimenter";
  std::string path;
  // The first word that does not start with "--" becomes the path, and any later such word is an
  // error. A trailing "--experimenter" with no name fails both of its conditions, so it falls
  // through to the error.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--demo")
      kind = SampleKind::Demo;
    else if (args[i] == "--empty")
      kind = SampleKind::Empty;
    else if (args[i] == "--experimenter" && i + 1 < args.size())
      experimenter = args[++i];
    else if (path.empty() && args[i].rfind("--", 0) != 0)
      path = args[i];
    else
      return fail(std::string("unexpected argument ") + args[i] + "\n" + Usage);
  }
  if (path.empty())
    return fail(std::string("init needs the path of the new database\n") + Usage);
  // The database is created before a password is asked for. If the password is refused, the new
  // database has no experimenter account, which the message suggests adding later with
  // set-password.
  auto status = CreateExperimentDatabase(path, settings.DatabasePassword, kind);
  if (!status)
    return fail(status.error().message);
  std::string password;
  // On a terminal the experimenter types the password. Otherwise one is generated and stored
  // beside the database, e.g. new.db gives new.db.experimenter-password.
  if (isatty(STDIN_FILENO)) {
    if (!askNewPassword(experimenter, password))
      return fail("no experimenter password set; use set-password later");
  } else {
    password = GeneratePassword();
    std::string secretPath = path + ".experimenter-password";
    ::unlink(secretPath.c_str());
    // The unlink above removes any earlier file of that name, because writeSecretFile opens with
    // O_EXCL and would fail on it.
    if (!writeSecretFile(secretPath, experimenter + "\n" + password + "\n"))
      return fail("cannot write " + secretPath + ": " + std::strerror(errno));
    std::cout << "The password of the experimenter \"" << experimenter
              << "\" was generated and written to " << secretPath
              << " (readable by its owner only).\n";
  }
  // The database is opened a second time, now for writing, to add the account.
  auto stored = storePassword(path, settings.DatabasePassword, experimenter, password);
  if (!stored)
    return fail(stored.error().message);
  std::cout << "Created " << path << ".\n";
  return 0;
}

// The arguments of the commands that work on an existing database: "--db PATH" (default: the
// experiment database of this program folder) and one operand.
struct DatabaseArgs {
  // The default path is taken from the program's folder, not the current directory.
  std::string db = os::programFolder() + "/data/Tarnwell.db";
  std::string operand;
};

// Fills `out`; on a bad argument or a missing operand says so and returns false.
bool parseDatabaseArgs(const std::vector<std::string> &args, const char *command,
                       const char *operandName, DatabaseArgs &out) {
  // A later "--db" overrides an earlier one. The first other word becomes the operand, and any
  // further word is an error.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--db" && i + 1 < args.size()) {
      out.db = args[++i];
    } else if (out.operand.empty()) {
      out.operand = args[i];
    } else {
      // fail's exit code is dropped here; the caller turns false into exit status 1.
      fail(std::string("unexpected argument ") + args[i] + "\n" + Usage);
      return false;
    }
  }
  if (out.operand.empty()) {
    fail(std::string(command) + " needs " + operandName + "\n" + Usage);
    return false;
  }
  return true;
}

int setPassword(const std::vector<std::string> &args, const Settings &settings) {
  DatabaseArgs a;
  if (!parseDatabaseArgs(args, "set-password", "a user name", a))
    return 1;
  const std::string &db = a.db, &user = a.operand;
  std::string password;
  // The password is asked before the database is opened, so a mismatch never touches the file.
  if (!askNewPassword(user, password))
    return 1;
  auto stored = storePassword(db, settings.DatabasePassword, user, password);
  if (!stored)
    return fail(stored.error().message);
  std::cout << "The password of " << user << " is set in " << db << ".\n";
  return 0;
}

int exportCsv(const std::vector<std::string> &args, const Settings &settings) {
  DatabaseArgs a;
  if (!parseDatabaseArgs(args, "export", "a folder", a))
    return 1;
  const std::string &dbPath = a.db, &folder = a.operand;
  store::Key key(settings.DatabasePassword);
  // One snapshot for all tables; a running program goes on writing meanwhile.
  auto db = store::Database::OpenSnapshot(dbPath, key);
  if (!db)
    return fail(db.error().message);
  // ResultTables supplies the list of tables; the usage text names five.
  auto status = ExportTables(db.value(), ResultTables(), folder);
  if (!status)
    return fail(status.error().message);
  std::cout << "Wrote the result tables of " << dbPath << " to " << folder << ".\n";
  return 0;
}

int query(const std::vector<std::string> &args, const Settings &settings) {
  DatabaseArgs a;
  if (!parseDatabaseArgs(args, "query", "an SQL text", a))
    return 1;
  const std::string &dbPath = a.db, &sql = a.operand;
  store::Key key(settings.DatabasePassword);
  auto db = store::Database::OpenSnapshot(dbPath, key);
  if (!db)
    return fail(db.error().message);
  // Both the query text and the database path come from the command line unchanged.
  auto rs = db->OpenRecordset(store::Source::query(sql), store::RecordsetType::Snapshot);
  if (!rs)
    return fail(rs.error().message);
  // The header line is built from the column names, each passed through CsvField like the values.
  auto columns = rs->Columns();
  for (size_t i = 0; i < columns.size(); ++i)
    std::cout << (i ? "," : "") << CsvField(store::Value(columns[i]));
  std::cout << "\n";
  for (; !rs->Eof(); rs->MoveNext()) {
    for (size_t i = 0; i < columns.size(); ++i) {
      auto v = rs->Field(columns[i]);
      // A field that cannot be read prints as an empty field, so every line keeps the header's
      // number of columns.
      std::cout << (i ? "," : "") << (v ? CsvField(v.value()) : std::string());
    }
    std::cout << "\n";
  }
  // A query with no rows prints only the header and still returns 0.
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string settingsPath = os::programFolder() + "/" + SettingsFileName;
  // "--settings" is recognised only as the first word; anywhere else it reaches the command's own
  // argument parsing.
  if (args.size() >= 2 && args[0] == "--settings") {
    settingsPath = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << Usage;
    // A bare call exits with 1, while an explicit request for help exits with 0.
    return args.empty() ? 1 : 0;
  }
  // The settings are read before the command is looked at, so an unreadable settings file is
  // reported even for an unknown command.
  auto settings = ReadSettings(settingsPath);
  if (!settings)
    return fail(settings.error().message);
  std::string command = args[0];
  // Each command receives only the words after its name.
  args.erase(args.begin());
  if (command == "init")
    return init(args, settings.value());
  if (command == "set-password")
    return setPassword(args, settings.value());
  if (command == "export")
    return exportCsv(args, settings.value());
  if (command == "query")
    return query(args, settings.value());
  return fail("unknown command " + command + "\n" + Usage);
}
