// The participant register, resuming an interrupted run from its event rows, and the
// experimenters' credentials check.
#include "database/Participants.h"
#include "database/Resume.h"
#include "database/PasswordCheck.h"

#include "database/Credentials.h"
#include "engine/ExperimentSetup.h"
#include "engine/SimulationState.h"
#include "tests/support/TestDatabase.h"
#include "database/modDatabase.h"
#include "database/Visit.h"
#include "platform/headless/HeadlessUi.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using testing_support::TestDatabase;
using Column = std::pair<std::string, store::Value>;

// Each test starts from ResetProgram and a fresh TestDatabase. The helpers write rows straight
// into the file with db.exec, and login only sets the globals that CheckNewUser, the lookups and
// RecordDemographics read. So a test seeds rows first, then logs in, then calls the function under
// test.
struct ParticipantsTest : ::testing::Test {
  headless::HeadlessUi ui;
  TestDatabase db;

  void SetUp() override { testing_support::ResetProgram(); }

  // The strings become bound values, so apostrophes such as O'Neil need no escaping.
  void registerAs(const std::string &subject, const std::string &version) {
    db.exec("INSERT INTO datSubject (Subject, Version) VALUES (?, ?)", {subject, version});
  }
  // An event row of a participant with the given columns (the others keep their defaults).
  void event(const std::string &subject, const std::string &version, std::vector<Column> columns) {
    // Column names are spliced into the statement text and values are bound. For example
    // {{"EventID",7},{"Trial",3}} gives "Subject, Version, EventID, Trial" with "?, ?, ?, ?" and
    // four values.
    std::string names = "Subject, Version", marks = "?, ?";
    std::vector<store::Value> values{subject, version};
    for (auto &[name, value] : columns) {
      names += ", " + name;
      marks += ", ?";
      values.push_back(value);
    }
    db.exec("INSERT INTO datExperimentTrials (" + names + ") VALUES (" + marks + ")", values);
  }
  // One event per trial 1..last, numbered 10 + trial, with emissions that tell the trials apart.
  void playedTrials(int last, int inflowDelay, int outflowDelay) {
    // For t = 6 the row has EventID 16 and UserInFlow 6, UserInFlowDefor 0.6 and UserOutFlow 0.06.
    // So a restored entry at index k shows which trial it came from. Every emission is non-zero
    // for t >= 1.
    for (int t = 1; t <= last; ++t)
      event("p1", "A",
            {{"EventID", 10 + t},
             {"Trial", t},
             {"UserInFlow", double(t)},
             {"UserInFlowDefor", t / 10.0},
             {"UserOutFlow", t / 100.0},
             {"UserInflowTP", inflowDelay},
             {"UserOutflowTP", outflowDelay}});
  }
  void login(const std::string &subject, const std::string &version) {
    Subject() = subject;
    Version() = version;
  }
  // Start of the login: the pipelines sized for the version's years.
  void sizePipelines(int maxTrial) {
    ::Setup().MaxTrial = maxTrial;
    // Two slots beyond MaxTrial, so 50 gives 52 entries; the indices these tests read stay in
    // range.
    State().BackOrder.assign(size_t(maxTrial) + 2, 0.0);
    State().ForwardDischarge.assign(size_t(maxTrial) + 2, 0.0);
  }
};

// Matching ignores letter case but not a trailing space or a prefix. The version must match as
// well: "o'neil" with "C" is new although "o'neil" with "C'D" is registered.
TEST_F(ParticipantsTest, LoginIsFoundWithoutLetterCaseAndOnlyForItsVersion) {
  registerAs("ALICE", "A");
  registerAs("bob", "B");
  registerAs("O'Neil", "C'D");
  struct Case {
    const char *subject, *version;
    bool isNew;
  } cases[] = {
      {"alice", "A", false}, {"ALICE", "A", false}, {"Alice", "B", true},     {"bob", "B", false},
      {"bo", "B", true},     {"bob ", "B", true},   {"o'neil", "C'D", false}, {"o'neil", "C", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.subject) + " / " + c.version);
    login(c.subject, c.version);
    // The flag is preset to the opposite of the expected result, so the check proves CheckNewUser
    // writes it.
    Visit().IsNewSubject = !c.isNew;
    EXPECT_EQ(CheckNewUser(), c.isNew);
    EXPECT_EQ(Visit().IsNewSubject, c.isNew);
  }
}

