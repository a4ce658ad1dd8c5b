// The settings file beside the program.
#include "Settings.h"

#include "store/Store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

} // namespace

support::Result<Settings> ReadSettings(const std::string &path) {
  std::ifstream in(path);
  if (!in)
    return support::Error{2, "The settings file " + path + " cannot be read: " +
                                 std::strerror(errno) + "."};
  Settings s;
  s.Calculator = "galculator";
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[')
      continue;
    auto eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (key == "DatabasePassword")
      s.DatabasePassword = value;
    else if (key == "Calculator")
      s.Calculator = value;
    else if (key == "Database")
      s.Database = value;
    else if (key == "Seat")
      s.Seat = value;
  }
  if (!s.Database.empty() && !store::IsServer(s.Database))
    return support::Error{2, "The settings file " + path +
                                 " names a Database that is not a server's address "
                                 "(postgresql://...); leave it out to use the file."};
  if (s.DatabasePassword.empty() && s.Database.empty())
    return support::Error{2, "The settings file " + path + " holds no DatabasePassword."};
  return s;
}

support::Status WriteSettings(const std::string &path, const Settings &settings) {
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return support::Error{2, "Cannot write " + tmp + ": " + std::strerror(errno)};
  std::ostringstream out;
  out << "# Ventora settings. Keep this file readable by its owner only.\n"
      << "DatabasePassword = " << settings.DatabasePassword << "\n"
      << "Calculator = " << settings.Calculator << "\n";
  if (!settings.Database.empty())
    out << "Database = " << settings.Database << "\n";
  if (!settings.Seat.empty())
    out << "Seat = " << settings.Seat << "\n";
  std::string text = out.str();
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ok = ::fchmod(fd, 0600) == 0 && ok;
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return support::Error{2, "Cannot write " + path + ": " + std::strerror(errno)};
  }
  return support::success();
}
