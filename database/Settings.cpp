// The settings file beside the program.
#include "database/Settings.h"

#include "platform/os/Secrets.h"
#include "platform/support/Durable.h"
#include "platform/support/Utf8.h"
#include "platform/store/Store.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Gives s without its leading and trailing blanks, tabs, carriage returns and newlines. It is used
// for the key and the value on either side of "=".
std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // When s is empty or all blank, find_first_not_of gives npos and the result is empty, so a line
  // "Seat =" sets Seat to "".
  if (b == std::string::npos)
    return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  // e is the last character kept, so the length is e - b + 1. For "  ab " b is 2 and e is 3, which
  // gives "ab".
  return s.substr(b, e - b + 1);
}

// The file's text, read through the same handle whose permissions are judged, so that the
// file judged is the file read.
support::Result<std::string> readTrusted(const std::string &path, std::string &warning) {
  // Not held up by a named pipe put in the file's place: it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int number = errno;
    return support::Error::configuration("The settings file " + path +
                                         " cannot be read: " + std::strerror(number) + ".");
  }
  // Closes the descriptor on every return below once the open has succeeded, the error returns
  // included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Only a regular file passes, so a directory, a device or a pipe is refused. An fstat that fails
  // is refused in the same way.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return support::Error::configuration("The settings file " + path + " is not a regular file.");
  // Write permission for group or others is refused outright, whoever owns the file. The owner's
  // own bits are not looked at.
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return support::Error::configuration(
        "The settings file " + path +
        " may be changed by other users, who could make the program start another command or "
        "send its data elsewhere; make it writable by its owner only (chmod 600 " +
        path + ").");
  // The folder is judged through its path with stat. If stat fails, this check is passed over
  // rather than refused. A folder that only its group may write, or a world-writable one with the
  // sticky bit, passes.
  const std::string folder = support::FolderOf(path);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_IWOTH) && !(dir.st_mode & S_ISVTX))
    return support::Error::configuration(
        "The settings file " + path + " is in a folder (" + folder +
        ") that every user may write, so anybody could put another settings file in its place; "
        "take that right away (chmod o-w " +
        folder + ").");
  // A file that others may read is no error. Its text is still read, and the caller gets the
  // Warning to pass on.
  if (st.st_mode & (S_IRGRP | S_IROTH))
    warning = "the settings file " + path +
              " may be read by other users, and it holds the database password; make it "
              "readable by its owner only (chmod 600 " +
              path + ").";
  // Reads in 4096-byte pieces until read gives 0. The size that fstat reported is not relied on.
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is tried again rather than taken as a failure.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const int number = errno;
      // Both the stack buffer and the text gathered so far may hold the password, so both are
      // wiped before the error goes back.
      os::wipe(buffer, sizeof buffer);
      os::wipe(text);
      return support::Error::configuration("The settings file " + path +
                                           " cannot be read: " + std::strerror(number) + ".");
    }
    if (n == 0)
      break;
    text.append(buffer, std::size_t(n));
  }
  // The last piece read is still in the stack buffer after the loop, so it is wiped before the
  // function returns.
  os::wipe(buffer, sizeof buffer);
  return text;
}

} // namespace

