// check: every version through the program's own configuration checks and what a run meets later.
#include "tools/admin/Check.h"

#include "tools/admin/Admin.h"
#include "database/ConfigurationCheck.h"
#include "database/ConfigurationColumns.h"
#include "tools/admin/Progress.h"

#include <iostream>

namespace admin {

// Returns problem lines rather than a status. A tblSetup that cannot be read, or that holds no
// version, gives one line and stops. Otherwise each version's lines from CheckVersionConfiguration
// are appended in the order VersionsToCheck gives, so an empty result means no problem was found.
std::vector<std::string> CheckConfiguration(store::Database &db,
                                            const std::vector<std::string> &versions) {
  auto listed = VersionsToCheck(db, versions);
  if (!listed)
    return {"table tblSetup: cannot be read (" + listed.error().message + ")."};
  const std::vector<std::string> &names = listed.value();
  if (names.empty())
    return {"table tblSetup: there is no version; the login would offer none."};
  std::vector<std::string> problems;
  Progress progress("Checking the versions");
  for (const auto &version : names) {
    // The index comes from the element's address within the vector, so the loop needs no counter;
    // with three names the steps report 0, 1 and 2 of 3.
    progress.step(size_t(&version - names.data()), names.size());
    auto found = CheckVersionConfiguration(db, version);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  return problems;
}

namespace {

// The column dictionary: each configuration table's columns with their unit, the values they
// take and what they mean.
int printColumns(const Arguments &args) {
  // The dictionary always covers every column, so any operand is a usage mistake rather than a
  // filter.
  if (!args.operands().empty())
    throw UsageError("check --columns describes every column and takes no VERSION");
  std::string table;
  for (const ConfigurationColumn &c : ConfigurationColumns()) {
    // Columns arrive grouped by table, and a heading is printed whenever the table changes, with a
    // blank line before every heading but the first.
    if (table != c.table)
      std::cout << (table.empty() ? "" : "\n") << c.table << "\n";
    table = c.table;
    const ColumnDescription *d = DescribeConfigurationColumn(c.table, c.name);
    // A column without a description, or with an empty unit, gets no parenthesis; a missing
    // description also leaves the meaning line blank.
    const std::string unit = d && *d->unit ? std::string(" (") + d->unit + ")" : "";
    std::cout << "  " << c.name << unit << ": " << AllowedValues(c) << ".\n"
              << "      " << (d ? d->meaning : "") << "\n";
  }
  return 0;
}

int runCheck(const Arguments &args, Context &context) {
  // --columns is handled before any database path is read, so the dictionary prints without
  // opening a database or needing a password.
  if (args.has("--columns"))
    return printColumns(args);
  std::string dbPath = databasePath(args);
  store::Key key(passwordFor(dbPath, context));
  // A snapshot: checking during a session never holds up the running program.
  auto db = store::Database::OpenSnapshot(dbPath, key);
  if (!db)
    return fail(cannotOpen(dbPath, db.error(), context));
  // Problems go to standard output, one per line, while the summary goes to standard error, so the
  // listing can be redirected on its own.
  auto problems = CheckConfiguration(db.value(), args.operands());
  for (const auto &p : problems)
    std::cout << p << "\n";
  // Text warnings come first and design warnings are appended after them; both take the same
  // operands, where an empty list means every version.
  std::vector<Warning> warnings = CheckTexts(db.value(), args.operands());
  for (Warning &w : CheckDesign(db.value(), args.operands()))
    warnings.push_back(std::move(w));
  for (const Warning &w : warnings)
    std::cout << "warning: " << w.text << "\n";
  // Plural by count: count(1, "problem") gives "1 problem", count(3, "warning") gives "3
  // warnings".
  const auto count = [](size_t n, const char *one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
  };
  // Any problem makes the exit status a failure whatever the warnings; warnings alone still return
  // 0.
  if (!problems.empty()) {
    std::cerr << "ventora-admin: " << count(problems.size(), "problem")
              << (warnings.empty() ? "" : " and " + count(warnings.size(), "warning"))
              << " found.\n";
    return support::codes::Failed;
  }
  if (!warnings.empty()) {
    std::cerr << "No problems found; " << count(warnings.size(), "warning")
              << ": the versions run, but look at what is named above.\n";
    return 0;
  }
  std::cerr << "No problems found.\n";
  return 0;
}

} // namespace

// minOperands 0 and maxOperands SIZE_MAX let check take any number of version names, none meaning
// every version.
Command checkCommand() {
  return {
      "check",
      "[--db FILE | --server URI] [VERSION...]",
      "Checks the versions' configuration as the program does, and for what a run meets later.\n"
      "Checks the configuration of the named versions (default: every version) the way the\n"
      "program does when a participant starts one (a number the run cannot play, such as a\n"
      "percentage that puts a range's lower limit above its upper one or a wait that would\n"
      "not end, is refused with its limits), and for what a run would meet only later:\n"
      "label scales that are no numbers, the graphs' time axis against MaxTrial, a delay\n"
      "schedule that ends before the last year. Prints one line per problem naming the\n"
      "version, the table, the column and the value as stored; exit status 1 when there is\n"
      "any, 0 when the configuration is sound.\n"
      "Warnings (exit status 0) name what runs but cannot have been meant: the texts of a\n"
      "version's language, and its design, found by playing each sound version with the\n"
      "program's own window and engine on a throwaway copy: allowed ranges of 0 to 0 in\n"
      "years a participant decides, a goal band upside down, of no width or below the\n"
      "pre-industrial level, a new version without instruction pictures of its own or a\n"
      "demonstration, A to D with a goal other than the 938 their pictures state, and a\n"
      "seeded spread of 8 random participants who all earn only the base pay (the played\n"
      "warnings wait until no version named has a problem; they take a few seconds).\n"
      "--columns prints the column dictionary of the configuration tables instead (unit,\n"
      "allowed values and meaning of every column; config export writes it as columns.csv).\n",
      {databaseOption(),
       serverOption(),
       {"--columns", "", "print what every configuration column means, and nothing else"}},
      0,
      SIZE_MAX,
      runCheck};
}

} // namespace admin
