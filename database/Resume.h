// Resuming an interrupted run from the participant's newest event rows, and preparing the run
// state once the login has closed.
#pragma once

#include <cstdint>
#include <string>

// The newest trial recorded for Subject and Version in `table` (0 without rows, or for a name
// that is empty or not a plain table name, or when a column of the row cannot be read); takes
// over the run's state from that row.
std::int16_t GetLastTrial(const std::string &table);

// A new participant's run starts at year 0 with the first event number and no activity flag,
// whatever an earlier login of this program run took over (CheckNewUser calls it).
void StartFreshRun();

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
