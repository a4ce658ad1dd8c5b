// payments: what each participant is paid, computed by the program's own earnings rule, in cents.
#include "tools/admin/Admin.h"

#include "results/Csv.h"
#include "results/Export.h"
#include "engine/Numbers.h"
#include "tools/admin/Roster.h"
#include "visit/modSetup.h"
#include "platform/support/Number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace admin {
namespace {

// A login or a version as a CSV field; `formulas` counts those that begin like a formula.
std::string csv(const std::string &text, TextCells cells, long long &formulas) {
  if (BeginsLikeAFormula(text))
    ++formulas;
  return CsvField(store::Value(text), cells);
}

// An amount in hundredths (cents of a dollar, hundredths of a cost point), rounded half away
// from zero on the decimal digits the amount is written with: 8.005 is 801, although the binary
// value nearest 8.005 lies just below it, and 0.1 + 0.2 is 30, not 30.000000000000004.
long long hundredths(double amount) {
  if (!std::isfinite(amount) || std::fabs(amount) >= 1e15)
    return std::llround(amount * 100);
  char digits[400];
  // The shortest decimal text that reads back as the same binary value.
  auto written =
      std::to_chars(digits, digits + sizeof digits, std::fabs(amount), std::chars_format::fixed);
  const std::string text(digits, written.ptr);
  const size_t point = text.find('.');
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  fraction.resize(3, '0');
  long long value = std::stoll(text.substr(0, point)) * 100 + (fraction[0] - '0') * 10 +
                    (fraction[1] - '0') + (fraction[2] >= '5' ? 1 : 0);
  return amount < 0 ? -value : value;
}

// Hundredths as people write them: 72.54, 9.00, -0.50, a full stop whatever the locale.
std::string decimal(long long h) {
  const long long whole = std::llabs(h) / 100, part = std::llabs(h) % 100;
  return std::string(h < 0 ? "-" : "") + std::to_string(whole) + "." + (part < 10 ? "0" : "") +
         std::to_string(part);
}

int runPayments(const Arguments &args, Context &context) {
  const std::string path = databasePath(args);
  ParticipantFilter filter;
  filter.version = args.value("--version");
  filter.session = args.value("--session");
  auto db = OpenForReport(path, context, "payments", filter);
  if (!db)
    return fail(db.error().message);
  auto participants = ReadParticipantsShowingProgress(db.value(), filter);
  if (!participants)
    return fail(participants.error().message);

  const TextCells cells = args.has("--spreadsheet") ? TextCells::Inert : TextCells::Exact;
  long long formulas = 0;
  std::cout << "Login,Version,Seat,Session,Date,TotalCost,EarningsCents,Finished\n";
  long long totalCents = 0, finished = 0;
  std::vector<std::string> leftOut;
  for (const Participant &p : participants.value()) {
    // The earnings message's own computation: the base pay of the participant's run and the
    // cost accumulated up to the newest event, as a returning login would restore it.
    // The base pay and the performance payment (whole dollars) in cents each: their sum in
    // binary (5.005 + 4 is 9.004999...) would lose the half cent the base pay was written with.
    const long long earnings = hundredths(p.baseMoney) + hundredths(Earnings(p.totBonus, 0));
    if (p.completed()) {
      totalCents += earnings;
      ++finished;
    } else {
      leftOut.push_back(p.login + " (" + p.version + ")");
    }
    std::cout << csv(p.login, cells, formulas) << "," << csv(p.version, cells, formulas) << ","
              << csv(p.seat, cells, formulas) << "," << csv(p.session, cells, formulas) << ","
              << p.startedOn << "," << decimal(hundredths(p.totBonus)) << "," << earnings << ","
              << (p.completed() ? "yes" : "no") << "\n";
  }
  // Only for the eye: a file or a pipe gets the CSV alone.
  if (isatty(STDOUT_FILENO)) {
    std::cout << "Total of " << finished << (finished == 1 ? " finished run: " : " finished runs: ")
              << totalCents << " cents (" << decimal(totalCents) << " dollars)";
    if (!leftOut.empty()) {
      std::cout << "; left out, not finished:";
      for (size_t i = 0; i < leftOut.size(); ++i)
        std::cout << (i ? ", " : " ") << leftOut[i];
    }
    std::cout << ".\n";
  }
  // On standard error: standard output is the CSV a spreadsheet may open.
  if (formulas > 0)
    std::cerr << "ventora-admin: " << formulas
              << (formulas == 1 ? " login, version, seat or session begins"
                                : " logins, versions, seats or sessions begin")
              << " with =, +, -, @, a tab or a carriage return, which a spreadsheet may run as a "
                 "formula; "
              << (cells == TextCells::Inert ? "they were written with a single quote before them.\n"
                                            : "payments --spreadsheet writes them inert.\n");
  return 0;
}

} // namespace

Command paymentsCommand() {
  return {"payments",
          "[--db FILE | --server URI] [--version V] [--session LABEL] [--spreadsheet]",
          "Prints each participant's total cost and earnings as CSV.\n"
          "Prints one CSV line per participant: login, version, seat, session, the day the run\n"
          "began (YYYY-MM-DD), the total cost (cost points, two decimals), the earnings in whole\n"
          "cents (EarningsCents: 850 is 8.50 dollars) as the program's closing message computes\n"
          "them (the base pay plus up to 4 dollars that shrink with the cost), and whether every\n"
          "year was played. Amounts are rounded on their decimal digits, halves away from zero\n"
          "(8.005 dollars is 801 cents). The cost is the participant's newest event's; a run\n"
          "still going on is shown as it stands. On a terminal a last line sums the earnings of\n"
          "the finished runs only and names the unfinished runs it leaves out. Reads a snapshot,\n"
          "so it can run during a session.\n"
          "Text is written exactly; with --spreadsheet a login, version, seat or session that\n"
          "begins with =, +, -, @, a tab or a carriage return gets a single quote before it, so\n"
          "that a spreadsheet shows it and never runs it as a formula (standard error says how\n"
          "many there are).\n",
          {databaseOption(),
           serverOption(),
           {"--version", "V", "only the participants of version V"},
           {"--session", "LABEL", "only the participants recorded with the lab session LABEL"},
           {"--spreadsheet", "", "write text that begins like a formula inert"}},
          0,
          0,
          runPayments};
}

} // namespace admin
