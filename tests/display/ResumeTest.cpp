// Runs whose program dies after a year and is started again, compared with runs that never stop.
#include "database/Configuration.h"
#include "engine/ExperimentSetup.h"
#include "database/Participants.h"
#include "database/Resume.h"
#include "engine/SimulationState.h"
#include "display/Simulator.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/UnattendedSimulator.h"
#include "database/Visit.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using forms::Control;
using testing_support::TestDatabase;

namespace {

struct Decision {
  const char *fossil; // typed into txtUsrInflowVal
  const char *defor;  // typed into txtUsrInflowValDefor
};
const Decision Zero{"0", "0"};

// Decision-driven runs: the decision typed while the window waits at the end of year `key`
// (for year key + 1). Time-driven runs: the decision submitted in year `key` once its
// environment phase is over.
using Decisions = std::map<int, Decision>;

// A decision typed at the end of every year from year 0 on.
Decisions Yearly(const std::vector<Decision> &list) {
  Decisions out;
  for (size_t y = 0; y < list.size(); ++y)
    out.emplace(int(y), list[y]);
  return out;
}

// What the program had done of the next year when it died.
enum class Dying {
  Waiting,          // it waited for the participant's decision
  AfterResubmission // it had re-submitted the decision automatically (summary row written)
};
// The allowed ranges of the resumed load against those the uninterrupted run showed then.
enum class Ranges { AsBefore, Recentred };

struct Case {
  const char *name;
  const char *version; // sample version played
  std::string tweaks;  // SET clause applied to the version's tblSetup row
  std::string sql;     // further SQL run on both databases before the run
  Decisions typed;     // the participant's decisions
  int interruptAfter;  // the program dies once this year has ended
  Dying dying;         // how far the dead program had got into the next year
  Ranges ranges;       // the ranges shown right after the resumed load
};

void PrintTo(const Case &k, std::ostream *out) {
  *out << k.name;
}

// Timers short and few years, so that a case plays in moments of virtual time.
const std::string Fast = "EnvironmentDelay = 1, userDelay = 5, envDelay = 5, UsrMv = 5, EnvMv = 5, "
                         "TimeBetweenEnvTries = 200";

const Decision D{"7", "1.3"};
// Delay 3 after a filled pipeline: the ranges are 0 to 0 at the end of every year whose
// arriving decision is 0, so only every third decision can be positive.
const std::vector<Decision> EveryThird = {D, Zero, Zero, D, Zero, Zero,
                                          D, Zero, Zero, D, Zero, Zero};
// The same while the delay lengthens from 3 to 5 in year 10 or 11.
const std::vector<Decision> AcrossTheSwitch = {D,    Zero, Zero, D,    Zero, Zero, D,
                                               Zero, Zero, D,    Zero, D,    Zero, Zero};
// RetentionFactor 0.5: every positive decision is half the one before, the centre of its range.
const std::vector<Decision> Halving = {
    {"3.44", "0.65"}, Zero, Zero, {"1.72", "0.325"}, Zero, Zero, {"0.86", "0.1625"}, Zero, Zero};

// The years advance on the decisions of the participant, except where noted.
const Case cases[] = {
    {"AfterTheFirstDelay", "Delay3", "TimePeriodForEnvMvt = 1, MaxTrial = 12", "",
     Yearly(EveryThird), 6, Dying::Waiting, Ranges::AsBefore},
    {"InsideTheFirstDelay", "Delay3", "TimePeriodForEnvMvt = 1, MaxTrial = 12", "",
     Yearly(EveryThird), 1, Dying::Waiting, Ranges::AsBefore},
    {"BeforeTheDelaySwitch", "DelaySwitch", "MaxTrial = 14", "", Yearly(AcrossTheSwitch), 9,
     Dying::Waiting, Ranges::AsBefore},
    {"AfterTheDelaySwitch", "DelaySwitch", "MaxTrial = 14", "", Yearly(AcrossTheSwitch), 10,
     Dying::Waiting, Ranges::AsBefore},
    // With the switch in year 10 the decision delivered a second time across the interruption
    // (year 6's, in year 10) is always 0; one year later it is year 7's, which is positive.
    {"BeforeALaterDelaySwitch", "DelaySwitch", "MaxTrial = 14",
     "UPDATE tblDelayScenarios SET inflowDelayLength = 11, outflowDelayLength = 11 "
     "WHERE DelayScenario = 3 AND inflowDelayValue = 3",
     Yearly(AcrossTheSwitch), 10, Dying::Waiting, Ranges::AsBefore},
    // Decisions every five years: the window waits at the end of year 5, while at the end of
    // year 7 it has re-submitted year 7's decision for year 8 before the program dies. The
    // resumed run replays that re-submission without writing its rows again and goes on by
    // itself, year by year on its timers, to the next decision year, as the uninterrupted run
    // did.
    {"AtTheEndOfAFiveYearBlock",
     "A",
     "TimePeriodForEnvMvt = 5, MaxTrial = 12",
     "",
     {{0, D}, {5, {"8", "1.5"}}, {10, {"9", "2"}}},
     5,
     Dying::Waiting,
     Ranges::AsBefore},
    {"InsideAFiveYearBlock",
     "A",
     "TimePeriodForEnvMvt = 5, MaxTrial = 12",
     "",
     {{0, D}, {5, {"8", "1.5"}}, {10, {"9", "2"}}},
     7,
     Dying::AfterResubmission,
     Ranges::AsBefore},
    // Years on a timer. Year 2's decision has reached the stock, so the following years are
    // the environment's alone until the next submission, also after the resume. The resumed
    // ranges are centred on year 3's decision (they would be 0 to 0 had year 3 none); the
    // uninterrupted run keeps those of its load throughout.
    {"TimeDriven",
     "TimeDriven",
     "MaxTrial = 8",
     "",
     {{2, D}, {3, {"8", "1.5"}}, {5, D}},
     3,
     Dying::Waiting,
     Ranges::Recentred},
    {"RetentionHalfInsideTheFirstDelay", "Delay3",
     "TimePeriodForEnvMvt = 1, MaxTrial = 9, RetentionFactor = 0.5", "", Yearly(Halving), 2,
     Dying::Waiting, Ranges::AsBefore},
    {"RetentionHalfAfterTheFirstDelay", "Delay3",
     "TimePeriodForEnvMvt = 1, MaxTrial = 9, RetentionFactor = 0.5", "", Yearly(Halving), 4,
     Dying::Waiting, Ranges::AsBefore},
};

// What the window shows of the run's progress.
const char *const ProgressCaptions[] = {
    "lblCurrTimePeriod", "lblAmountStatusVal", "lblCurrBonusVal",   "lblAccuBonusVal",
    "lblBackOrderVal",   "lblForwardOrderVal", "lblInFlowStatusVal"};
const char *const RangeBoxes[] = {"txtEmmFossFromVal", "txtEmmFossToVal",    "txtEmmDeforFromVal",
                                  "txtEmmDeforToVal",  "txtEmmTotalFromVal", "txtEmmTotalToVal"};

struct EventRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows; // every value as its exact shortest text
};

