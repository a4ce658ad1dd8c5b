// Pilot runs: a version played by the program's own simulator window and engine, headless in
// virtual time, by a simulated participant who decides as a policy says. The run writes its
// rows like any run, so it is read back the same way as a real participant's.
#pragma once

#include "results/Tidy.h"
#include "platform/store/Store.h"
#include "platform/support/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pilot {

// An allowed range as the window shows it.
struct Range {
  double low = 0, high = 0;
};

struct Decision {
  double fossil = 0;        // fossil-fuel emissions, YUnits per year
  double deforestation = 0; // deforestation emissions
};

// Asked whenever the window waits for a decision: `year` is the run's year the decision is for,
// the ranges are those the window shows.
using Policy = std::function<Decision(int year, const Range &fossil, const Range &deforestation)>;

// Draws both emissions uniformly within the ranges shown, as a participant could type them
// (three decimals in the tank view, whole numbers in the unit-block view), reproducibly: the
// same seed and participant give the same decisions.
Policy RandomWithin(std::uint64_t seed, std::uint64_t participant);

// Decides the middle of both ranges shown, as a participant could type it (see RandomWithin).
Policy Middle();

// Steers the stock to the goal: each decision is the total emission from which the stock would
// come to rest on the goal if every later decision moved towards the emission that holds it
// there as fast as the ranges allow, given the absorption, the retention, the delay and the
// decision period of the version; clamped to the ranges shown and split between fossil fuel and
// deforestation in the proportion of the ranges. Reads the run's state as the window holds it.
Policy GoalSeeking();

struct Outcome {
  std::vector<YearRow> years; // as the run's rows tell them, year by year
  std::set<int> adjusted;     // years whose decision was brought to the nearest allowed limit
  double totalCost = 0;       // the run's TotBonus at its end
  double earnings = 0;        // what the earnings message would pay
  bool graphicalMode = false; // tank view (a cost) or unit blocks (a bonus)
  std::string unit;           // the version's YUnits
  // The version's design in a few words: the inflow delay and its changes, how often the
  // participant decides, the goal band ("delay 3 years, 5 from year 10; a decision every 5
  // years; goal band 923 to 953 GtC").
  std::string design;
};

// A throwaway database beside nothing else: the configuration of the source database copied
// from one snapshot into a new file in a temporary folder (in memory where the system offers
// it), removed again by the destructor.
class Scratch {
public:
  // `sourcePassword` opens the source (a file or a server); the new file is keyed with
  // `password`.
  static support::Result<std::unique_ptr<Scratch>>
  Make(const std::string &source, const std::string &sourcePassword, const std::string &password);
  // The same from a database already open (a snapshot the caller holds).
  static support::Result<std::unique_ptr<Scratch>> Make(store::Database &source,
                                                        const std::string &password);
  ~Scratch();
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  const std::string &path() const { return path_; }

private:
  Scratch() = default;
  std::string folder_;
  std::string path_;
};

// Plays one fresh run of `version` as participant `login` on the database at `path`, which
// receives the run's rows. A version the program refuses, or a run that stops, is an error
// with the program's own message.
support::Result<Outcome> Play(const std::string &path, const std::string &password,
                              const std::string &version, const std::string &login,
                              const Policy &policy);

} // namespace pilot