TEST_F(ParticipantsTest, RegisteredLoginWithoutEventsReturnsAtTrialZero) {
  registerAs("p1", "A");
  login("p1", "A");
  // A leftover trial of 9 shows that a registered login with no events is reset to 0, not kept.
  State().Trial = 9; // left by an earlier Start
  EXPECT_FALSE(CheckNewUser());
  EXPECT_EQ(State().Trial, 0);
}

// An event table whose newest row cannot be read (a column is missing) counts the participant
// as new, without the retry dialog, and leaves nothing of the unreadable run in the state.
TEST_F(ParticipantsTest, AnUnreadableNewestEventMakesTheParticipantNew) {
  registerAs("p1", "A");
  event("p1", "A", {{"EventID", 7}, {"Trial", 3}, {"IsUserInFlow", 1}});
  // The rebuilt table keeps only these columns, so reading the newest row's other columns fails.
  // The test expects no dialog and a state left at its reset values.
  db.exec("ALTER TABLE datExperimentTrials RENAME TO kept; CREATE TABLE datExperimentTrials AS "
          "SELECT ID, Subject, Version, eventType, EventID, Trial, IsUserInFlow FROM kept");
  login("p1", "A");
  EXPECT_EQ(ui.run([] { EXPECT_TRUE(CheckNewUser()); }), -1);
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_TRUE(Visit().IsNewSubject);
  EXPECT_EQ(State().Trial, 0);
  EXPECT_EQ(State().EventID, 0);
  EXPECT_FALSE(State().IsUserInFlow);
}

TEST_F(ParticipantsTest, NewestEventRowIsTakenOver) {
  registerAs("p1", "A");
  sizePipelines(50);
  // Two rows for p1/A: EventID 6 is the newest, so only its values are expected. The EventID 99
  // and 98 rows are higher but belong to another version or participant. The login "P1"/"a"
  // differs in case only.
  event("p1", "A", {{"EventID", 4}, {"Trial", 2}, {"TotBonus", 1.0}});
  event("p1", "A",
        {{"EventID", 6},
         {"Trial", 3},
         {"CurrentBonus", 2.5},
         {"TotBonus", 7.25},
         {"BonusAmount", 0.3},
         {"BackOrder", 4.5},
         {"TotalBackOrder", 9.0},
         {"ForwardDischarge", 1.5},
         {"TotalForwardDischarge", 3.0},
         {"AmountInTank", 812.5},
         {"UserInflowTP", 3},
         {"UserOutflowTP", 2},
         {"IsUserInFlow", 1},
         {"IsEnvOutFlow", 1},
         {"graphicalMode", 1},
         {"IsTimeDriven", 1},
         {"TimeBetweenEnvTries", 6000.0},
         {"deltaTmeBetweenEnvUsr", 2500.0}});
  event("p1", "B", {{"EventID", 99}, {"Trial", 40}}); // another version
  event("p2", "A", {{"EventID", 98}, {"Trial", 41}}); // another participant
  login("P1", "a");
  EXPECT_FALSE(CheckNewUser());

  const SimulationState &st = State();
  const ExperimentSetup &s = ::Setup();
  EXPECT_EQ(st.Trial, 3);
  EXPECT_EQ(st.EventID, 6); // the resumed run's next event is 7
  EXPECT_DOUBLE_EQ(st.CurrentBonus, 2.5);
  EXPECT_DOUBLE_EQ(st.TotBonus, 7.25);
  EXPECT_DOUBLE_EQ(s.BonusAmount, 0.3);
  EXPECT_DOUBLE_EQ(st.BackOrder[1], 4.5); // at the trial before the lookup + 1
  EXPECT_DOUBLE_EQ(st.TotalBackOrder, 9.0);
  EXPECT_DOUBLE_EQ(st.ForwardDischarge[1], 1.5);
  EXPECT_DOUBLE_EQ(st.TotalForwardDischarge, 3.0);
  EXPECT_DOUBLE_EQ(st.AmountInTank, 812.5);
  EXPECT_EQ(st.UserInflowTP, 3);
  EXPECT_EQ(st.UserOutflowTP, 2);
  EXPECT_TRUE(st.IsUserInFlow);
  // Flags the newest row leaves at their defaults come back false. This shows every flag is taken
  // from the row and none is kept from before.
  EXPECT_FALSE(st.IsUserOutFlow);
  EXPECT_FALSE(st.IsEnvInFlow);
  EXPECT_TRUE(st.IsEnvOutFlow);
  EXPECT_TRUE(s.graphicalMode);
  EXPECT_TRUE(s.IsTimeDriven);
  EXPECT_FALSE(s.IsBonusOnTimeGap);
  EXPECT_DOUBLE_EQ(s.TimeBetweenEnvTries, 6000.0);
  EXPECT_DOUBLE_EQ(s.deltaTmeBetweenEnvUsr, 2500.0);

  // An empty name, or one with anything beyond a plain table name, yields 0 rather than a query.
  EXPECT_EQ(GetLastTrial(""), 0);
  EXPECT_EQ(GetLastTrial("datExperimentTrials --"), 0); // only plain table names
}