// The event rows in EventID order with every column but the row key and the wall-clock date
// and time, which differ between any two runs.
EventRows ReadEvents(TestDatabase &db) {
  EventRows out;
  std::string list;
  for (const std::string &column : db.columns("datExperimentTrials")) {
    if (column == "ID" || column == "Date" || column == "Time")
      continue;
    out.columns.push_back(column);
    list += (list.empty() ? "" : ", ") + column;
  }
  out.rows = db.rows("SELECT " + list + " FROM datExperimentTrials ORDER BY EventID");
  return out;
}

class ResumeFixture : public testing::Test {
protected:
  TestDatabase uninterrupted;               // the run that is never interrupted
  TestDatabase interrupted;                 // the run whose program dies and is started again
  std::unique_ptr<headless::HeadlessUi> ui; // the window system of the current program run
  int endings = 0;                          // EndExperiment calls of the current program run

  // Both databases get the case's configuration and the registered participant p1.
  void Prepare(const Case &k) {
    for (TestDatabase *db : {&uninterrupted, &interrupted}) {
      db->exec("UPDATE tblSetup SET " + Fast + (k.tweaks.empty() ? "" : ", " + k.tweaks) +
                   " WHERE Version = ?",
               {store::Value(k.version)});
      if (!k.sql.empty())
        db->exec(k.sql);
      db->exec("INSERT INTO datSubject (Subject, Version) VALUES ('p1', ?)",
               {store::Value(k.version)});
    }
  }

