// Pilot runs of a version through the program's own window and engine, headless.
#include "tools/admin/Pilot.h"

#include "database/Configuration.h"
#include "database/ConfigurationColumns.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "database/Participants.h"
#include "database/Resume.h"
#include "database/Schema.h"
#include "engine/SimulationState.h"
#include "engine/YearStep.h"
#include "display/Simulator.h"
#include "database/Visit.h"
#include "platform/forms/Input.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"
#include "visit/modSetup.h"
#include "platform/store/Store.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

namespace pilot {
namespace {

namespace fs = std::filesystem;

// Virtual time a run may take: far more than any configuration's years need.
constexpr double RunLimitMs = 1e11;
// Offers of a decision for one year before the run counts as stuck.
constexpr int MostOffersPerYear = 3;

// The program reads every configuration table in the order of its own columns (ID, LabelNumber),
// so the order of the copy matters only for the eye; a server has no row order of its own.
support::Status copyTable(store::Database &from, store::Database &to, const std::string &table,
                          bool fromServer) {
  VENTORA_TRY_ASSIGN(auto rs,
                     from.OpenRecordset(store::Source::query("SELECT * FROM " + table +
                                                             (fromServer ? "" : " ORDER BY rowid")),
                                        store::RecordsetType::Snapshot));
  const auto columns = rs.Columns();
  std::string names, marks;
  for (const auto &c : columns) {
    names += (names.empty() ? "\"" : ", \"") + c + "\"";
    marks += marks.empty() ? "?" : ", ?";
  }
  const std::string insert = "INSERT INTO \"" + table + "\" (" + names + ") VALUES (" + marks + ")";
  for (; !rs.Eof(); rs.MoveNext()) {
    std::vector<store::Value> values;
    for (const auto &c : columns) {
      auto v = rs.Field(c);
      values.push_back(v ? v.value() : store::Value());
    }
    if (auto st = to.Execute(insert, values); !st)
      return st.error().within(table + ": ");
  }
  return support::success();
}

// A folder for throwaway files: memory-backed where the system has one, since a pilot run
// writes and flushes every row.
std::string scratchRoot() {
  if (const char *tmp = std::getenv("TMPDIR"); tmp && *tmp)
    return tmp;
  if (::access("/dev/shm", W_OK | X_OK) == 0)
    return "/dev/shm";
  return "/tmp";
}

forms::Control &control(const char *name) {
  return SimulatorWindow().control(name);
}

Range shownRange(const char *from, const char *to) {
  const double a = NumericValue(control(from).text()), b = NumericValue(control(to).text());
  return {std::min(a, b), std::max(a, b)};
}

// One key per password for the whole process: a key remembers what it derived for a file, and
// deriving it again for every run would cost more than the run.
store::Key &keyFor(const std::string &password) {
  static std::map<std::string, std::unique_ptr<store::Key>> keys;
  auto &key = keys[password];
  if (!key)
    key = std::make_unique<store::Key>(password);
  return *key;
}

// Points the program's database access at the file, unless it points there already: a new
// configuration forgets the key's derivations.
void useDatabase(const std::string &path, const std::string &password) {
  static std::string configuredPath, configuredPassword;
  if (path == configuredPath && password == configuredPassword && DatabasePath() == path)
    return;
  ConfigureDatabase(path, password);
  configuredPath = path;
  configuredPassword = password;
}

double within(double wanted, const Range &range) {
  return std::clamp(wanted, range.low, range.high);
}

} // namespace

namespace {

// A new scratch database and its folder, empty of configuration.
support::Status emptyScratch(const std::string &password, std::string &folder, std::string &path) {
  std::string pattern = scratchRoot() + "/ventora-pilot-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    const int number = errno;
    return support::Error::io(number, "cannot create a temporary folder under " + scratchRoot());
  }
  folder = pattern;
  path = pattern + "/pilot.db";
  return CreateExperimentDatabase(path, password, SampleKind::Empty);
}

support::Status copyConfiguration(store::Database &from, const std::string &path,
                                  const std::string &password, bool fromServer) {
  store::Key key(password);
  VENTORA_TRY_ASSIGN(auto to, store::Database::Open(path, key, store::Access::ReadWrite));
  VENTORA_TRY(to.Execute("BEGIN"));
  // The configuration a run reads; the result tables of the source stay behind.
  for (const std::string &table : ConfigurationTables())
    VENTORA_TRY(copyTable(from, to, table, fromServer));
  VENTORA_TRY(to.Execute("COMMIT"));
  to.Close();
  return support::success();
}

std::string years(double n) {
  return GeneralText(n) + (n == 1 ? " year" : " years");
}

std::string designOf(const ExperimentSetup &x, const SimulationState &s) {
  std::string out;
  if (!x.inflowDelayValue.empty()) {
    out = "delay " + years(RoundToInt16(x.inflowDelayValue[0]));
    for (int seg = 0; seg + 1 < x.InflowSegmentCount && size_t(seg) < x.InflowSchedule.size() &&
                      size_t(seg) + 1 < x.inflowDelayValue.size();
         ++seg)
      if (x.InflowSchedule[size_t(seg)] < x.MaxTrial)
        out += ", " + GeneralText(RoundToInt16(x.inflowDelayValue[size_t(seg) + 1])) +
               " from year " + std::to_string(x.InflowSchedule[size_t(seg)]);
    out += "; ";
  }
  out += x.IsTimeDriven
             ? std::string("years on a timer")
             : "a decision every " + (x.TimePeriodForEnvMvt == 1 ? std::string("year")
                                                                 : years(x.TimePeriodForEnvMvt));
  const double goal = s.TankScale != 0 ? x.GoalLinePoisition / s.TankScale : x.GoalLinePoisition;
  out += "; goal band " + GeneralText(goal - x.LowerBoundFromGoal) + " to " +
         GeneralText(goal + x.UpperBoundFromGoal) + (x.YUnits.empty() ? "" : " " + x.YUnits);
  return out;
}

} // namespace

