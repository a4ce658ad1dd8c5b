// ventora-admin: the researchers' command-line tool.
#include "tools/admin/Admin.h"

#include "platform/os/Secrets.h"
#include "platform/os/System.h"
#include "platform/store/Store.h"

#include <iostream>

using namespace admin;

int main(int argc, char **argv) {
  // Before anything is read: the database password and the typed passwords pass through memory.
  if (!os::keepMemoryPrivate())
    std::cerr << "ventora-admin: core files could not be turned off; a crash may leave the "
                 "database key on the disk.\n";
  std::vector<std::string> args(argv + 1, argv + argc);
  Context context;
  context.settingsPath = os::programFolder() + "/" + SettingsFileName;
  try {
    if (!args.empty() && (args[0] == "--settings" || args[0].rfind("--settings=", 0) == 0)) {
      std::string path;
      if (args[0] == "--settings") {
        if (args.size() < 2 || args[1].empty() || args[1].rfind("--", 0) == 0)
          throw UsageError("--settings needs a value (FILE)");
        path = args[1];
        args.erase(args.begin(), args.begin() + 2);
      } else {
        path = args[0].substr(11);
        args.erase(args.begin());
      }
      if (path.empty())
        throw UsageError("--settings needs a value (FILE)");
      context.settingsPath = path;
    }
    // Every server the tool reaches follows the settings' TLS rule; a settings file that cannot
    // be read allows no plain text (the command meets its error when it needs the file).
    if (auto settings = ReadSettings(context.settingsPath))
      store::AllowPlaintextToServers(settings->AllowPlaintext);
    if (args.empty())
      throw UsageError("a command is needed (see ventora-admin --help)");
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
      if (args.size() > 1)
        for (const auto &c : Commands())
          if (c.name == args[1]) {
            std::cout << commandHelp(c);
            return 0;
          }
      std::cout << overallHelp();
      return 0;
    }
    const Command *command = nullptr;
    for (const auto &c : Commands())
      if (c.name == args[0])
        command = &c;
    if (!command)
      throw UsageError("unknown command \"" + args[0] + "\" (see ventora-admin --help)");
    args.erase(args.begin());
    for (const auto &a : args) {
      if (a == "--")
        break;
      if (a == "--help" || a == "-h") {
        std::cout << commandHelp(*command);
        return 0;
      }
    }
    Arguments parsed = parseArguments(*command, args);
    return command->run(parsed, context);
  } catch (const UsageError &e) {
    std::cerr << "ventora-admin: " << e.what() << "\n";
    return support::codes::Usage;
  } catch (const std::exception &e) {
    return fail(e.what());
  }
}
