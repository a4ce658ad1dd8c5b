// simulate: a version played before anyone sits down, by the program's own window and engine
// in virtual time, on a throwaway database.
#include "tools/admin/Admin.h"

#include "database/Credentials.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "results/Export.h"
#include "tools/admin/ConfigFiles.h"
#include "tools/admin/Pilot.h"
#include "tools/admin/Plot.h"
#include "tools/admin/Progress.h"
#include "platform/store/Store.h"
#include "platform/support/Number.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace admin {
namespace {

// Decisions from the command line or a file: the k-th time the window waits, the k-th entry;
// the last entry goes on once the list is used up.
struct DecisionList {
  // Consumed in order by the Decisions policy in runSimulate; a list is never left empty, because
  // readDecisions throws first.
  std::vector<pilot::Decision> entries;
  // Names the source of the decisions for the printed heading and the picture's subtitle.
  std::string describe;
};

// Only spaces, tabs and carriage returns are stripped, which covers lines from a file with CRLF
// endings.
std::string trim(const std::string &s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos)
    return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Splits at the first comma and needs StrictNumber to accept both sides. For example, "6.88, 1.30"
// gives fossil 6.88 and deforestation 1.30. Text with no comma fails at once.
bool readPair(const std::string &text, pilot::Decision &out) {
  const auto comma = text.find(',');
  if (comma == std::string::npos)
    return false;
  return StrictNumber(trim(text.substr(0, comma)), out.fossil) &&
         StrictNumber(trim(text.substr(comma + 1)), out.deforestation);
}

// Characters go through unsigned char so that bytes above 127 are safe to pass to std::tolower.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// FOSSIL,DEFOR, or the name of a CSV file: a header line "fossil,deforestation", then one line
// per decision.
DecisionList readDecisions(const std::string &value) {
  // The value is first tried as a single pair, and only when that fails is it opened as a file.
  DecisionList list;
  pilot::Decision pair;
  // A single pair makes a one-entry list, which the policy then repeats for every decision.
  if (readPair(value, pair)) {
    list.entries.push_back(pair);
    list.describe = "decisions " + ShortestText(pair.fossil) + " and " +
                    ShortestText(pair.deforestation) + " (fossil fuel, deforestation)";
    return list;
  }
  // A relative name is opened against the current working directory.
  std::ifstream in(value);
  if (!in) {
    // errno is saved at once, before lower() and the string building below can change it.
    const int error = errno;
    // A path or a .csv name was meant as a file; anything else may as well have been two
    // numbers with a slip.
    const std::string name = lower(value);
    // Treated as a file name if it contains a slash or ends in .csv in any case, with something
    // before the extension. So "runs.CSV" gets the file error, while "6.88;1.30" gets the usage
    // error.
    const bool meantAsFile = value.find('/') != std::string::npos ||
                             (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0);
    if (!meantAsFile)
      throw UsageError("simulate: --decisions needs FOSSIL,DEFOR (two numbers) or a CSV file; \"" +
                       value +
                       "\" is neither (no file of that name can be read in the current "
                       "folder)");
    throw std::runtime_error("the decisions file " + value +
                             " cannot be read: " + std::strerror(error) +
                             " (a relative name is taken from the current folder)");
  }
  // number counts every line read, blank ones included, so error messages point at the file's real
  // line.
  std::string line;
  int number = 0;
  bool header = false;
  while (std::getline(in, line)) {
    ++number;
    line = trim(line);
    if (line.empty())
      continue;
    // The first non-blank line must be the header; until it is seen, nothing is read as a
    // decision.
    if (!header) {
      std::string h = lower(line);
      // The header is compared in lower case with spaces removed, so "Fossil, Deforestation" is
      // accepted.
      h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
      if (h != "fossil,deforestation")
        throw std::runtime_error(value + " line " + std::to_string(number) +
                                 ": the first line must be the header fossil,deforestation");
      header = true;
      continue;
    }
    // Any bad row stops the whole read; no partial list is returned.
    if (!readPair(line, pair))
      throw std::runtime_error(value + " line " + std::to_string(number) +
                               ": two numbers separated by a comma are needed, not \"" + line +
                               "\"");
    list.entries.push_back(pair);
  }
  // A file that holds only the header, or only blank lines, is refused here.
  if (list.entries.empty())
    throw std::runtime_error(value + " holds no decision");
  list.describe = "decisions of " + value + " (" + std::to_string(list.entries.size()) + " rows)";
  return list;
}

// Three decimals unless the caller asks otherwise; earnings are printed with two.
std::string fixed(double x, int decimals = 3) {
  return support::FixedText(x, decimals);
}

std::string optionalFixed(const std::optional<double> &x) {
  return x ? fixed(*x) : "-";
}

// Right-aligns within width and leaves longer text whole, so a wide value pushes the rest of its
// line along.
std::string pad(const std::string &s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Missing optional values print as "-". A year whose decision was clamped to the window's range
// gets a trailing "*", explained once below the table.
void printYears(const pilot::Outcome &run) {
  std::cout << pad("year", 5) << pad("calendar", 10) << pad("fossil", 9) << pad("defor", 9)
            << pad("stock", 12) << pad("arriving", 11) << pad("absorption", 12)
            << pad(run.graphicalMode ? "cost" : "bonus", 10) << pad("total", 11) << "\n";
  // The column widths here match the padded headings above, so each value sits under its heading.
  for (const YearRow &y : run.years) {
    std::cout << pad(std::to_string(y.year), 5)
              << pad(y.calendarYear ? std::to_string(*y.calendarYear) : "-", 10)
              << pad(optionalFixed(y.fossil), 9) << pad(optionalFixed(y.deforestation), 9)
              << pad(optionalFixed(y.stock), 12) << pad(fixed(y.arriving), 11)
              << pad(fixed(y.absorption), 12) << pad(optionalFixed(y.cost), 10)
              << pad(optionalFixed(y.totalCost), 11) << (run.adjusted.count(y.year) ? "  *" : "")
              << "\n";
  }
  // The footnote appears only when at least one year was marked.
  if (!run.adjusted.empty())
    std::cout << "* the decision lay outside the ranges the window showed and was brought to "
                 "the nearest limit\n";
  if (!run.unit.empty())
    std::cout << "stock in " << run.unit << "; decisions (fossil fuel, deforestation), arriving "
              << "emissions and absorption in " << run.unit << " per year\n";
}

struct Summary {
  double min, q1, median, mean, q3, max;
};

// Quartiles by linear interpolation between the sorted values (as R's default and a
// spreadsheet's QUARTILE do).
Summary summarise(std::vector<double> v) {
  // The vector is taken by value, so sorting it leaves the caller's vector as it was.
  std::sort(v.begin(), v.end());
  auto at = [&](double p) {
    // h is the fractional position of quantile p among indices 0 to size-1. For {1,2,3,4}: q1
    // gives h=0.75, i=0 and 1+0.75×1=1.75; the median gives h=1.5, i=1 and 2.5; q3 gives 3.25.
    const double h = (v.size() - 1) * p;
    const size_t i = size_t(std::floor(h));
    // At p=1, or with a single value, there is no next element to interpolate towards, so the
    // largest value is returned.
    if (i + 1 >= v.size())
      return v.back();
    // Callers pass one value per participant, and there is at least one participant, so v is never
    // empty here.
    return v[i] + (h - i) * (v[i + 1] - v[i]);
  };
  double sum = 0;
  for (double x : v)
    sum += x;
  return {v.front(), at(0.25), at(0.5), sum / v.size(), at(0.75), v.back()};
}

// How the simulated participants decide.
enum class Strategy { Keep, Decisions, Random, GoalSeeking };

const char *strategyName(Strategy s) {
  switch (s) {
  case Strategy::Keep:
    return "year-before";
  case Strategy::Decisions:
    return "decisions";
  case Strategy::Random:
    return "random";
  case Strategy::GoalSeeking:
    return "goal-seeking";
  }
  // Every enumerator returns inside the switch; this line only satisfies compilers that warn about
  // a missing return.
  return "";
}

// years.csv of the simulated runs: the columns of export's years.csv that a simulated run has
// (no time is measured in virtual time, and no seat, session or day is a lab's), then how the
// runs were made.
bool simulatedColumn(const std::string &c) {
  // Leaves out the four columns a virtual-time run has no value for.
  return c != "decision_seconds" && c != "seat" && c != "session" && c != "date";
}

// Writes the CSV text: a header line, then one line per participant and year. seed is empty except
// for random runs, and then the column's cells are null.
std::string yearsCsv(const std::vector<pilot::Outcome> &runs, const std::string &strategy,
                     const std::string &seed) {
  std::vector<std::string> columns;
  for (const std::string &c : YearColumns())
    if (simulatedColumn(c))
      columns.push_back(c);
  // The two extra columns come after export's own columns, so a reader of export's years.csv finds
  // its columns in the same order.
  columns.push_back("strategy");
  columns.push_back("seed");
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i)
    out += (i ? "," : "") + columns[i];
  // CRLF line ends, as CSV files usually have.
  out += "\r\n";
  // A missing optional becomes a null Value, which CsvField writes for an empty cell.
  auto opt = [](const std::optional<double> &v) { return v ? store::Value(*v) : store::Value(); };
  for (const pilot::Outcome &run : runs)
    for (const YearRow &r : run.years) {
      // The cells must match the filtered column list one for one, with strategy and seed last; a
      // change to YearColumns needs the same change here.
      const store::Value cells[] = {r.login,
                                    r.version,
                                    r.year,
                                    r.calendarYear ? store::Value(*r.calendarYear) : store::Value(),
                                    opt(r.fossil),
                                    opt(r.deforestation),
                                    r.arriving,
                                    r.absorption,
                                    opt(r.stock),
                                    opt(r.goalLower),
                                    opt(r.goalUpper),
                                    opt(r.cost),
                                    opt(r.totalCost),
                                    r.inflowDelay ? store::Value(*r.inflowDelay) : store::Value(),
                                    r.outflowDelay ? store::Value(*r.outflowDelay) : store::Value(),
                                    strategy,
                                    seed.empty() ? store::Value() : store::Value(seed)};
      // Comparing the cell's address with the start of the array identifies the first cell, which
      // gets no comma before it.
      for (const store::Value &cell : cells)
        out += (&cell == cells ? "" : ",") + CsvField(cell);
      out += "\r\n";
    }
  return out;
}

// Options are checked first, then a scratch database is made and every simulated participant is
// played on it. After that come the printed report and, on request, the CSV and the picture.
int runSimulate(const Arguments &args, Context &context) {
  const std::string version = args.operands()[0];
  const std::string dbPath = databasePath(args);
  const bool many = args.has("--participants");
  // Without --strategy or --decisions, many participants draw at random and a single one keeps the
  // emissions of the year before the run.
  Strategy strategy = many ? Strategy::Random : Strategy::Keep;
  if (args.has("--strategy")) {
    const std::string name = args.value("--strategy");
    if (name == "random")
      strategy = Strategy::Random;
    else if (name == "goal-seeking")
      strategy = Strategy::GoalSeeking;
    else if (name == "year-before")
      strategy = Strategy::Keep;
    else
      throw UsageError("simulate: --strategy needs random, goal-seeking or year-before, not \"" +
                       name + "\"");
    // Checked inside the --strategy branch, so giving both options is refused whatever strategy
    // was named.
    if (args.has("--decisions"))
      throw UsageError("simulate: --decisions and --strategy exclude each other (the decisions "
                       "are the strategy)");
  }
  // --decisions overrides the default strategy, but only for a single participant.
  if (args.has("--decisions")) {
    if (many)
      throw UsageError("simulate: --decisions and --participants exclude each other");
    strategy = Strategy::Decisions;
  }
  // A seed would have no effect on the other strategies, so it is refused rather than ignored.
  if (args.has("--seed") && strategy != Strategy::Random)
    throw UsageError("simulate: --seed goes with --participants or --strategy random (the "
                     "other decisions draw nothing at random)");
  // Defaults to 1, so without --participants exactly one run is played.
  const long long participants = args.integer("--participants", 1);
  if (participants < 1 || participants > 1000000)
    throw UsageError("simulate: --participants needs a number from 1 to 1000000");
  // The seed defaults to 1; it is checked above and reported only for the random strategy.
  const long long seed = args.integer("--seed", 1);
  DecisionList decisions;
  if (strategy == Strategy::Decisions)
    decisions = readDecisions(args.value("--decisions"));
  const std::string out = args.has("--out") ? args.value("--out") : std::string();
  if (args.has("--out") && out.empty())
    throw UsageError("simulate: --out needs a folder");

  // The throwaway file needs a key of its own when the configuration comes from a server.
  const std::string sourcePassword = passwordFor(dbPath, context);
  // The scratch file gets a new password when the source has none or is a server, whose password
  // is no file's key. Otherwise it reuses the source file's password.
  const std::string password =
      sourcePassword.empty() || store::IsServer(dbPath) ? GeneratePassword() : sourcePassword;
  // The scratch database copies the configuration from dbPath, so the runs never write into the
  // real database.
  auto scratch = pilot::Scratch::Make(dbPath, sourcePassword, password);
  if (!scratch)
    return fail(cannotOpen(dbPath, scratch.error(), context));

  std::vector<pilot::Outcome> runs;
  Progress progress("simulating " + version);
  // Progress is updated before each run, so the count shows how many runs have finished.
  for (long long i = 0; i < participants; ++i) {
    progress.update(i, participants);
    pilot::Policy policy;
    size_t used = 0;
    switch (strategy) {
    case Strategy::Random:
      // Each participant gets the shared seed together with its own index, so the same seed
      // reproduces every participant's draws.
      policy = pilot::RandomWithin(std::uint64_t(seed), std::uint64_t(i));
      break;
    case Strategy::GoalSeeking:
      policy = pilot::GoalSeeking();
      break;
    case Strategy::Decisions:
      // used starts at 0 for each participant. For example, with three rows the fourth and fifth
      // decisions both take the last row.
      policy = [&](int, const pilot::Range &, const pilot::Range &) {
        const auto &d = decisions.entries[std::min(used, decisions.entries.size() - 1)];
        ++used;
        return d;
      };
      break;
    case Strategy::Keep:
      // The emissions of the year before the run, as the demonstration keeps them.
      policy = [](int, const pilot::Range &, const pilot::Range &) {
        return pilot::Decision{Setup().InitialFossilEmissions, Setup().InitialLandUseEmissions};
      };
      break;
    }
    // The logins are pilot-1 to pilot-N with many participants, and pilot for one; the plot labels
    // below use the same names.
    auto run = pilot::Play((*scratch)->path(), password, version,
                           many ? "pilot-" + std::to_string(i + 1) : std::string("pilot"), policy);
    if (!run)
      return fail(run.error().message);
    runs.push_back(std::move(run.value()));
  }
  progress.done();

  // What made the runs, for the pictures and the file.
  std::string how;
  // The same sentence is used in the printed heading and in the picture's subtitle.
  switch (strategy) {
  case Strategy::Keep:
    how = "the emissions of the year before the run, " +
          ShortestText(Setup().InitialFossilEmissions) + " and " +
          ShortestText(Setup().InitialLandUseEmissions) +
          " (fossil fuel, deforestation), every decision";
    break;
  case Strategy::Decisions:
    how = decisions.describe;
    break;
  case Strategy::Random:
    how = "decisions drawn uniformly within the ranges shown";
    break;
  case Strategy::GoalSeeking:
    how = "goal-seeking decisions (towards the goal as fast as the ranges allow)";
    break;
  }
  // Only the random strategy draws numbers, so only it reports a seed.
  const bool seeded = strategy == Strategy::Random;

  // One participant gets the full year-by-year table; many participants get the distribution
  // summary instead.
  if (!many) {
    const pilot::Outcome &run = runs.front();
    std::cout << "Version " << version << ", " << how
              << (seeded ? " (seed " + std::to_string(seed) + ")" : std::string()) << ":\n";
    printYears(run);
    std::cout << (run.graphicalMode ? "Total cost " : "Total bonus ") << fixed(run.totalCost)
              << "; the earnings message pays " << GeneralText(run.earnings) << " dollars.\n";
  } else {
    std::vector<double> stock, cost, earnings;
    for (const auto &run : runs) {
      // A run with no years, or whose last year has no stock, counts as a final stock of 0.
      stock.push_back(run.years.empty() || !run.years.back().stock ? 0 : *run.years.back().stock);
      cost.push_back(run.totalCost);
      earnings.push_back(run.earnings);
    }
    std::cout << participants << " simulated participants of version " << version;
    if (strategy == Strategy::Random)
      std::cout << " (seed " << seed << "): at every decision each draws both emissions "
                << "uniformly from the ranges the window shows.\n";
    else
      std::cout << ": " << how << ".\n";
    std::cout << pad("", 14) << pad("min", 10) << pad("q1", 10) << pad("median", 10)
              << pad("mean", 10) << pad("q3", 10) << pad("max", 10) << "\n";
    // name plus the padded min column fill 24 characters, the 14 of the blank heading cell and the
    // 10 of "min". For example, "final stock" (11 characters) gets a width of 13.
    auto line = [](const std::string &name, const std::vector<double> &v, int decimals) {
      const Summary s = summarise(v);
      std::cout << name << pad(fixed(s.min, decimals), 10 + 14 - name.size())
                << pad(fixed(s.q1, decimals), 10) << pad(fixed(s.median, decimals), 10)
                << pad(fixed(s.mean, decimals), 10) << pad(fixed(s.q3, decimals), 10)
                << pad(fixed(s.max, decimals), 10) << "\n";
    };
    line("final stock", stock, 3);
    line(runs.front().graphicalMode ? "total cost" : "total bonus", cost, 3);
    line("earnings ($)", earnings, 2);
    if (!runs.front().unit.empty())
      std::cout << "final stock in " << runs.front().unit << "\n";
    // If every earning equals BaseMoney, the decisions never moved anyone's pay, and the warning
    // below says so.
    const double base = Setup().BaseMoney;
    if (std::all_of(earnings.begin(), earnings.end(), [base](double e) { return e == base; }))
      std::cout << "warning: every simulated participant earns the base pay of "
                << GeneralText(base) << " dollars (tblSetup BaseMoney): nothing they decide "
                << "changes their pay. Look at the goal band (GoalLinePoisition, "
                << "UpperBoundFromGoal, LowerBoundFromGoal), BonusAmount and the ranges the "
                << "delay allows (`ventora-admin check " << version << "`).\n";
  }

  // create_directories makes any missing parent folders and succeeds on a folder that already
  // exists.
  if (!out.empty()) {
    std::error_code error;
    std::filesystem::create_directories(out, error);
    if (error)
      return fail("cannot make the folder " + out + ": " + error.message());
    // The file takes the same name as export's years file, inside the chosen folder.
    const std::string file = (std::filesystem::path(out) / YearsFileName).string();
    if (auto st = config::writeFile(
            file, yearsCsv(runs, strategyName(strategy), seeded ? std::to_string(seed) : ""));
        !st)
      return fail(st.error().message);
    std::cout << "Wrote the simulated years to " << file << ".\n";
  }

  // The picture is independent of --out; either, both or neither may be given.
  if (args.has("--png")) {
    std::vector<PlotRun> plotted;
    // The run names match the logins the runs were played under.
    for (size_t i = 0; i < runs.size(); ++i)
      plotted.push_back({many ? "pilot-" + std::to_string(i + 1) : "pilot", runs[i].years});
    const std::string title =
        "simulate " + version +
        (many ? ": " + std::to_string(participants) + " simulated participants" : std::string());
    const std::string subtitle =
        "Version " + version + ": " + runs.front().design + ". Strategy " + strategyName(strategy) +
        (seeded ? ", seed " + std::to_string(seed) : std::string()) + ": " + how + ".";
    if (auto st = DrawRuns(plotted, title, runs.front().unit, args.value("--png"), subtitle); !st)
      return fail(st.error().message);
    std::cout << "Drew the stock against the goal band in " << args.value("--png") << ".\n";
  }
  return 0;
}

} // namespace

