// check: designs that run but cannot have been meant. Each sound version is played by the
// program's own window and engine on a throwaway copy of the configuration, so that the ranges
// and the pay are those a participant would meet, not a second reckoning of them.
#include "tools/admin/Check.h"

#include "database/ConfigurationCheck.h"
#include "database/ConfigurationReader.h"
#include "database/Credentials.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "platform/os/System.h"
#include "tools/admin/Pilot.h"
#include "tools/admin/Progress.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

namespace admin {
namespace {

namespace fs = std::filesystem;

// What the shipped instruction pictures of A to D (and Images/Default) state as the goal.
constexpr double ShippedPictureGoal = 938;
// The small random spread whose pay is looked at: enough that a design in which any decision
// changes the pay shows it, few enough that check stays quick.
constexpr int SpreadParticipants = 8;
// The seed is named in the pay warning; each run of the spread passes it together with its own
// index.
constexpr std::uint64_t SpreadSeed = 1;
// The years named in a warning; the count says how many there are.
constexpr size_t YearsNamed = 6;

// Only these four exact names count, compared case-sensitively, so any other name is treated as a
// new version.
bool shippedCondition(const std::string &version) {
  return version == "A" || version == "B" || version == "C" || version == "D";
}

// The version that shows no instruction pages at all (visit/modSetup.cpp).
bool showsNoInstructions(const std::string &version) {
  // checkPictures returns at once for this version, so it gets neither a goal nor a new-version
  // warning.
  return version == "50Years";
}

std::string number(double x) {
  return GeneralText(x);
}

// Every warning line starts with this prefix: at("A", "tblSetup", "BaseMoney", "5") gives Version
// "A", table tblSetup, column BaseMoney = 5: followed by the reason.
std::string at(const std::string &version, const std::string &table, const std::string &column,
               const std::string &value) {
  return "Version \"" + version + "\", table " + table + ", column " + column + " = " + value +
         ": ";
}

std::optional<ExperimentSetup> readVersion(store::Database &db, const std::string &version) {
  // A query that fails or finds no row gives nullopt, and the version is then left out of the
  // played checks.
  auto rs = db.OpenRecordset(configuration::setupQuery(version), store::RecordsetType::Snapshot);
  if (!rs || rs->Eof())
    return std::nullopt;
  ExperimentSetup s;
  bool sound = true;
  // Any complaint from readSetup marks the version unsound; the messages are dropped because
  // CheckVersionConfiguration reports them already.
  configuration::readSetup(rs.value(), version, s,
                           [&](const std::string &, const std::string &) { sound = false; });
  if (!sound)
    return std::nullopt;
  // The delay scenario is read on a best effort basis: when it does not open, or when it
  // complains, the version is still returned with whatever readSetup set.
  auto scenario = db.OpenRecordset(configuration::scenarioQuery(s.DelayScenario),
                                   store::RecordsetType::Snapshot);
  if (scenario)
    configuration::readDelayScenario(scenario.value(), version, s,
                                     [](const std::string &, const std::string &) {});
  return s;
}

// At most YearsNamed years are listed, then an ellipsis: eight years 1 to 8 give "1, 2, 3, 4, 5,
// 6, ...", while exactly six give all six without one.
std::string yearList(const std::vector<int> &years) {
  std::string out;
  for (size_t i = 0; i < years.size() && i < YearsNamed; ++i)
    out += (i ? ", " : "") + std::to_string(years[i]);
  return out + (years.size() > YearsNamed ? ", ..." : "");
}

// The goal band as the engine forms it: the goal less LowerBoundFromGoal to the goal plus
// UpperBoundFromGoal.
void checkBand(const std::string &v, const ExperimentSetup &x, std::vector<Warning> &out) {
  const double goal = x.GoalLinePoisition;
  // With goal 938 and both bounds 15 the band runs 923 to 953; a negative bound can put upper
  // below lower.
  const double lower = goal - x.LowerBoundFromGoal, upper = goal + x.UpperBoundFromGoal;
  const std::string bounds = number(x.LowerBoundFromGoal) +
                             " and UpperBoundFromGoal = " + number(x.UpperBoundFromGoal) +
                             " (goal " + number(goal) + ")";
  // The three cases exclude one another. An inverted band is reported before an empty one, and
  // only a band of positive width is compared with PreIndustryLevel, and then only when the stock
  // starts at or above it.
  if (upper < lower)
    out.push_back({v, at(v, "tblSetup", "LowerBoundFromGoal", bounds) +
                          "the goal band is upside down, its upper edge " + number(upper) +
                          " below its lower edge " + number(lower) +
                          ", so no stock is ever inside it; give both bounds as distances from "
                          "the goal, not below 0."});
  else if (upper == lower)
    out.push_back({v, at(v, "tblSetup", "LowerBoundFromGoal", bounds) +
                          "the goal band is the single value " + number(goal) +
                          ": a stock counts as inside only when it equals the goal to three "
                          "decimals; give the band a width."});
  else if (upper < x.PreIndustryLevel && x.InitialAmountInTank >= x.PreIndustryLevel)
    out.push_back({v, at(v, "tblSetup", "GoalLinePoisition", number(goal)) + "the goal band (" +
                          number(lower) + " to " + number(upper) +
                          ") lies below PreIndustryLevel " + number(x.PreIndustryLevel) +
                          ", which the stock never falls below while emissions are not "
                          "negative; put the goal above it."});
}

void checkPictures(const std::string &v, const ExperimentSetup &x, std::vector<Warning> &out) {
  if (showsNoInstructions(v))
    return;
  // A to D must keep the shipped goal their pictures state; they return before the new-version
  // warning.
  if (shippedCondition(v)) {
    if (x.GoalLinePoisition != ShippedPictureGoal)
      out.push_back({v, at(v, "tblSetup", "GoalLinePoisition", number(x.GoalLinePoisition)) +
                            "the instruction pictures of version " + v + " state a goal of " +
                            number(ShippedPictureGoal) +
                            " GtC; put pictures that state this goal in their place (" +
                            os::programFolder() + "/Images/" + v +
                            "/picBox1.bmp to picBox6.bmp) or keep the goal at " +
                            number(ShippedPictureGoal) + "."});
    return;
  }
  const std::string folder = os::programFolder() + "/Images/" + v;
  bool pictures = true;
  // All six pictures must exist: one missing file counts as no pictures of its own.
  for (int box = 1; box <= 6; ++box)
    pictures = pictures && fs::exists(folder + "/picBox" + std::to_string(box) + ".bmp");
  // Every version other than A to D and the one without instructions gets this warning, because
  // the demonstration is missing in any case; the picture clauses are added only when a picture is
  // missing.
  std::string text = at(v, "tblSetup", "Version", "\"" + v + "\"") + "a new version";
  if (!pictures)
    text += " has no instruction pictures of its own (" + folder +
            "/picBox1.bmp to picBox6.bmp), so its instructions show those of version A (the tank "
            "view, a goal of " +
            number(ShippedPictureGoal) + " GtC), and";
  text += " has no demonstration (only A to D have one): its participants meet the simulator "
          "without having seen one played";
  if (!pictures)
    text += "; put six pictures of its own simulator window there (BMP, 721 by 425 pixels, as "
            "those of version A)";
  // The goal is mentioned only when pictures are missing, because only then do version A's
  // pictures, which state the shipped goal, stand in.
  if (!pictures && x.GoalLinePoisition != ShippedPictureGoal)
    text += " (its goal is " + number(x.GoalLinePoisition) + ", not " + number(ShippedPictureGoal) +
            ")";
  out.push_back({v, text + "."});
}

// The allowed ranges of every decision year, as the window shows them to a participant who
// decides in the middle of each.
struct Offered {
  // Filled from the callback of the run that decides in the middle, one entry per decision year,
  // in the order the run asks.
  int year = 0;
  pilot::Range fossil, defor;
};

void checkRanges(const std::string &v, const ExperimentSetup &x, const std::vector<Offered> &all,
                 std::vector<Warning> &out) {
  std::vector<int> zero;
  // A year counts only when both ranges top out at 0; a year in which either choice can be
  // positive is not listed.
  for (const Offered &o : all)
    if (o.fossil.high == 0 && o.defor.high == 0)
      zero.push_back(o.year);
  if (zero.empty())
    return;
  const std::string counted = "the allowed ranges are 0 to 0 in " + std::to_string(zero.size()) +
                              " of the " + std::to_string(all.size()) +
                              " years a participant decides (years " + yearList(zero) +
                              "), so those decisions can only be 0";
  // Zero starting emissions, or a RetentionFactor of 0, is named as the cause instead of the
  // delay, and the delay warning is then not given.
  if (x.InitialFossilEmissions * x.RetentionFactor == 0 &&
      x.InitialLandUseEmissions * x.RetentionFactor == 0) {
    out.push_back({v, at(v, "tblSetup", "InitialFossilEmissions",
                         number(x.InitialFossilEmissions) + " and InitialLandUseEmissions = " +
                             number(x.InitialLandUseEmissions)) +
                          counted +
                          ": the ranges lie around the emissions of the year before the run; "
                          "give them the emissions the participant starts from."});
    return;
  }
  // Names the longest delay among the scenario's segments, rounded and at least 1, stopping at
  // whichever of InflowSegmentCount and the stored values is shorter: delays 1.4 and 3.6 over two
  // segments name 4.
  double longest = 1;
  for (int seg = 0; seg < x.InflowSegmentCount && size_t(seg) < x.inflowDelayValue.size(); ++seg)
    longest = std::max(longest, std::round(x.inflowDelayValue[size_t(seg)]));
  out.push_back(
      {v, at(v, "tblDelayScenarios", "inflowDelayValue",
             number(longest) + " (DelayScenario " + std::to_string(x.DelayScenario) + ")") +
              counted +
              ": until a decision has reached the stock the ranges have no emission to "
              "lie around, and a decision of 0 that reaches it keeps them at 0. Give "
              "the scenario a delay of 1 year where participants are to choose their "
              "emissions, or tell them in the instructions that they must enter 0."});
}

void checkPay(const std::string &v, const ExperimentSetup &x,
              const std::vector<pilot::Outcome> &spread,
              const std::optional<pilot::Outcome> &seeking, std::vector<Warning> &out) {
  // Warns only when the spread is non-empty and every participant earns exactly BaseMoney; one run
  // with more pay, or no finished run, leaves the warning out.
  if (spread.empty() || !std::all_of(spread.begin(), spread.end(), [&](const pilot::Outcome &o) {
        return o.earnings == x.BaseMoney;
      }))
    return;
  std::string text = at(v, "tblSetup", "BaseMoney", number(x.BaseMoney)) + "all " +
                     std::to_string(spread.size()) +
                     " simulated participants deciding at random within the ranges (seed " +
                     std::to_string(SpreadSeed) + ") earn only the base pay";
  // The goal-seeking run chooses the wording. More than the base pay means pay can be earned, but
  // only rarely. A failed goal-seeking run is worded like one that earns only the base pay.
  if (seeking && seeking->earnings > x.BaseMoney)
    text += "; one who steers to the goal earns " + number(seeking->earnings) +
            " dollars, so only a rare participant is paid for what they decide";
  else
    text += ", and so does one who steers to the goal: nothing a participant decides changes "
            "the pay";
  text += ". Look at the goal band (GoalLinePoisition, LowerBoundFromGoal, UpperBoundFromGoal), "
          "BonusAmount and the ranges (`ventora-admin simulate --participants 100 " +
          v + "`).";
  out.push_back({v, text});
}

} // namespace

support::Result<std::vector<std::string>>
VersionsToCheck(store::Database &db, const std::vector<std::string> &versions) {
  // Named versions are returned as given, in their own order and not checked against tblSetup;
  // only an empty list reads the table, ordered by Version.
  if (!versions.empty())
    return versions;
  VENTORA_TRY_ASSIGN(auto rs, db.OpenRecordset(store::Source::query(
                                                   "select Version from tblSetup order by Version"),
                                               store::RecordsetType::Snapshot));
  std::vector<std::string> names;
  for (; !rs.Eof(); rs.MoveNext()) {
    // A field that cannot be read ends the whole listing with its error instead of skipping that
    // row.
    VENTORA_TRY_ASSIGN(const store::Value version, rs.Field("Version"));
    names.push_back(version.asText());
  }
  return names;
}

std::vector<Warning> CheckDesign(store::Database &db, const std::vector<std::string> &versions) {
  auto listed = VersionsToCheck(db, versions);
  if (!listed)
    return {}; // the check of the configuration has said so
  const std::vector<std::string> &names = listed.value();
  // Only versions the program plays: the problems of the others are listed already.
  std::vector<std::pair<std::string, ExperimentSetup>> sound;
  bool problems = false;
  for (const std::string &v : names) {
    // A version with any configuration problem is not played, and a problem in any version also
    // stops the scratch copy from being made for all of them.
    const bool fine = CheckVersionConfiguration(db, v).empty();
    problems = problems || !fine;
    if (fine)
      if (auto setup = readVersion(db, v))
        sound.push_back({v, *setup});
  }
  std::vector<Warning> out;
  if (sound.empty())
    return out;

  // The runs take a few seconds: they wait until the configuration has no problem, since the
  // researcher runs check again once it is mended anyway.
  const std::string password = GeneratePassword();
  // Starts as a success holding a null pointer. When there are problems no scratch is made, and
  // the loop below still runs checkBand and checkPictures but skips the played checks.
  support::Result<std::unique_ptr<pilot::Scratch>> scratch{std::unique_ptr<pilot::Scratch>()};
  if (!problems)
    scratch = pilot::Scratch::Make(db, password);
  // Only a failed Make lands here; the null pointer left when there are problems counts as success
  // and adds no warning.
  if (!scratch)
    out.push_back({"", "the versions could not be played to look at their ranges and pay (" +
                           scratch.error().message + ")."});
  Progress progress("Playing the versions");
  // Each sound version is played once in the middle, SpreadParticipants times at random and once
  // toward the goal: 3 versions make 3 × (8 + 2) = 30 updates.
  const long long plays = (long long)sound.size() * (SpreadParticipants + 2);
  long long played = 0;
  for (const auto &[v, x] : sound) {
    checkBand(v, x, out);
    checkPictures(v, x, out);
    if (!scratch || !scratch.value())
      continue;
    std::vector<Offered> offered;
    // The callback records each year's offered ranges before deciding as the middle policy does,
    // so checkRanges sees what a participant would be shown.
    const pilot::Policy inTheMiddle = pilot::Middle();
    auto middle = pilot::Play((*scratch)->path(), password, v, "check-middle",
                              [&](int year, const pilot::Range &f, const pilot::Range &d) {
                                offered.push_back({year, f, d});
                                return inTheMiddle(year, f, d);
                              });
    progress.update(++played, plays);
    // A middle run that fails skips the ranges, spread and pay checks for this version, and its
    // remaining progress steps are never counted.
    if (!middle) {
      out.push_back({v, "Version \"" + v +
                            "\": a run that decides in the middle of the ranges "
                            "does not come to its end: " +
                            middle.error().message});
      continue;
    }
    checkRanges(v, x, offered, out);
    std::vector<pilot::Outcome> spread;
    for (int i = 0; i < SpreadParticipants; ++i) {
      auto run =
          pilot::Play((*scratch)->path(), password, v, "check-random-" + std::to_string(i + 1),
                      pilot::RandomWithin(SpreadSeed, std::uint64_t(i)));
      progress.update(++played, plays);
      // Random runs that fail are left out of the spread, so the pay warning rests on those that
      // finished.
      if (run)
        spread.push_back(std::move(run.value()));
    }
    std::optional<pilot::Outcome> seeking;
    if (auto run = pilot::Play((*scratch)->path(), password, v, "check-goal", pilot::GoalSeeking()))
      seeking = std::move(run.value());
    progress.update(++played, plays);
    checkPay(v, x, spread, seeking, out);
  }
  progress.done();
  return out;
}

} // namespace admin
