/*
 * Gathers the admin tool's subcommands into one list, built from the factory function each
 * subcommand's file defines; callers get the list in the order written below, not in the order of
 * these declarations.
 */
#include "tools/admin/Admin.h"

namespace admin {

// Each subcommand's file defines its Command.
Command initCommand();
Command setPasswordCommand();
Command exportCommand();
Command queryCommand();
Command checkCommand();
Command paymentsCommand();
Command configCommand();
Command textsCommand();
Command statusCommand();
Command simulateCommand();
Command plotCommand();
Command collectCommand();
Command rekeyCommand();
Command upgradeRolesCommand();
Command sessionCommand();
Command upgradeCommand();

const std::vector<Command> &Commands() {
  // Built only on the first call; every later call returns a reference to this same vector, which
  // lives until the program ends.
  static const std::vector<Command> commands = {
      initCommand(),   setPasswordCommand(), checkCommand(),        configCommand(),
      textsCommand(),  simulateCommand(),    statusCommand(),       paymentsCommand(),
      exportCommand(), plotCommand(),        queryCommand(),        collectCommand(),
      rekeyCommand(),  upgradeCommand(),     upgradeRolesCommand(), sessionCommand(),
  };
  return commands;
}

} // namespace admin
