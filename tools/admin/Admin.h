// The researchers' command-line tool, `ventora-admin`: what every subcommand shares. Each
// subcommand lives in a file of its own and is listed in Commands.cpp.
#pragma once

#include "database/Settings.h"
#include "platform/store/Store.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace admin {

// A mistake in how the tool was called. It ends the tool with exit status support::codes::Usage
// and one line.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string name;      // with its dashes: "--db"
  std::string valueName; // empty for a flag; otherwise shown in the help: "FILE"
  std::string help;
  bool repeatable = false;
};

// What the parser made of a subcommand's arguments.
class Arguments {
public:
  bool has(const std::string &option) const { return values_.count(option) != 0; }
  // The option's value, or `fallback` when it was not given.
  std::string value(const std::string &option, const std::string &fallback = {}) const;
  // Every value of a repeatable option, in order.
  std::vector<std::string> values(const std::string &option) const;
  const std::vector<std::string> &operands() const { return operands_; }

  // Reads a whole number or throws a UsageError naming the option.
  long long integer(const std::string &option, long long fallback) const;

private:
  friend Arguments parseArguments(const struct Command &, const std::vector<std::string> &);
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> operands_;
};

struct Context {
  std::string settingsPath;
  // Read on first use, so that `--help` and usage errors never need the settings file.
  const Settings &settings();

private:
  bool read_ = false;
  Settings settings_;
};

struct Command {
  std::string name;
  std::string synopsis;    // the arguments after the name: "[--db FILE] FOLDER"
  std::string description; // a few lines for --help
  std::vector<OptionSpec> options;
  size_t minOperands = 0;
  size_t maxOperands = 0;
  int (*run)(const Arguments &, Context &) = nullptr;
};

// Every subcommand, in the order the overall help lists them.
const std::vector<Command> &Commands();

// Checks the arguments against the command's options and operand count. "--name=value" and
// "--name value" both work; "--" ends the options. Throws UsageError.
Arguments parseArguments(const Command &command, const std::vector<std::string> &args);

std::string commandHelp(const Command &command);
std::string overallHelp();

// Prints "ventora-admin: message" on standard error; returns support::codes::Failed, the exit
// status of a failure.
int fail(const std::string &message);

// The `--db` option every database subcommand takes, and where it points by default: the
// experiment database of this program folder; `--server` takes its place for a server.
OptionSpec databaseOption();
OptionSpec serverOption();
// The value of --server; a UsageError when it is not a server's URI or holds a password.
std::string serverValue(const Arguments &args);
// The file, or the server's URI; --db and --server together are a UsageError.
std::string databasePath(const Arguments &args);
// The password that opens a database: the settings file's for a file; for a server, the settings
// file's only when its Database logs in to that server as the same user (whatever database or
// connection options either names), else none (libpq's password file supplies it).
std::string passwordFor(const std::string &where, Context &context);
// A new database file's key: 32 random bytes as 64 hexadecimal digits.
std::string newDatabaseKey();
// What to tell the researcher when `where` does not open: for a password the store refused,
// which password it was and where it is set; any other error as the store says it.
std::string cannotOpen(const std::string &where, const store::Error &error, Context &context);

// Succeeds when the database has every table and column this version's schema makes; otherwise
// an error for `command` that names what is missing and the `ventora-admin upgrade` to run.
support::Status RequireUpgraded(store::Database &db, const std::string &where,
                                const std::string &command);
// A snapshot of `where` for `command` to read, once it has this version's schema; an error with
// what to tell the researcher otherwise (see cannotOpen and RequireUpgraded).
support::Result<store::Database> OpenUpgradedSnapshot(const std::string &where, Context &context,
                                                      const std::string &command);

} // namespace admin
