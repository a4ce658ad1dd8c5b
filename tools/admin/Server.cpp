// The database a subcommand works on, and its password: the program folder's file, another
// file (--db) or a server (--server).
#include "Admin.h"

#include "store/Store.h"

namespace admin {

namespace {
bool holdsPassword(const std::string &uri) {
  const auto scheme = uri.find("://");
  if (scheme != std::string::npos) {
    const auto authority = uri.substr(scheme + 3, uri.find_first_of("/?", scheme + 3) - scheme - 3);
    const auto at = authority.rfind('@');
    if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos)
      return true;
  }
  const auto query = uri.find('?');
  return query != std::string::npos && (uri.find("?password=", query) != std::string::npos ||
                                        uri.find("&password=", query) != std::string::npos);
}
} // namespace

std::string serverValue(const Arguments &args) {
  const std::string uri = args.value("--server");
  if (!store::IsServer(uri))
    throw UsageError("--server needs a PostgreSQL connection URI (postgresql://...)");
  // Command lines are seen by every user of the machine and kept in shell histories.
  if (holdsPassword(uri))
    throw UsageError("--server: the password belongs in ventora.ini or ~/.pgpass, not in the "
                     "command line");
  return uri;
}

OptionSpec serverOption() {
  return {"--server", "URI",
          "a PostgreSQL server's database instead of a file (postgresql://host/db?user=...)"};
}

std::string passwordFor(const std::string &where, Context &context) {
  if (!store::IsServer(where))
    return context.settings().DatabasePassword;
  // A server's password is never the files' key: only a settings file that names this server
  // gives it; otherwise libpq's password file (~/.pgpass) does.
  auto settings = ReadSettings(context.settingsPath);
  if (settings && settings->Database == where)
    return settings->DatabasePassword;
  return {};
}

} // namespace admin