support::Result<std::unique_ptr<Scratch>> Scratch::Make(const std::string &source,
                                                        const std::string &sourcePassword,
                                                        const std::string &password) {
  std::unique_ptr<Scratch> scratch(new Scratch);
  VENTORA_TRY(emptyScratch(password, scratch->folder_, scratch->path_));
  store::Key sourceKey(sourcePassword);
  VENTORA_TRY_ASSIGN(auto from, store::Database::OpenSnapshot(source, sourceKey));
  VENTORA_TRY(copyConfiguration(from, scratch->path_, password, store::IsServer(source)));
  from.Close();
  return scratch;
}

support::Result<std::unique_ptr<Scratch>> Scratch::Make(store::Database &source,
                                                        const std::string &password) {
  std::unique_ptr<Scratch> scratch(new Scratch);
  VENTORA_TRY(emptyScratch(password, scratch->folder_, scratch->path_));
  // Whether the source is a server is not known here: the copy keeps no order of its own.
  VENTORA_TRY(copyConfiguration(source, scratch->path_, password, /*fromServer=*/true));
  return scratch;
}

Scratch::~Scratch() {
  std::error_code ignored;
  if (!folder_.empty())
    fs::remove_all(folder_, ignored);
}

// ---- Policies ------------------------------------------------------------------------------

