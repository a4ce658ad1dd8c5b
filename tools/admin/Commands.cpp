#include "Admin.h"

namespace admin {

// Each subcommand's file defines its Command.
Command initCommand();
Command setPasswordCommand();
Command exportCommand();
Command queryCommand();

const std::vector<Command> &Commands() {
  static const std::vector<Command> commands = {
      initCommand(),
      setPasswordCommand(),
      exportCommand(),
      queryCommand(),
  };
  return commands;
}

} // namespace admin
