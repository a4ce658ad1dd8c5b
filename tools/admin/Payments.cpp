// payments: what each participant is paid, computed by the program's own earnings rule.
#include "tools/admin/Admin.h"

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

std::string csv(const std::string &text) {
  return CsvField(store::Value(text));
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

  std::cout << "Login,Version,TotalCost,Earnings,Finished\n";
  double total = 0;
  for (const Participant &p : participants.value()) {
    // The earnings message's own computation: the base pay of the participant's run and the
    // cost accumulated up to the newest event, as a returning login would restore it.
    const double earnings = Earnings(p.totBonus, p.baseMoney);
    total += earnings;
    std::cout << csv(p.login) << "," << csv(p.version) << "," << cents(p.totBonus) << ","
              << cents(earnings) << "," << (p.completed() ? "yes" : "no") << "\n";
  }
  if (isatty(STDOUT_FILENO))
    std::cout << "Total (" << participants->size()
              << (participants->size() == 1 ? " participant" : " participants") << "),,,"
              << cents(total) << ",\n";
  return 0;
}

} // namespace

Command paymentsCommand() {
  return {
      "payments",
      "[--db FILE | --server URI] [--version V]",
      "Prints each participant's total cost and earnings as CSV.\n"
      "Prints one CSV line per participant: login, version, total cost, the earnings in\n"
      "dollars and cents (two decimals, a full stop) as the program's closing message\n"
      "computes them (the base pay plus up\n"
      "to 4 dollars that shrink with the cost), and whether every year was played. The cost\n"
      "is the participant's newest event's; a run still going on is paid as it stands. On a\n"
      "terminal a last line gives the sum. Reads a snapshot, so it can run during a session.\n",
      {databaseOption(), serverOption(), {"--version", "V", "only the participants of version V"}},
      0,
      0,
      runPayments};
}

} // namespace admin