namespace {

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

// A value as a participant could type it into the view's box: whole numbers in the unit-block
// view (its boxes take digits only), three decimals in the tank view; within the range.
double typed(double wanted, const Range &range) {
  if (!Setup().graphicalMode) {
    const double lo = std::ceil(range.low - 1e-9), hi = std::floor(range.high + 1e-9);
    if (hi < lo)
      return range.low;
    return std::clamp(std::round(wanted), lo, hi);
  }
  return std::clamp(RoundTo(wanted, 1000), range.low, range.high);
}

double drawWithin(Draws &draws, const Range &range) {
  const double u = draws.next();
  if (!Setup().graphicalMode) {
    const double lo = std::ceil(range.low - 1e-9), hi = std::floor(range.high + 1e-9);
    if (hi < lo)
      return range.low;
    return lo + std::floor(u * (hi - lo + 1));
  }
  return typed(range.low + u * (range.high - range.low), range);
}

// The lowest and highest emission the ranges allow after a decision of `v`, as the view takes
// them: in the unit-block view only whole numbers, so a small emission may be unable to move.
double lowestAfter(double v, double downPercent) {
  const double lo = v * (1 - downPercent / 100);
  return Setup().graphicalMode ? lo : std::min(v, std::ceil(lo - 1e-9));
}
double highestAfter(double v, double upPercent) {
  const double hi = v * (1 + upPercent / 100);
  return Setup().graphicalMode ? hi : std::max(v, std::floor(hi + 1e-9));
}

// Where the stock comes to rest when, after the decision (fossil, defor) for `year`, every later
// decision moves towards the total `steady` (before retention) as fast as the ranges allow. Years
// are simulated as the engine plays them: the arriving (retained) emission enters the stock,
// then the environment absorbs its share of the excess over the pre-industrial level. When the
// ranges cannot reach `steady` the stock has no rest: where it stands at the end of the run.
double restingStock(double fossil, double defor, int year, double steady) {
  const ExperimentSetup &x = Setup();
  const SimulationState &s = State();
  const double k = x.AbsorptionRate * x.simTimeForTP;
  const int delay = std::max<int>(1, s.UserInflowTP);
  const int period = x.IsTimeDriven ? 1 : std::max<int>(1, x.TimePeriodForEnvMvt);
  constexpr int Horizon = 1000; // years; far beyond any run
  // The totals decided from `year` on, one per period, before retention; the last one holds.
  std::vector<double> plan{fossil + defor};
  bool rests = std::fabs(plan.back() - steady) < 1e-9;
  double f = fossil, d = defor;
  while (!rests && int(plan.size()) * period <= Horizon) {
    const double total = f + d;
    double f2, d2;
    if (total > steady) {
      f2 = lowestAfter(f, x.PercentDownFossilEmissions);
      d2 = lowestAfter(d, x.PercentDownLandUseEmissions);
    } else {
      f2 = highestAfter(f, x.PercentUpFossilEmissions);
      d2 = highestAfter(d, x.PercentUpLandUseEmissions);
    }
    // The last step goes only as far as the steady total.
    if ((f2 + d2 - steady) * (total - steady) <= 0 && f2 + d2 != total) {
      const double t = (steady - total) / (f2 + d2 - total);
      f2 = f + t * (f2 - f);
      d2 = d + t * (d2 - d);
      rests = true;
    }
    if (f2 == f && d2 == d)
      break; // the ranges allow no move at all
    f = f2;
    d = d2;
    plan.push_back(f + d);
  }
  auto planned = [&](long long y) {
    return plan[std::min(plan.size() - 1, size_t((y - year) / period))];
  };
  auto settled = [&](long long y) { return size_t((y - year) / period) >= plan.size() - 1; };
  double stock = s.AmountInTank / s.TankScale;
  const int last = rests ? year + Horizon : std::max(year, int(x.MaxTrial));
  for (int y = year; y <= last; ++y) {
    const long long from = ArrivingYear(y, std::int16_t(delay));
    double arriving;
    if (from <= 0)
      arriving = size_t(y) < s.BackOrder.size() ? s.BackOrder[size_t(y)] : 0;
    else if (from < year)
      arriving = size_t(from) < s.UserInFlowTotal.size() ? s.UserInFlowTotal[size_t(from)] : 0;
    else
      arriving = x.RetentionFactor * planned(from);
    stock += arriving;
    stock -= Absorption(stock, x.PreIndustryLevel, k);
    // At rest once the emission that holds the goal arrives, for good.
    if (rests && from >= year && settled(from))
      return stock;
  }
  return stock;
}

} // namespace

Policy RandomWithin(std::uint64_t seed, std::uint64_t participant) {
  auto draws = std::make_shared<Draws>(seed, participant);
  return [draws](int, const Range &fossil, const Range &defor) {
    const double f = drawWithin(*draws, fossil);
    return Decision{f, drawWithin(*draws, defor)};
  };
}

Policy Middle() {
  return [](int, const Range &fossil, const Range &defor) {
    return Decision{typed((fossil.low + fossil.high) / 2, fossil),
                    typed((defor.low + defor.high) / 2, defor)};
  };
}

Policy GoalSeeking() {
  return [](int year, const Range &fossil, const Range &defor) {
    const ExperimentSetup &x = Setup();
    const SimulationState &s = State();
    const double k = x.AbsorptionRate * x.simTimeForTP;
    const double goal = x.GoalLinePoisition / s.TankScale;
    // The total emission that holds the stock on the goal: what a year absorbs there.
    const double steady =
        k >= 1 ? 0 : std::max(0.0, (goal - x.PreIndustryLevel) * k / (1 - k)) / x.RetentionFactor;
    // A decision as far into the ranges as `t` (0: both lower limits, 1: both upper ones).
    auto at = [&](double t) {
      return Decision{typed(fossil.low + t * (fossil.high - fossil.low), fossil),
                      typed(defor.low + t * (defor.high - defor.low), defor)};
    };
    auto rest = [&](double t) {
      const Decision d = at(t);
      return restingStock(d.fossil, d.deforestation, year, steady);
    };
    // The resting stock grows with the decision: the one that rests on the goal, by halving.
    double lo = 0, hi = 1;
    if (rest(hi) <= goal)
      lo = hi;
    else if (rest(lo) >= goal)
      hi = lo;
    for (int i = 0; i < 50 && hi - lo > 1e-12; ++i) {
      const double mid = (lo + hi) / 2;
      (rest(mid) < goal ? lo : hi) = mid;
    }
    // Of the two sides, the one whose resting stock lies nearer the goal.
    return std::fabs(rest(lo) - goal) <= std::fabs(rest(hi) - goal) ? at(lo) : at(hi);
  };
}