  // A new program run of p1 on `db`, as Main runs it after a returning participant's login, up
  // to the window's load. Nothing of an earlier program run is left in memory, as after a
  // process has died.
  void StartProgram(TestDatabase &db, const char *version) {
    ui.reset();
    testing_support::ResetProgram();
    ui = std::make_unique<headless::HeadlessUi>();
    ConfigureDatabase(db.path(), testing_support::Password);
    endings = 0;
    testing_support::PlayUnattended(endings);
    Subject() = "p1";
    Version() = version;
    LoadVersionConfiguration();
    SizePipelines();
    ASSERT_FALSE(CheckNewUser());
    PrepareRunState();
    ui->run([] { ShowSimulatorWindow(); }, 0);
  }

  Control &c(const char *name) {
    Control *found = SimulatorWindow().find(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }

  bool Waiting() { return c("cmdNextTrial").enabled && !c("Timer1").timerEnabled(); }

  // Year `y` has ended: its last row is written and nothing of the next year has started.
  bool YearEnded(int y) {
    if (State().Trial != y)
      return false;
    for (const char *t : {"tmrUserDelay", "tmrUserMv", "tmrEnvDelay", "tmrEnvMv"})
      if (c(t).timerEnabled())
        return false;
    if (::Setup().IsTimeDriven)
      return c("Timer2").timerEnabled() && !c("Timer1").timerEnabled();
    // A decision year waits; any other has re-submitted its decision for the next year.
    return Waiting() || c("Timer1").timerEnabled();
  }

  void Decide(const Decision &d) {
    forms::editText(c("txtUsrInflowVal"), "");
    forms::editText(c("txtUsrInflowValDefor"), "");
    forms::typeText(c("txtUsrInflowVal"), d.fossil);
    forms::typeText(c("txtUsrInflowValDefor"), d.defor);
    EXPECT_TRUE(forms::click(c("cmdNextTrial"))) << "the decision button takes no click";
  }

  // Scripts the participant of a program run whose window opened at the end of year `from`:
  // the case's decisions from there on and, when `stop` is set, `atStop` once that year has
  // ended.
  void Script(const Case &k, int from, std::optional<int> stop, std::function<void()> atStop) {
    const bool timeDriven = ::Setup().IsTimeDriven;
    for (int y = from; y <= ::Setup().MaxTrial; ++y) {
      if (!timeDriven && stop == y)
        ui->when([this, y] { return YearEnded(y); }, atStop, "end of year " + std::to_string(y));
      auto typed = k.typed.find(y);
      if (timeDriven) {
        if (y > from && typed != k.typed.end())
          ui->when([this, y] { return YearEnded(y); }, [this, d = typed->second] { Decide(d); },
                   "submission");
      } else if (y < ::Setup().MaxTrial) {
        std::optional<Decision> d;
        if (typed != k.typed.end())
          d = typed->second;
        if (d)
          ui->when([this, y] { return Waiting() && State().Trial == y; },
                   [this, d = *d] { Decide(d); }, "decision for year " + std::to_string(y + 1));
      }
      if (timeDriven && stop == y)
        ui->when([this, y] { return YearEnded(y); }, atStop, "end of year " + std::to_string(y));
    }
  }

  std::map<std::string, std::string> Shown(bool withRanges) {
    std::map<std::string, std::string> out;
    for (const char *name : ProgressCaptions)
      out[name] = c(name).caption;
    if (withRanges)
      for (const char *name : RangeBoxes)
        out[name] = c(name).text();
    return out;
  }

  // The uninterrupted run to its end; returns what its window showed once year `k` had ended.
  std::map<std::string, std::string> PlayUninterrupted(const Case &k, int year, bool withRanges) {
    std::map<std::string, std::string> shown;
    StartProgram(uninterrupted, k.version);
    Script(k, 0, year, [&] { shown = Shown(withRanges); });
    ui->runFor(1e9);
    EXPECT_EQ(endings, 1);
    EXPECT_TRUE(ui->scriptDone());
    return shown;
  }

  // The interrupted run up to the death of its program after year `year`.
  void PlayUntilTheProgramDies(const Case &k, int year) {
    StartProgram(interrupted, k.version);
    Script(k, 0, year, [] { forms::EndProgram(0); });
    ui->runFor(1e9);
    EXPECT_EQ(endings, 0);
    ASSERT_TRUE(ui->ended());
  }

  double Number(TestDatabase &db, const std::string &sql) { return db.scalar(sql).asDouble(); }
};

class ResumeTest : public ResumeFixture, public testing::WithParamInterface<Case> {};

TEST_P(ResumeTest, ResumedRunWritesTheRowsOfTheUninterruptedOne) {
  const Case &k = GetParam();
  Prepare(k);
  const bool sameRanges = k.ranges == Ranges::AsBefore;
  auto before = PlayUninterrupted(k, k.interruptAfter, sameRanges);
  ASSERT_FALSE(before.empty());
  PlayUntilTheProgramDies(k, k.interruptAfter);

  StartProgram(interrupted, k.version);
  if (k.dying == Dying::Waiting) {
    ASSERT_EQ(State().Trial, k.interruptAfter);
    EXPECT_EQ(Shown(sameRanges), before);
  } else {
    // The replay ends at the re-submission the dead program had written: the next year starts
    // on its own timer, as it would have, not at once.
    ASSERT_EQ(State().Trial, k.interruptAfter);
    EXPECT_TRUE(c("Timer1").timerEnabled());
  }
  Script(k, k.interruptAfter, std::nullopt, {});
  ui->runFor(1e9);
  EXPECT_EQ(endings, 1);
  EXPECT_TRUE(ui->scriptDone());

  // Compared exactly. The one value the resume rebuilds by arithmetic is the stock, held times
  // the tank's scale: it is always held as such a product, and its recorded quotient times the
  // scale gives that product back.
  EventRows expected = ReadEvents(uninterrupted);
  EventRows actual = ReadEvents(interrupted);
  ASSERT_EQ(actual.columns, expected.columns);
  EXPECT_EQ(actual.rows.size(), expected.rows.size());
  int differing = 0;
  for (size_t r = 0; r < std::min(actual.rows.size(), expected.rows.size()); ++r) {
    if (actual.rows[r] == expected.rows[r])
      continue;
    if (++differing > 3)
      continue;
    std::string where = "row " + std::to_string(r + 1);
    std::string diff;
    for (size_t i = 0; i < expected.columns.size(); ++i) {
      const std::string &column = expected.columns[i];
      if (column == "Trial" || column == "eventType")
        where += " " + column + " " + expected.rows[r][i];
      if (actual.rows[r][i] != expected.rows[r][i])
        diff += "\n  " + column + ": " + actual.rows[r][i] + " instead of " + expected.rows[r][i];
    }
    ADD_FAILURE() << where << diff;
  }
  EXPECT_EQ(differing, 0) << "rows that differ";

  // One summary row per year, also where the program died after an automatic re-submission
  // had written the next year's row.
  const std::string nextYear =
      "SELECT COUNT(*) FROM datTrialSummary WHERE Trial = " + std::to_string(k.interruptAfter + 1);
  EXPECT_EQ(Number(uninterrupted, nextYear), 1);
  EXPECT_EQ(Number(interrupted, nextYear), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResumeTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST_F(ResumeFixture, ResumedDisplayWithRetentionShowsTheRangesOfTheRunningProgram) {
  // Year 1's decision (3.44 and 0.65, retained 2.045) reaches the stock in year 3. At the end
  // of year 3 the running program centres the next ranges on the retained emissions (1.72 and
  // 0.325); the resumed run, replayed, shows the same and takes the same next decision.
  const Case k{"Retention",
               "Delay3",
               "TimePeriodForEnvMvt = 1, MaxTrial = 9, RetentionFactor = 0.5",
               "",
               Yearly(Halving),
               3,
               Dying::Waiting,
               Ranges::AsBefore};
  Prepare(k);
  auto before = PlayUninterrupted(k, 3, /*withRanges=*/true);
  EXPECT_EQ(before["lblInFlowStatusVal"], "02.045");
  EXPECT_EQ(before["txtEmmFossToVal"], "02.098");
  PlayUntilTheProgramDies(k, 3);

  StartProgram(interrupted, k.version);
  EXPECT_EQ(Shown(/*withRanges=*/true), before);
  ui->then([this] { Decide({"1.72", "0.325"}); });
  ui->runFor(1000);
  EXPECT_TRUE(ui->messages().empty());
  EXPECT_EQ(State().Trial, 4);
}

} // namespace
