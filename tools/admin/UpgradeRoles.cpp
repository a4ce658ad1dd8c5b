// ventora-admin upgrade-roles: a server database made by an earlier version, given the roles
// init makes now.
#include "tools/admin/Admin.h"

#include "database/Schema.h"

#include <iostream>

namespace admin {

namespace {

// Refuses a file, gets the server database's roles from UpgradeServerRoles, reports them, then
// checks them with VerifyServerRoles; it returns 0 only when both succeed.
int runUpgradeRoles(const Arguments &args, Context &context) {
  // Checked before any password is asked, so a run without --server stops with a usage error and
  // opens nothing.
  if (!args.has("--server"))
    throw UsageError("upgrade-roles needs --server URI: a file has no roles");
  const std::string uri = serverValue(args);
  const std::string password = passwordFor(uri, context);
  // UpgradeServerRoles sets made when it changes the roles; it stays false on a database that has
  // them already, so a second run prints "has" rather than "now has".
  bool made = false;
  auto roles = UpgradeServerRoles(uri, password, made);
  if (!roles)
    return fail(cannotOpen(uri, roles.error(), context));
  // Printed before the check, so the roles are named even when the check then fails.
  std::cout << (made ? "The database now has the roles " : "The database has the roles ")
            << roles->seat << " (for the seats' logins) and " << roles->admin
            << " (for this tool). Any logins of the shared roles ventora_seat and ventora_admin "
               "are members of them, and the shared roles have no rights on this database.\n";
  // Runs whether the roles were just made or already there.
  auto verified = VerifyServerRoles(uri, password, roles.value());
  if (!verified)
    return fail(verified.error().message);
  return 0;
}

} // namespace

Command upgradeRolesCommand() {
  return {"upgrade-roles",
          "--server URI",
          "Gives a server's experiment database made by an earlier version the roles init\n"
          "makes now. Its seats shared the roles ventora_seat and ventora_admin with every\n"
          "study on the server and could change every result row; now the database has roles\n"
          "of its own (ventora_seat_<database>, ventora_admin_<database>), whose seats add\n"
          "only the rows of the participants their login plays. The logins of the old roles\n"
          "are made members of the new ones, and the old roles lose their rights on this\n"
          "database (they stay for other databases). Then the same check as init's. Run it\n"
          "as the researcher who ran init, with no seat running; running it again changes\n"
          "nothing.\n",
          {serverOption()},
          0,
          0,
          runUpgradeRoles};
}

} // namespace admin
