// The database a subcommand works on, and its password: the program folder's file, another
// file (--db) or a server (--server).
#include "tools/admin/Admin.h"

#include "platform/store/Store.h"

#include <algorithm>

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

namespace {

// Who logs in where: the parts of a connection URI a password belongs to. The database and the
// connection's options (sslmode, timeouts) do not change whose password it is.
struct Login {
  std::string host, port, user;
  bool operator==(const Login &other) const {
    return host == other.host && port == other.port && user == other.user;
  }
};

Login loginOf(const std::string &uri) {
  Login login;
  const auto scheme = uri.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = std::min(uri.find_first_of("/?", start), uri.size());
  std::string authority = uri.substr(start, end - start);
  if (const auto at = authority.rfind('@'); at != std::string::npos) {
    login.user = authority.substr(0, authority.find(':') < at ? authority.find(':') : at);
    authority = authority.substr(at + 1);
  }
  const auto colon = authority.rfind(':');
  const bool bracketed = authority.rfind(']') != std::string::npos;
  if (colon != std::string::npos && (!bracketed || colon > authority.rfind(']'))) {
    login.port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  login.host = authority;
  if (const auto query = uri.find('?'); query != std::string::npos) {
    std::string rest = uri.substr(query + 1);
    while (!rest.empty()) {
      const std::string pair = rest.substr(0, rest.find('&'));
      rest = rest.find('&') == std::string::npos ? "" : rest.substr(rest.find('&') + 1);
      const auto eq = pair.find('=');
      const std::string name = pair.substr(0, eq),
                        value = eq == std::string::npos ? "" : pair.substr(eq + 1);
      if (name == "user")
        login.user = value;
      else if (name == "host")
        login.host = value;
      else if (name == "port")
        login.port = value;
    }
  }
  if (login.port.empty())
    login.port = "5432";
  return login;
}

} // namespace

std::string passwordFor(const std::string &where, Context &context) {
  if (!store::IsServer(where))
    return context.settings().DatabasePassword;
  // A server's password is never the files' key: only a settings file whose Database logs in as
  // the same user on the same server gives it; otherwise libpq's password file (~/.pgpass) does.
  auto settings = ReadSettings(context.settingsPath);
  if (settings && store::IsServer(settings->Database) &&
      loginOf(settings->Database) == loginOf(where))
    return settings->DatabasePassword;
  return {};
}

std::string cannotOpen(const std::string &where, const store::Error &error, Context &context) {
  if (error.number != store::errors::WrongKey)
    return error.message;
  if (!store::IsServer(where)) {
    auto settings = ReadSettings(context.settingsPath);
    if (settings && !settings->PreviousDatabasePassword.empty())
      return "the DatabasePassword in " + context.settingsPath + " does not open " + where +
             " yet: a change of its key was cut short; run ventora-admin rekey to finish it";
    return "the DatabasePassword in " + context.settingsPath + " does not open " + where +
           ": the password is wrong, or the file is not an experiment database";
  }
  const Login login = loginOf(where);
  const std::string who =
      (login.user.empty() ? std::string("this computer's user") : login.user) + " on " + login.host;
  if (passwordFor(where, context).empty())
    return "the server asks for the password of " + who +
           " and none is given: write it into ~/.pgpass, or name this server as Database in " +
           context.settingsPath +
           " and give its DatabasePassword (the server said: " + error.message + ")";
  return "the server refuses the DatabasePassword in " + context.settingsPath + " for " + who +
         " (the server said: " + error.message + ")";
}

} // namespace admin
