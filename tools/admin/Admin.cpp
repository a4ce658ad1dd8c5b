/*
 * Supports the ventora-admin commands. parseArguments sorts a command's raw arguments into
 * operands and option values, checking them against that command's option list and throwing
 * UsageError on any misuse; Arguments then answers lookups by option name. Context::settings reads
 * the settings file on first use and keeps it for later calls. commandHelp and overallHelp build
 * usage text from the command table. databasePath chooses the database from --db or --server, and
 * OpenUpgradedSnapshot opens a snapshot with that place's password and returns an error when
 * RequireUpgraded finds a schema gap.
 */
#include "tools/admin/Admin.h"

#include "database/Schema.h"

#include "platform/os/System.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace admin {

// The last value wins for a repeatable option: "--x a --x b" gives "b". An option that is absent,
// or present as a flag with no values, gives the fallback.
std::string Arguments::value(const std::string &option, const std::string &fallback) const {
  auto it = values_.find(option);
  if (it == values_.end() || it->second.empty())
    return fallback;
  return it->second.back();
}

std::vector<std::string> Arguments::values(const std::string &option) const {
  auto it = values_.find(option);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

// The whole text must be a number: "12abc", an overflowing number and an empty text all throw. A
// flag given without a value reaches here as the empty fallback of value() and throws too.
long long Arguments::integer(const std::string &option, long long fallback) const {
  if (!has(option))
    return fallback;
  std::string text = value(option);
  // errno is cleared first, so an ERANGE left by an earlier call is not mistaken for this one's
  // overflow.
  errno = 0;
  char *end = nullptr;
  long long n = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE)
    throw UsageError(option + " needs a whole number, not \"" + text + "\"");
  return n;
}

const Settings &Context::settings() {
  // A failed read throws before read_ is set, so the next call tries the file again; a warning is
  // printed only on the successful first read.
  if (!read_) {
    auto settings = ReadSettings(settingsPath);
    if (!settings)
      throw std::runtime_error(settings.error().message);
    settings_ = settings.value();
    read_ = true;
    if (!settings_.Warning.empty())
      std::cerr << "ventora-admin: warning: " << settings_.Warning << "\n";
  }
  return settings_;
}

Arguments parseArguments(const Command &command, const std::vector<std::string> &args) {
  Arguments out;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // A lone "-" is an operand, and after "--" every argument is one, even if it starts with '-'.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out.operands_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg, inlineValue;
    bool hasInline = false;
    // Only long options take "=value": "--db=x" splits into "--db" and "x", while "-d=x" keeps its
    // whole text as the name and fails the lookup.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
      hasInline = true;
    }
    const OptionSpec *option = nullptr;
    for (const auto &o : command.options)
      if (o.name == name)
        option = &o;
    if (!option)
      throw UsageError(command.name + " has no option " + name);
    if (out.values_.count(name) && !option->repeatable)
      throw UsageError(command.name + ": " + name + " is given twice");
    if (option->valueName.empty()) {
      if (hasInline)
        throw UsageError(command.name + ": " + name + " takes no value");
      // A flag is stored with an empty list, so giving it twice is caught by the duplicate check.
      out.values_[name];
      continue;
    }
    std::string value;
    if (hasInline) {
      value = inlineValue;
    } else {
      // A value that looks like another option is almost always a forgotten value.
      if (i + 1 >= args.size() || (args[i + 1].rfind("--", 0) == 0 && args[i + 1].size() > 2))
        throw UsageError(command.name + ": " + name + " needs a value (" + option->valueName + ")");
      value = args[++i];
    }
    // Rejects "--db=" and an empty next argument.
    if (value.empty())
      throw UsageError(command.name + ": " + name + " needs a value (" + option->valueName + ")");
    out.values_[name].push_back(value);
  }
  // Operand counts are checked only after every argument is read, so options may come before,
  // between or after operands.
  if (out.operands_.size() < command.minOperands)
    throw UsageError(command.name + " needs " +
                     (command.synopsis.empty() ? std::string("more arguments")
                                               : "its arguments: " + command.synopsis));
  if (out.operands_.size() > command.maxOperands)
    throw UsageError(command.name + ": unexpected argument \"" +
                     out.operands_[command.maxOperands] + "\"");
  return out;
}

std::string commandHelp(const Command &command) {
  std::string text = "usage: ventora-admin [--settings FILE] " + command.name;
  if (!command.synopsis.empty())
    text += " " + command.synopsis;
  text += "\n\n" + command.description;
  if (!command.options.empty()) {
    text += "\noptions:\n";
    for (const auto &o : command.options) {
      std::string left = "  " + o.name + (o.valueName.empty() ? "" : " " + o.valueName);
      // Names are padded to a 24-column help column; a longer name puts its help on the next line,
      // indented to that column.
      if (left.size() < 24)
        left.resize(24, ' ');
      else
        left += "\n" + std::string(24, ' ');
      text += left + o.help + "\n";
    }
  }
  text += "  --help                show this help\n";
  return text;
}

std::string overallHelp() {
  std::string text = "usage: ventora-admin [--settings FILE] COMMAND [ARGUMENTS]\n\ncommands:\n";
  for (const auto &c : Commands()) {
    std::string left = "  " + c.name;
    left.resize(16, ' ');
    // Only the first line of each description appears in the overview; find returns npos for a
    // single line, so substr takes all of it.
    std::string first = c.description.substr(0, c.description.find('\n'));
    text += left + first + "\n";
  }
  text += "\n`ventora-admin COMMAND --help` tells more. The database password comes from the "
          "settings file\n(default: ventora.ini beside this program).\n";
  return text;
}

int fail(const std::string &message) {
  std::cerr << "ventora-admin: " << message << "\n";
  return support::codes::Failed;
}

OptionSpec databaseOption() {
  return {"--db", "FILE",
          "the experiment database (default: data/Tarnwell.db beside the program;\n"
          "                        a relative FILE is taken from the current folder)"};
}

std::string databasePath(const Arguments &args) {
  if (args.has("--server")) {
    if (args.has("--db"))
      throw UsageError("--db and --server exclude each other");
    return serverValue(args);
  }
  // In full, so that every message says which file it was, whichever folder it came from.
  return std::filesystem::absolute(args.value("--db", os::programFolder() + "/data/Tarnwell.db"))
      .string();
}

support::Status RequireUpgraded(store::Database &db, const std::string &where,
                                const std::string &command) {
  VENTORA_TRY_ASSIGN(const SchemaGap gap, FindSchemaGap(db, store::IsServer(where)));
  if (gap.empty())
    return support::success();
  // The suggested upgrade command names the place with the option that reaches it, so it can be
  // run as written.
  const std::string option = store::IsServer(where) ? "--server " : "--db ";
  return support::Error::configuration(
      where + " was made by an earlier version of Ventora: it lacks " + gap.describe() +
      ", which " + command + " needs. Run ventora-admin upgrade " + option + where +
      " (with no seat running; it changes no row), then " + command + " again.");
}

support::Result<store::Database> OpenUpgradedSnapshot(const std::string &where, Context &context,
                                                      const std::string &command) {
  store::Key key(passwordFor(where, context));
  auto db = store::Database::OpenSnapshot(where, key);
  if (!db)
    return support::Error::other(cannotOpen(where, db.error(), context));
  // The snapshot is returned only when no schema gap is found.
  VENTORA_TRY(RequireUpgraded(db.value(), where, command));
  return db;
}

} // namespace admin