TEST_F(ParticipantsTest, NewRunSeedsTheInitialPipelinesOverTheFirstDelay) {
  // The initial amount is split evenly over entries 1 to delay-1: 9 over delay 3 puts 4.5 in
  // entries 1 and 2, and delay 4 puts 3 in entries 1 to 3. Delays 1 and 0 put all of it in entry
  // 1. ForwardDischarge gets a third of the amount, spread the same way.
  struct Case {
    int delay;
    double initial;
    std::vector<double> pipeline; // entries 0..4
  } cases[] = {
      {3, 9, {0, 4.5, 4.5, 0, 0}}, {4, 9, {0, 3, 3, 3, 0}}, {1, 9, {0, 9, 0, 0, 0}},
      {0, 9, {0, 9, 0, 0, 0}},     {2, 0, {0, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.delay);
    testing_support::ResetProgram();
    sizePipelines(10);
    ::Setup().InitialBackOrder = c.initial;
    ::Setup().InitialForwardDischarge = c.initial / 3;
    State().UserInflowTP = std::int16_t(c.delay);
    State().UserOutflowTP = std::int16_t(c.delay);
    State().TotBonus = 5;
    // Leftovers from before: a new run must zero TotBonus and replace UserInFlow with 12 zeros
    // (MaxTrial 10 + 2). PipeEnvOut is expected to be 3 whatever the delay.
    State().UserInFlow.assign(3, 1.0);
    RestoreLastDecisions();
    std::vector<double> in(State().BackOrder.begin(), State().BackOrder.begin() + 5);
    EXPECT_EQ(in, c.pipeline);
    EXPECT_DOUBLE_EQ(State().ForwardDischarge[1], c.pipeline[1] / 3);
    EXPECT_DOUBLE_EQ(State().TotalBackOrder, c.initial);
    EXPECT_DOUBLE_EQ(State().TotalForwardDischarge, c.initial / 3);
    EXPECT_DOUBLE_EQ(State().TotBonus, 0);
    EXPECT_EQ(State().UserInFlow, std::vector<double>(12, 0.0));
    EXPECT_EQ(State().UserOutFlow.size(), 12u);
    EXPECT_EQ(State().PipeEnvOut, 3);
  }
}

// The indices found non-zero after a resume, one list per pipeline.
struct Restored {
  std::vector<int> inflowTrials;  // trials whose emissions are restored
  std::vector<int> outflowTrials; // trials whose outflow is restored
};

// What RestoreLastDecisions filled in: the trials with a non-zero entry.
Restored restoredTrials() {
  // Scans both vectors over UserInFlow's length, so UserOutFlow must be at least as long. Index 0
  // is never listed, because playedTrials writes nothing there.
  Restored r;
  const SimulationState &st = State();
  for (size_t k = 0; k < st.UserInFlow.size(); ++k) {
    if (st.UserInFlow[k] != 0)
      r.inflowTrials.push_back(int(k));
    if (st.UserOutFlow[k] != 0)
      r.outflowTrials.push_back(int(k));
  }
  return r;
}

// The restored trials are the last "delay" trials up to the current one: trial 7 with inflow delay
// 3 gives 5, 6, 7, and outflow delay 1 gives 7 only. When the delay reaches back before trial 1,
// every played trial is restored.
TEST_F(ParticipantsTest, ResumeRestoresTheDecisionsStillInAPipeline) {
  struct Case {
    int trial, inflowDelay, outflowDelay;
    std::vector<int> inflows, outflows;
  } cases[] = {
      {7, 3, 1, {5, 6, 7}, {7}},
      {2, 3, 1, {1, 2}, {1, 2}}, // still inside the inflow delay: every trial so far
      {4, 1, 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {5, 2, 2, {4, 5}, {4, 5}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.trial);
    testing_support::ResetProgram();
    db.exec("DELETE FROM datExperimentTrials");
    playedTrials(c.trial, c.inflowDelay, c.outflowDelay);
    registerAs("p1", "A");
    login("p1", "A");
    sizePipelines(50);
    ::Setup().RetentionFactor = 0.5;
    // CheckNewUser loads Trial and the delays from the newest row, which RestoreLastDecisions then
    // works from, so this order is required.
    ASSERT_FALSE(CheckNewUser());
    ASSERT_EQ(State().Trial, c.trial);
    RestoreLastDecisions();
    Restored r = restoredTrials();
    EXPECT_EQ(r.inflowTrials, c.inflows);
    EXPECT_EQ(r.outflowTrials, c.outflows);
    for (int k : c.inflows) {
      SCOPED_TRACE(k);
      EXPECT_DOUBLE_EQ(State().UserInFlow[size_t(k)], k);
      EXPECT_DOUBLE_EQ(State().UserInFlowDefor[size_t(k)], k / 10.0);
      // Retained as the live submission retains it.
      EXPECT_DOUBLE_EQ(State().UserInFlowTotal[size_t(k)], 0.5 * (k + k / 10.0));
    }
    for (int k : c.outflows)
      EXPECT_DOUBLE_EQ(State().UserOutFlow[size_t(k)], k / 100.0);
  }
}

TEST_F(ParticipantsTest, ResumeInsideTheFirstDelayKeepsTheRestOfTheInitialPipeline) {
  // First delay 4 with 9 in the pipeline: a fresh run delivers 3 in each of years 1 to 3.
  ::Setup().InitialBackOrder = 9;
  ::Setup().InitialForwardDischarge = 0;
  ::Setup().inflowDelayValue = {4, 0};
  ::Setup().outflowDelayValue = {1, 0};
  // Trials 1 and 2 get EventIDs 11 and 12. The row added next, EventID 20, is the newest and
  // carries the pipeline state. Its BackOrder of 3 is the year-3 share of the initial 9 split over
  // delay 4.
  playedTrials(2, 4, 1);
  event("p1", "A",
        {{"EventID", 20},
         {"Trial", 2},
         {"BackOrder", 3.0},
         {"TotalBackOrder", 5.0},
         {"UserInFlow", 2.0},
         {"UserInflowTP", 4},
         {"UserOutflowTP", 1}});
  registerAs("p1", "A");
  login("p1", "A");
  sizePipelines(50);
  ASSERT_FALSE(CheckNewUser());
  RestoreLastDecisions();
  const SimulationState &st = State();
  // The unread year-3 share is kept, and nothing lies beyond it. ForwardDischarge stays 0 because
  // its initial amount is 0.
  EXPECT_DOUBLE_EQ(st.BackOrder[3], 3); // still to be delivered in year 3
  EXPECT_DOUBLE_EQ(st.BackOrder[4], 0);
  EXPECT_DOUBLE_EQ(st.TotalBackOrder, 5);
  EXPECT_DOUBLE_EQ(st.ForwardDischarge[3], 0);
}

// The newest row of a trial is the one with the highest EventID, not the last inserted. EventID 4
// is written after 5, yet 5's values are expected.
TEST_F(ParticipantsTest, TrialLookupsTakeTheNewestEventOfThatTrial) {
  event("O'Hara", "v'1", {{"EventID", 3}, {"Trial", 3}, {"UserInFlow", 1.0}});
  event("O'Hara", "v'1",
        {{"EventID", 5},
         {"Trial", 3},
         {"UserInFlow", 2.0},
         {"UserInFlowDefor", 0.7},
         {"UserOutFlow", 0.2}});
  event("O'Hara", "v'1", {{"EventID", 4}, {"Trial", 3}, {"UserInFlow", 9.0}});
  login("O'Hara", "v'1");
  EXPECT_DOUBLE_EQ(TrialUserInFlow(EventTable, 3), 2.0);
  EXPECT_DOUBLE_EQ(TrialUserInFlowDefor(EventTable, 3), 0.7);
  EXPECT_DOUBLE_EQ(TrialUserOutFlow(EventTable, 3), 0.2);
  // A trial with no event, and an empty table name, both yield 0.
  EXPECT_DOUBLE_EQ(TrialUserInFlow(EventTable, 4), 0);
  EXPECT_DOUBLE_EQ(TrialUserInFlow("", 3), 0);
}

TEST_F(ParticipantsTest, DemographicsAreRegisteredWithTheDateTimeAndSeat) {
  login("p1", "B");
  SetSeatName("lab-pc-07");
  ui.clock().advanceTo(65000); // 10:01:05 of the virtual day
  RecordDemographics({"B", "continuous", "Physics", "Male", 23, "Masters", "Other", "Chile",
                      "Independent", "Book"});
  auto rows =
      db.rows("SELECT Subject, Version, Condition, Major, Gender, Age, Date, Time, "
              "Education, Race, Country, PoliticalParty, SourceOfNews, Seat FROM datSubject");
  ASSERT_EQ(rows.size(), 1u);
  // Age comes back as the text "23". Date and Time come from the virtual clock, and Seat from
  // SetSeatName.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"p1", "B", "continuous", "Physics", "Male", "23",
                                               "2026-12-13", "10:01:05", "Masters", "Other",
                                               "Chile", "Independent", "Book", "lab-pc-07"}));

  // A register made before seats were recorded takes the row without one.
  db.exec("ALTER TABLE datSubject RENAME TO datSubjectWithSeat");
  // The copy drops only the Seat column. RecordDemographics must still insert p2's row and show no
  // message.
  db.exec("CREATE TABLE datSubject AS SELECT ID, Subject, Version, Condition, Major, Gender, Age, "
          "Date, Time, Education, Race, Country, PoliticalParty, SourceOfNews "
          "FROM datSubjectWithSeat");
  ReleaseDatabase(); // the server's connection knows the table's columns
  login("p2", "B");
  RecordDemographics({"B", "continuous", "Physics", "Male", 23, "Masters", "Other", "Chile",
                      "Independent", "Book"});
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_EQ(db.rows("SELECT Subject FROM datSubject WHERE Subject = 'p2'").size(), 1u);
}