// Parses the whole file line by line into a Settings, then checks the settings against each other.
// The first problem ends the read with its error, so a line error is always reported before any
// whole-file check.
support::Result<Settings> ReadSettings(const std::string &path, bool keyNeeded) {
  std::string warning;
  VENTORA_TRY_ASSIGN(std::string text, readTrusted(path, warning));
  // The text holds the password.
  const os::WipeOnExit textWiped(text);
  Settings s;
  s.Warning = std::move(warning);
  // This is the default when the file names no Calculator. A "Calculator =" line replaces it, even
  // with an empty value.
  s.Calculator = "galculator";
  // A misspelt key would otherwise leave its setting at the default without a word: a server
  // named under "Databse" would send the run to the file instead.
  const std::pair<const char *, std::string Settings::*> keys[] = {
      {"DatabasePassword", &Settings::DatabasePassword},
      {"PreviousDatabasePassword", &Settings::PreviousDatabasePassword},
      {"Calculator", &Settings::Calculator},
      {"Database", &Settings::Database},
      {"Seat", &Settings::Seat},
      {"Version", &Settings::Version},
      {"Versions", &Settings::Versions},
      {"Session", &Settings::Session},
      {"LoginParameter", &Settings::LoginParameter},
      {"LinkVersions", &Settings::LinkVersions},
      {"CompletionUrl", &Settings::CompletionUrl},
      {"AllowedOrigins", &Settings::AllowedOrigins},
      {"TlsCertificate", &Settings::TlsCertificate},
      {"TlsKey", &Settings::TlsKey}};
  // The three tables are searched in turn: switches first, then counts, then keys. Each name is in
  // one table only.
  const std::pair<const char *, int Settings::*> counts[] = {
      {"VisitTimeout", &Settings::VisitTimeout}, {"MaxVisits", &Settings::MaxVisits}};
  const std::pair<const char *, bool Settings::*> switches[] = {
      {"AllowPlaintext", &Settings::AllowPlaintext}, {"OnlyLinks", &Settings::OnlyLinks}};
  // Every line error names the file and the line, counted from 1, and ends with the list of
  // setting names.
  auto lineError = [&](int number, const std::string &what) {
    return support::Error::configuration(
        "The settings file " + path + ", line " + std::to_string(number) + ": " + what +
        " The settings are DatabasePassword, PreviousDatabasePassword, Calculator, Database, Seat, "
        "AllowPlaintext and, for ventora-web, LoginParameter, OnlyLinks, LinkVersions, "
        "CompletionUrl, AllowedOrigins, TlsCertificate, TlsKey, VisitTimeout and MaxVisits, one "
        "\"Name = value\" a line.");
  };
  std::string line;
  // Wiped when the function returns, on success or on any error.
  const os::WipeOnExit lineWiped(line);
  std::size_t start = 0;
  // Walks the text one newline at a time. For "A = 1\nB = 2" the first pass takes [0, 5) and moves
  // start to 6. The second pass finds no newline, takes the rest, and the loop stops. A final
  // newline leaves start at text.size(), so no empty extra line is counted.
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    line.assign(text, start, end - start);
    start = end + 1;
    // Trimmed in place: a trimmed copy would leave the password behind in freed memory.
    line.erase(0, std::min(line.size(), line.find_first_not_of(" \t\r\n")));
    // On an empty line find_last_not_of gives npos, and npos + 1 wraps to 0, so erase(0) leaves
    // the line empty.
    line.erase(line.find_last_not_of(" \t\r\n") + 1);
    // Skips blank lines, comments starting with '#' or ';', and "[section]" headers. Skipped lines
    // still count toward the line number.
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[')
      continue;
    // Only the first '=' splits the line, so a value may itself hold '=', as a password or a URI
    // with "?user=seat" may.
    auto eq = line.find('=');
    if (eq == std::string::npos)
      return lineError(number, "\"" + line + "\" is not a setting (it has no \"=\").");
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    // Names must match in exact letter case. "allowplaintext" is not a setting and ends the read.
    if (auto sw = std::find_if(std::begin(switches), std::end(switches),
                               [&](const auto &k) { return key == k.first; });
        sw != std::end(switches)) {
      // Only lower-case "yes" and "no" are taken. "Yes", "true" or "1" is an error.
      if (value != "yes" && value != "no")
        return lineError(number, key + " is yes or no, not \"" + value + "\".");
      s.*(sw->second) = value == "yes";
      continue;
    }
    if (auto count = std::find_if(std::begin(counts), std::end(counts),
                                  [&](const auto &k) { return key == k.first; });
        count != std::end(counts)) {
      int n = 0;
      // The whole value must be digits. "90s" stops short of its end and is refused, and "+5" and
      // "" fail to parse. A number too large for int gives result_out_of_range. Zero and negative
      // numbers are refused after parsing.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n <= 0)
        return lineError(number, key + " is a whole number above 0, not \"" + value + "\".");
      s.*(count->second) = n;
      continue;
    }
    auto known = std::find_if(std::begin(keys), std::end(keys),
                              [&](const auto &k) { return key == k.first; });
    if (known == std::end(keys))
      return lineError(number, "\"" + key + "\" is not a setting.");
    // A name given twice keeps the value of its last line. An empty value sets the string to
    // empty.
    s.*(known->second) = value;
  }
  // Only a non-empty Database is judged, by store::IsServer. An empty Database means the file.
  if (!s.Database.empty() && !store::IsServer(s.Database))
    return support::Error::configuration("The settings file " + path +
                                         " names a Database that is not a server's address "
                                         "(postgresql://...); leave it out to use the file.");
  if (!s.Version.empty() && !s.Versions.empty())
    return support::Error::configuration(
        "The settings file " + path +
        " sets both Version (one version for every participant of this seat) and Versions (a "
        "set to draw from); keep the one the study needs and remove the other.");
  // The length is measured with utf8::length, not in bytes.
  if (utf8::length(s.Session) > 100)
    return support::Error::configuration("The settings file " + path +
                                         " names a Session longer than 100 characters; "
                                         "shorten its label.");
  // When Database is set, an empty password passes. When keyNeeded is false, any empty password
  // passes.
  if (keyNeeded && s.DatabasePassword.empty() && s.Database.empty())
    return support::Error::configuration(
        "The settings file " + path +
        " holds no DatabasePassword. A new experiment database gets its key there from "
        "ventora-admin init; the key of an existing one must be written there by hand.");
  return s;
}