Command simulateCommand() {
  return {"simulate",
          "[--db FILE] [--decisions FOSSIL,DEFOR | --decisions FILE.csv | --strategy NAME] "
          "[--participants N] [--seed S] [--out DIR] [--png FILE] VERSION",
          "Pilots VERSION before anyone sits down: its years, costs and earnings.\n"
          "The program's own window and engine play the version in virtual time, on a\n"
          "throwaway database that holds a copy of the configuration; the tool prints year by\n"
          "year the decisions, the stock, the emissions arriving in it, the absorption, the\n"
          "year's cost and the running total, then the earnings the program would pay.\n"
          "The decisions are the same two numbers every time the window waits for one, or the\n"
          "rows of a CSV file with the header line fossil,deforestation: the k-th row for the\n"
          "k-th decision, the last row once the file is used up. Without --decisions the\n"
          "emissions of the year before the run are kept. A decision outside the ranges the\n"
          "window shows is brought to the nearest limit, and the year is marked.\n"
          "With --participants, N simulated participants each draw their decisions at random\n"
          "within the ranges shown (reproducibly from --seed, default 1), and the distribution\n"
          "of the final stock, the total cost and the earnings is printed, with a warning when\n"
          "every one of them earns only the base pay (their decisions do not change their pay;\n"
          "`check` warns of the same from a small seeded spread of its own).\n"
          "--strategy chooses how the participants decide: random (the default with\n"
          "--participants), year-before (the default without: the emissions of the year before\n"
          "the run), or goal-seeking: each decision is the total emission from which the stock\n"
          "would come to rest on the goal if later decisions moved towards the emission that\n"
          "holds it there as fast as the ranges allow (given the absorption, the retention, the\n"
          "delay and the decision period), clamped to the ranges shown.\n"
          "--out DIR writes the simulated runs as DIR/years.csv: the columns of export's\n"
          "years.csv but decision_seconds, one row per participant and year, then strategy and\n"
          "seed (empty unless random). The pictures of --png state the version, its delays,\n"
          "decision period and goal band, the strategy and the seed.\n",
          {databaseOption(),
           serverOption(),
           {"--decisions", "D", "FOSSIL,DEFOR (e.g. 6.88,1.30) or a CSV file of decisions"},
           {"--participants", "N", "play N random decision policies and summarise them"},
           {"--strategy", "NAME", "random, goal-seeking or year-before"},
           {"--seed", "S", "seed of the random decisions (a whole number)"},
           {"--out", "DIR", "write the simulated runs as DIR/years.csv"},
           {"--png", "FILE", "draw the stock against the goal band into a PNG picture"}},
          1,
          1,
          runSimulate};
}

} // namespace admin