// 'lab' stores a hash and 'plain' stores the password itself. The cases show that the user name
// ignores letter case while the password must match exactly, trailing space included. An empty
// password, an unknown user or a cleartext entry never match.
TEST_F(ParticipantsTest, PasswordMatchesOnlyTheStoredHashOfAKnownUser) {
  db.exec("INSERT INTO tblPasswords (username, Password) VALUES ('lab', ?)",
          {HashPassword("Owl 42")});
  db.exec("INSERT INTO tblPasswords (username, Password) VALUES ('plain', 'Owl 42')");
  struct Case {
    const char *user, *password;
    bool matches;
  } cases[] = {
      {"lab", "Owl 42", true},   {"LAB", "Owl 42", true},    {"lab", "owl 42", false},
      {"lab", "Owl 42 ", false}, {"lab", "", false},         {"nobody", "Owl 42", false},
      {"nobody", "", false},     {"plain", "Owl 42", false}, // a password kept in clear is never
                                                             // accepted
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.password);
    // Preset to the opposite of the expected result, so each case proves CheckPassword sets the
    // flag itself.
    Visit().PasswordMatches = !c.matches;
    CheckPassword(c.user, c.password);
    EXPECT_EQ(Visit().PasswordMatches, c.matches);
  }
}

} // namespace
