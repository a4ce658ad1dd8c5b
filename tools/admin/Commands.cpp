#include "Admin.h"

namespace admin {

// Each subcommand's file defines its Command.
Command initCommand();
Command setPasswordCommand();
Command exportCommand();
Command queryCommand();
Command simulateCommand();
Command plotCommand();

const std::vector<Command> &Commands() {
  static const std::vector<Command> commands = {
      initCommand(),
      setPasswordCommand(),
      exportCommand(),
      queryCommand(),
      simulateCommand(),
      plotCommand(),
  };
  return commands;
}

} // namespace admin
