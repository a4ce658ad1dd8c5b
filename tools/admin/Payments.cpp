// payments: what each participant is paid, computed by the program's own earnings rule.
#include "tools/admin/Admin.h"

#include "results/Csv.h"
#include "results/Export.h"
#include "engine/Numbers.h"
#include "tools/admin/Roster.h"
#include "visit/modSetup.h"
#include "platform/support/Number.h"

#include <cmath>
#include <iostream>
#include <unistd.h>

namespace admin {
namespace {

// A login or a version as a CSV field; `formulas` counts those that begin like a formula.
std::string csv(const std::string &text, TextCells cells, long long &formulas) {
  if (BeginsLikeAFormula(text))
    ++formulas;
  return CsvField(store::Value(text), cells);
}

// Money as people write it: dollars and cents (72.54, 9.00), a full stop whatever the locale.
std::string cents(double dollars) {
  // Halves of a cent go away from zero, as people round money, not as the binary value falls.
  return support::FixedText(std::round(dollars * 100) / 100, 2);
}

int runPayments(const Arguments &args, Context &context) {
  const std::string path = databasePath(args);
  store::Key key(passwordFor(path, context));
  auto db = store::Database::OpenSnapshot(path, key);
  if (!db)
    return fail(cannotOpen(path, db.error(), context));
  auto participants = ReadParticipantsShowingProgress(db.value(), args.value("--version"));
  if (!participants)
    return fail(participants.error().message);

  const TextCells cells = args.has("--spreadsheet") ? TextCells::Inert : TextCells::Exact;
  long long formulas = 0;
  std::cout << "Login,Version,TotalCost,Earnings,Finished\n";
  double total = 0;
  for (const Participant &p : participants.value()) {
    // The earnings message's own computation: the base pay of the participant's run and the
    // cost accumulated up to the newest event, as a returning login would restore it.
    const double earnings = Earnings(p.totBonus, p.baseMoney);
    total += earnings;
    std::cout << csv(p.login, cells, formulas) << "," << csv(p.version, cells, formulas) << ","
              << cents(p.totBonus) << "," << cents(earnings) << ","
              << (p.completed() ? "yes" : "no") << "\n";
  }
  if (isatty(STDOUT_FILENO))
    std::cout << "Total (" << participants->size()
              << (participants->size() == 1 ? " participant" : " participants") << "),,,"
              << cents(total) << ",\n";
  // On standard error: standard output is the CSV a spreadsheet may open.
  if (formulas > 0)
    std::cerr << "ventora-admin: " << formulas
              << (formulas == 1 ? " login or version begins" : " logins or versions begin")
              << " with =, +, -, @, a tab or a carriage return, which a spreadsheet may run as a "
                 "formula; "
              << (cells == TextCells::Inert ? "they were written with a single quote before them.\n"
                                            : "payments --spreadsheet writes them inert.\n");
  return 0;
}

} // namespace

Command paymentsCommand() {
  return {"payments",
          "[--db FILE | --server URI] [--version V]",
          "Prints each participant's total cost and earnings as CSV.\n"
          "Prints one CSV line per participant: login, version, total cost, the earnings in\n"
          "dollars and cents (two decimals, a full stop) as the program's closing message\n"
          "computes them (the base pay plus up\n"
          "to 4 dollars that shrink with the cost), and whether every year was played. The cost\n"
          "is the participant's newest event's; a run still going on is paid as it stands. On a\n"
          "terminal a last line gives the sum. Reads a snapshot, so it can run during a session.\n"
          "Logins are written exactly; with --spreadsheet one that begins with =, +, -, @, a tab\n"
          "or a carriage return gets a single quote before it, so that a spreadsheet shows it\n"
          "and never runs it as a formula (standard error says how many there are).\n",
          {databaseOption(),
           serverOption(),
           {"--version", "V", "only the participants of version V"},
           {"--spreadsheet", "", "write logins that begin like a formula inert"}},
          0,
          0,
          runPayments};
}

} // namespace admin