support::Result<Outcome> Play(const std::string &path, const std::string &password,
                              const std::string &version, const std::string &login,
                              const Policy &policy) {
  ResetProgramState();
  Visit() = VisitValues{};
  useDatabase(path, password);
  Outcome outcome;
  bool finished = false;
  std::string failure;
  {
    headless::HeadlessUi ui;
    // Nobody is at the screen: a question (the database's retry prompt) is answered No, which
    // ends the run; the message is reported below.
    ui.unscripted = [](const forms::MessageBox &) { return forms::Answer::No; };
    SetSimulatorHooks(UnattendedHooks([&finished] {
      finished = true;
      forms::EndProgram(0);
    }));
    SetEndExperimentHandler([] { forms::EndProgram(1); });
    Subject() = login;
    Version() = version;

    std::int32_t lastOffered = -1; // the year whose decision was offered last
    int offers = 0;
    auto waiting = [&] {
      forms::Form &window = SimulatorWindow();
      if (!window.loaded() || !control("cmdNextTrial").enabled ||
          control("Timer1").timerEnabled() || State().Trial >= Setup().MaxTrial)
        return false;
      // A time-driven year goes on by itself; the participant decides once in each.
      if (Setup().IsTimeDriven)
        return State().Trial >= 1 && State().Trial != lastOffered;
      for (const char *t : {"tmrUserDelay", "tmrUserMv", "tmrEnvDelay", "tmrEnvMv"})
        if (control(t).timerEnabled())
          return false;
      return true;
    };
    auto decide = [&] {
      const std::int32_t year = Setup().IsTimeDriven ? State().Trial : State().Trial + 1;
      offers = year == lastOffered ? offers + 1 : 1;
      if (offers > MostOffersPerYear)
        throw std::runtime_error("year " + std::to_string(year) +
                                 ": the window refuses every decision within its ranges");
      lastOffered = Setup().IsTimeDriven ? State().Trial : year;
      const Range fossilRange = shownRange("txtEmmFossFromVal", "txtEmmFossToVal");
      const Range deforRange = shownRange("txtEmmDeforFromVal", "txtEmmDeforToVal");
      const Decision wanted = policy(year, fossilRange, deforRange);
      const Decision made{within(wanted.fossil, fossilRange),
                          within(wanted.deforestation, deforRange)};
      if (made.fossil != wanted.fossil || made.deforestation != wanted.deforestation)
        outcome.adjusted.insert(year);
      // Set as the demonstration sets them: the unit-block view's keyboard filter would drop
      // the decimal point of a typed decision.
      forms::editText(control("txtUsrInflowVal"), ShortestText(made.fossil));
      forms::editText(control("txtUsrInflowValDefor"), ShortestText(made.deforestation));
      forms::click(control("cmdNextTrial"));
    };
    std::function<void()> arm = [&] {
      ui.when(
          waiting,
          [&] {
            decide();
            arm();
          },
          "decision");
    };
    try {
      int code = ui.run(
          [] {
            LoadVersionConfiguration();
            SizePipelines();
            CheckNewUser();
            PrepareRunState();
            ShowSimulatorWindow();
          },
          0);
      if (code < 0) {
        arm();
        ui.runFor(RunLimitMs);
      }
    } catch (const std::exception &e) {
      failure = e.what();
    }
    if (!finished && failure.empty()) {
      // The program's own message, without what it tells the participant about ending (the
      // program ends the tool's run, not the tool).
      for (const auto &box : ui.messages())
        if (box.text.find("Enter emissions within") == std::string::npos)
          failure = box.text.substr(0, std::min(box.text.find("\r\n\r\n"), box.text.find("\n\n")));
      if (failure.empty())
        failure = "the run did not come to its end";
    }
    outcome.totalCost = State().TotBonus;
    outcome.earnings = Earnings(State().TotBonus, Setup().BaseMoney);
    outcome.graphicalMode = Setup().graphicalMode;
    outcome.unit = Setup().YUnits;
    outcome.design = designOf(Setup(), State());
    SimulatorWindow().discard();
  }
  ReleaseDatabase();
  if (!finished)
    return support::Error::other("version " + version + ": " + failure);

  // A snapshot waits out the syncer's connection, which may be writing the run's long log back
  // into the file as the last one to close it.
  VENTORA_TRY_ASSIGN(auto db, store::Database::OpenSnapshot(path, keyFor(password)));
  VENTORA_TRY_ASSIGN(outcome.years, ReadYearRows(db, ParticipantFilter{version, login, {}}));
  return outcome;
}

} // namespace pilot