// Builds the whole text in memory and writes it to path + ".new". It then syncs and closes that
// file, renames it over path, and finally syncs the folder. Warning is never written.
support::Status WriteSettings(const std::string &path, const Settings &settings) {
  std::string tmp = path + ".new";
  // Made afresh, so that one left by a crash (or put there) never lends its owner or its link.
  ::unlink(tmp.c_str());
  // O_EXCL makes the open fail if anything, a symbolic link included, has appeared at tmp since
  // the unlink. The mode 0600 is what the umask then works on.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int number = errno;
    return support::Error::io(number, "Cannot write " + tmp + ": " + std::strerror(number));
  }
  std::ostringstream out;
  // DatabasePassword and Calculator are written even when empty. The other strings are written
  // only when set, and a switch only when it is yes.
  out << "# Ventora settings. Keep this file readable by its owner only.\n"
      << "DatabasePassword = " << settings.DatabasePassword << "\n";
  if (!settings.PreviousDatabasePassword.empty())
    out << "PreviousDatabasePassword = " << settings.PreviousDatabasePassword << "\n";
  out << "Calculator = " << settings.Calculator << "\n";
  if (!settings.Database.empty())
    out << "Database = " << settings.Database << "\n";
  if (!settings.Seat.empty())
    out << "Seat = " << settings.Seat << "\n";
  if (settings.AllowPlaintext)
    out << "AllowPlaintext = yes\n";
  // How the seat's participants get their version stays through a change of key.
  if (!settings.Version.empty())
    out << "Version = " << settings.Version << "\n";
  if (!settings.Versions.empty())
    out << "Versions = " << settings.Versions << "\n";
  if (!settings.Session.empty())
    out << "Session = " << settings.Session << "\n";
  // The browser server's settings go through a change of key as they came.
  const Settings defaults;
  auto line = [&](const char *key, const std::string &value) {
    if (!value.empty())
      out << key << " = " << value << "\n";
  };
  line("LoginParameter", settings.LoginParameter);
  if (settings.OnlyLinks)
    out << "OnlyLinks = yes\n";
  line("LinkVersions", settings.LinkVersions);
  line("CompletionUrl", settings.CompletionUrl);
  line("AllowedOrigins", settings.AllowedOrigins);
  line("TlsCertificate", settings.TlsCertificate);
  line("TlsKey", settings.TlsKey);
  if (settings.VisitTimeout != defaults.VisitTimeout)
    out << "VisitTimeout = " << settings.VisitTimeout << "\n";
  if (settings.MaxVisits != defaults.MaxVisits)
    out << "MaxVisits = " << settings.MaxVisits << "\n";
  std::string text = out.str();
  // The text goes out in one write, and a short write counts as a failure with nothing retried.
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  // Each step runs whatever the earlier steps gave, because the call comes before "&& ok", so the
  // descriptor is always closed. fchmod sets exactly 0600, whatever the umask took off at
  // creation.
  ok = ::fchmod(fd, 0600) == 0 && ok;
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // The old file is replaced only after the new one has been fully written, synced and closed. On
  // any failure the temporary file is removed and path keeps the old settings.
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int number = errno;
    ::unlink(tmp.c_str());
    return support::Error::io(number, "Cannot write " + path + ": " + std::strerror(number));
  }
  // The rename itself is on disk only once the folder is: until then a crash could bring back
  // the old settings, and with them a key the database no longer has.
  if (const int number = support::SyncToDisk(support::FolderOf(path)); number != 0)
    return support::Error::io(number, "The settings written to " + path +
                                          " cannot be put on disk: " + std::strerror(number));
  return support::success();
}
