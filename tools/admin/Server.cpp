// The database a subcommand works on, and its password: the program folder's file, another
// file (--db) or a server (--server).
#include "Admin.h"

#include "store/Store.h"

namespace admin {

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
