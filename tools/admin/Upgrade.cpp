// ventora-admin upgrade: a database made by an earlier version given what this version's schema
// has (and, on a server, the roles init makes now), without touching a row.
#include "tools/admin/Admin.h"

#include "database/Schema.h"

#include <iostream>

namespace admin {

namespace {

int runUpgrade(const Arguments &args, Context &context) {
  const std::string path = databasePath(args);
  const std::string password = passwordFor(path, context);
  auto added = UpgradeSchema(path, password);
  // The database named once: most messages of the store and of the upgrade name it already.
  auto named = [&](const std::string &message) {
    return message.find(path) == std::string::npos ? path + ": " + message : message;
  };
  if (!added)
    return fail(named(cannotOpen(path, added.error(), context)));
  const bool server = store::IsServer(path);
  if (!added->empty())
    std::cout << path << " now has " << added->describe() << " (empty); no row was changed.\n";
  // The roles come after the tables: a database whose seats still share the old roles gets the
  // rights on every table, the new ones among them.
  bool made = false;
  ServerRoles roles;
  if (server) {
    auto upgraded = UpgradeServerRoles(path, password, made);
    if (!upgraded)
      return fail(named(cannotOpen(path, upgraded.error(), context)));
    roles = upgraded.value();
  }
  if (added->empty())
    std::cout << path << " has every table and column of this version already"
              << (made ? "" : "; nothing was changed") << ".\n";
  if (made)
    std::cout << "Its roles " << roles.seat << " (for the seats' logins) and " << roles.admin
              << " (for this tool) now have the rights init gives.\n";
  if (!server)
    return 0;
  auto verified = VerifyServerRoles(path, password, roles);
  if (!verified)
    return fail(verified.error().message);
  return 0;
}

} // namespace

Command upgradeCommand() {
  return {"upgrade",
          "[--db FILE | --server URI]",
          "Gives an experiment database made by an earlier version what this version's schema\n"
          "has and it lacks: the tables (tblTexts, tblSessions, datAssignments) with their\n"
          "indexes, and the column Language of tblSetup, empty. All in one transaction; no row\n"
          "is changed. On a server, the new tables get the rights init gives, and a database\n"
          "whose seats still share the roles ventora_seat and ventora_admin gets its own roles\n"
          "as upgrade-roles gives them; then the same check as init's. Run it with no seat\n"
          "running (a file in use by a run is refused); running it again changes nothing.\n",
          {databaseOption(), serverOption()},
          0,
          0,
          runUpgrade};
}

} // namespace admin
