// The database a subcommand works on, and its password: the program folder's file, another
// file (--db) or a server (--server).
#include "tools/admin/Admin.h"

#include "platform/store/Store.h"

namespace admin {

std::string serverValue(const Arguments &args) {
  const std::string uri = args.value("--server");
  if (!store::IsServer(uri))
    throw UsageError("--server needs a PostgreSQL connection URI (postgresql://...)");
  // Command lines are seen by every user of the machine and kept in shell histories. libpq's
  // own reading finds a password however it is written (user:pw@, ?password=, %70assword=,
  // password=... in keyword form).
  auto address = store::ReadServerAddress(uri);
  if (!address)
    throw UsageError("--server: " + address.error().message);
  if (address->password)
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

// Read as libpq reads it (percent-escapes decoded, the query's host= and user= counted); an
// address that cannot be read names nobody.
Login loginOf(const std::string &uri) {
  Login login;
  auto address = store::ReadServerAddress(uri);
  if (!address)
    return login;
  login.host = address->host.empty() ? address->hostaddr : address->host;
  login.port = address->port.empty() ? "5432" : address->port;
  login.user = address->user;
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
