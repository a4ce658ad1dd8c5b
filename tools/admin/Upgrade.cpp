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
  if (!added)
    return fail(path + ": " + cannotOpen(path, added.error(), context));
  if (added->empty())
    std::cout << path
              << " has every table and column of this version already; nothing was "
                 "changed.\n";
  else
    std::cout << path << " now has " << added->describe() << " (empty); no row was changed.\n";
  if (!store::IsServer(path))
    return 0;
  // The roles come after the tables: a database whose seats still share the old roles gets the
  // rights on every table, the new ones among them.
  bool made = false;
  auto roles = UpgradeServerRoles(path, password, made);
  if (!roles)
    return fail(path + ": " + cannotOpen(path, roles.error(), context));
  if (made)
    std::cout << "The database's roles " << roles->seat << " and " << roles->admin
              << " now have the rights init gives.\n";
  auto verified = VerifyServerRoles(path, password, roles.value());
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
