// simulate: a version played before anyone sits down, by the program's own window and engine
// in virtual time, on a throwaway database.
#include "tools/admin/Admin.h"

#include "database/Credentials.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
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
#include <fstream>
#include <iostream>
#include <sstream>

namespace admin {
namespace {

// Decisions from the command line or a file: the k-th time the window waits, the k-th entry;
// the last entry goes on once the list is used up.
struct DecisionList {
  std::vector<pilot::Decision> entries;
  std::string describe;
};

std::string trim(const std::string &s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos)
    return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool readPair(const std::string &text, pilot::Decision &out) {
  const auto comma = text.find(',');
  if (comma == std::string::npos)
    return false;
  return StrictNumber(trim(text.substr(0, comma)), out.fossil) &&
         StrictNumber(trim(text.substr(comma + 1)), out.deforestation);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// FOSSIL,DEFOR, or the name of a CSV file: a header line "fossil,deforestation", then one line
// per decision.
DecisionList readDecisions(const std::string &value) {
  DecisionList list;
  pilot::Decision pair;
  if (readPair(value, pair)) {
    list.entries.push_back(pair);
    list.describe = "decisions " + ShortestText(pair.fossil) + " and " +
                    ShortestText(pair.deforestation) + " (fossil fuel, deforestation)";
    return list;
  }
  std::ifstream in(value);
  if (!in) {
    const int error = errno;
    // A path or a .csv name was meant as a file; anything else may as well have been two
    // numbers with a slip.
    const std::string name = lower(value);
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
  std::string line;
  int number = 0;
  bool header = false;
  while (std::getline(in, line)) {
    ++number;
    line = trim(line);
    if (line.empty())
      continue;
    if (!header) {
      std::string h = lower(line);
      h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
      if (h != "fossil,deforestation")
        throw std::runtime_error(value + " line " + std::to_string(number) +
                                 ": the first line must be the header fossil,deforestation");
      header = true;
      continue;
    }
    if (!readPair(line, pair))
      throw std::runtime_error(value + " line " + std::to_string(number) +
                               ": two numbers separated by a comma are needed, not \"" + line +
                               "\"");
    list.entries.push_back(pair);
  }
  if (list.entries.empty())
    throw std::runtime_error(value + " holds no decision");
  list.describe = "decisions of " + value + " (" + std::to_string(list.entries.size()) + " rows)";
  return list;
}

// A reproducible stream of numbers for one simulated participant (splitmix64).
class Draws {
public:
  Draws(std::uint64_t seed, std::uint64_t participant)
      : state_(seed * 0x9E3779B97F4A7C15ULL ^ (participant + 0x632BE59BD9B4E019ULL)) {}
  // Uniform in [0, 1).
  double next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return double(z >> 11) * 0x1.0p-53;
  }

private:
  std::uint64_t state_;
};

// A value drawn uniformly from the range, as a participant could type it: three decimals in the
// tank view, a whole number in the unit-block view (whose boxes take digits only).
double drawWithin(Draws &draws, const pilot::Range &range) {
  const double u = draws.next();
  if (!Setup().graphicalMode) {
    const double lo = std::ceil(range.low - 1e-9), hi = std::floor(range.high + 1e-9);
    if (hi < lo)
      return range.low;
    return lo + std::floor(u * (hi - lo + 1));
  }
  return std::clamp(RoundTo(range.low + u * (range.high - range.low), 1000), range.low, range.high);
}

std::string fixed(double x, int decimals = 3) {
  return support::FixedText(x, decimals);
}

std::string optionalFixed(const std::optional<double> &x) {
  return x ? fixed(*x) : "-";
}

std::string pad(const std::string &s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

void printYears(const pilot::Outcome &run) {
  std::cout << pad("year", 5) << pad("calendar", 10) << pad("fossil", 9) << pad("defor", 9)
            << pad("stock", 12) << pad("arriving", 11) << pad("absorption", 12)
            << pad(run.graphicalMode ? "cost" : "bonus", 10) << pad("total", 11) << "\n";
  for (const YearRow &y : run.years) {
    std::cout << pad(std::to_string(y.year), 5)
              << pad(y.calendarYear ? std::to_string(*y.calendarYear) : "-", 10)
              << pad(optionalFixed(y.fossil), 9) << pad(optionalFixed(y.deforestation), 9)
              << pad(optionalFixed(y.stock), 12) << pad(fixed(y.arriving), 11)
              << pad(fixed(y.absorption), 12) << pad(optionalFixed(y.cost), 10)
              << pad(optionalFixed(y.totalCost), 11) << (run.adjusted.count(y.year) ? "  *" : "")
              << "\n";
  }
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
  std::sort(v.begin(), v.end());
  auto at = [&](double p) {
    const double h = (v.size() - 1) * p;
    const size_t i = size_t(std::floor(h));
    if (i + 1 >= v.size())
      return v.back();
    return v[i] + (h - i) * (v[i + 1] - v[i]);
  };
  double sum = 0;
  for (double x : v)
    sum += x;
  return {v.front(), at(0.25), at(0.5), sum / v.size(), at(0.75), v.back()};
}

int runSimulate(const Arguments &args, Context &context) {
  const std::string version = args.operands()[0];
  const std::string dbPath = databasePath(args);
  const bool many = args.has("--participants");
  if (args.has("--seed") && !many)
    throw UsageError("simulate: --seed goes with --participants");
  if (many && args.has("--decisions"))
    throw UsageError("simulate: --decisions and --participants exclude each other");
  const long long participants = args.integer("--participants", 1);
  if (participants < 1 || participants > 1000000)
    throw UsageError("simulate: --participants needs a number from 1 to 1000000");
  const long long seed = args.integer("--seed", 1);
  DecisionList decisions;
  if (args.has("--decisions"))
    decisions = readDecisions(args.value("--decisions"));

  // The throwaway file needs a key of its own when the configuration comes from a server.
  const std::string sourcePassword = passwordFor(dbPath, context);
  const std::string password =
      sourcePassword.empty() || store::IsServer(dbPath) ? GeneratePassword() : sourcePassword;
  auto scratch = pilot::Scratch::Make(dbPath, sourcePassword, password);
  if (!scratch)
    return fail(cannotOpen(dbPath, scratch.error(), context));

  std::vector<pilot::Outcome> runs;
  Progress progress("simulating " + version);
  for (long long i = 0; i < participants; ++i) {
    progress.update(i, participants);
    pilot::Policy policy;
    size_t used = 0;
    Draws draws{std::uint64_t(seed), std::uint64_t(i)};
    if (many) {
      policy = [&draws](int, const pilot::Range &fossil, const pilot::Range &defor) {
        const double f = drawWithin(draws, fossil);
        return pilot::Decision{f, drawWithin(draws, defor)};
      };
    } else if (!decisions.entries.empty()) {
      policy = [&](int, const pilot::Range &, const pilot::Range &) {
        const auto &d = decisions.entries[std::min(used, decisions.entries.size() - 1)];
        ++used;
        return d;
      };
    } else {
      // The emissions of the year before the run, as the demonstration keeps them.
      policy = [](int, const pilot::Range &, const pilot::Range &) {
        return pilot::Decision{Setup().InitialFossilEmissions, Setup().InitialLandUseEmissions};
      };
    }
    auto run = pilot::Play((*scratch)->path(), password, version,
                           many ? "pilot-" + std::to_string(i + 1) : std::string("pilot"), policy);
    if (!run)
      return fail(run.error().message);
    runs.push_back(std::move(run.value()));
  }
  progress.done();

  if (!many) {
    const pilot::Outcome &run = runs.front();
    std::cout << "Version " << version << ", "
              << (decisions.entries.empty()
                      ? "the emissions of the year before the run, " +
                            ShortestText(Setup().InitialFossilEmissions) + " and " +
                            ShortestText(Setup().InitialLandUseEmissions) +
                            " (fossil fuel, deforestation), every decision"
                      : decisions.describe)
              << ":\n";
    printYears(run);
    std::cout << (run.graphicalMode ? "Total cost " : "Total bonus ") << fixed(run.totalCost)
              << "; the earnings message pays " << GeneralText(run.earnings) << " dollars.\n";
  } else {
    std::vector<double> stock, cost, earnings;
    for (const auto &run : runs) {
      stock.push_back(run.years.empty() || !run.years.back().stock ? 0 : *run.years.back().stock);
      cost.push_back(run.totalCost);
      earnings.push_back(run.earnings);
    }
    std::cout << participants << " simulated participants of version " << version << " (seed "
              << seed << "): at every decision each draws both emissions uniformly from the "
              << "ranges the window shows.\n";
    std::cout << pad("", 14) << pad("min", 10) << pad("q1", 10) << pad("median", 10)
              << pad("mean", 10) << pad("q3", 10) << pad("max", 10) << "\n";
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
  }

  if (args.has("--png")) {
    std::vector<PlotRun> plotted;
    for (size_t i = 0; i < runs.size(); ++i)
      plotted.push_back({many ? "pilot-" + std::to_string(i + 1) : "pilot", runs[i].years});
    const std::string title =
        "simulate " + version +
        (many ? ": " + std::to_string(participants) + " random participants"
              : ": " + (decisions.entries.empty() ? std::string("year-before emissions")
                                                  : decisions.describe));
    if (auto st = DrawRuns(plotted, title, runs.front().unit, args.value("--png")); !st)
      return fail(st.error().message);
    std::cout << "Drew the stock against the goal band in " << args.value("--png") << ".\n";
  }
  return 0;
}

} // namespace

Command simulateCommand() {
  return {"simulate",
          "[--db FILE] [--decisions FOSSIL,DEFOR | --decisions FILE.csv] [--participants N "
          "[--seed S]] [--png FILE] VERSION",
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
          "of the final stock, the total cost and the earnings is printed.\n",
          {databaseOption(),
           serverOption(),
           {"--decisions", "D", "FOSSIL,DEFOR (e.g. 6.88,1.30) or a CSV file of decisions"},
           {"--participants", "N", "play N random decision policies and summarise them"},
           {"--seed", "S", "seed of the random policies (a whole number)"},
           {"--png", "FILE", "draw the stock against the goal band into a PNG picture"}},
          1,
          1,
          runSimulate};
}

} // namespace admin
