// The participant register, resuming an interrupted run from its newest event rows, and the
// experimenters' credentials check.
#pragma once

#include <cstdint>
#include <string>

// The event table every resume lookup reads.
inline constexpr const char *EventTable = "datExperimentTrials";

// One participant's answers on the details form, as they are registered in datSubject.
struct Demographics {
  std::string Version;        // text of the login form's version box
  std::string Condition;      // "continuous" or "discrete"
  std::string Major;          // field of study, as chosen or typed
  std::string Gender;         // "Male" or "Female"
  double Age = 0;             // years, the numeric value of the typed age
  std::string Education;      // highest level of education
  std::string Race;           // race or ethnicity
  std::string Country;        // country of origin
  std::string PoliticalParty; // closest US political party
  std::string SourceOfNews;   // main source of news on climate change
};

// Looks Subject up among the participants registered for Version, ignoring letter case. A
// returning participant gets Trial and the state of their newest event row (GetLastTrial).
// Sets IsNewSubject; returns true for a new participant, and also when the register cannot be
// read.
bool CheckNewUser();

// The newest trial recorded for Subject and Version in `table` (0 without rows, or for a name
// that is empty or not a plain table name, or when a column of the row cannot be read); takes
// over the run's state from that row.
std::int16_t GetLastTrial(const std::string &table);

// A new participant's run starts at year 0 with the first event number and no activity flag,
// whatever an earlier login of this program run took over (CheckNewUser calls it).
void StartFreshRun();

// Appends the participant's row to datSubject with the current date and time of day.
void RecordDemographics(const Demographics &answers);

// Prepares the pipelines and the per-year decision arrays: seeded from the configuration for a
// new run (Trial 0), restored from the event rows of the decisions still in a pipeline for a
// resumed one.
void RestoreLastDecisions();

// Sizes the two initial pipelines to 0..MaxTrial+1 and clears them (every Start of the login).
void SizePipelines();
// What Main does once the login has closed: the label lists in tank mode, the environment
// arrays, and the decision pipelines prepared for a new run or restored for a resumed one.
// A resumed run is prepared as a new one, to be replayed on its recorded decisions once the
// window is open (TakeReplayPending). Without `allowReplay` the run goes on from the state the
// login took over from its newest rows (where a replay could not repeat the rows).
void PrepareRunState(bool allowReplay = true);
// True once after PrepareRunState prepared a replay.
bool TakeReplayPending();
// Whether the newest year of the participant's run was played to its end (its cost recorded
// and its summary row completed; the last year of a time-driven run once its environment has
// moved); a program stopped inside the year leaves it unfinished. A run whose questionnaire
// answers are recorded is finished.
bool LastYearFinished();

// The participant's emissions recorded for one trial (its newest event row); 0 when there is
// no such row or the table name is empty or not a plain table name.
double TrialUserInFlow(const std::string &table, std::int16_t trial);
double TrialUserInFlowDefor(const std::string &table, std::int16_t trial);
double TrialUserOutFlow(const std::string &table, std::int16_t trial);

// Sets PasswordMatches: true exactly when tblPasswords holds `username` and `password` is the
// one its stored hash was made from. An unknown user never matches.
void CheckPassword(const std::string &username, const std::string &password);
