// The run's records: one event row per step of a year, one summary row per year completed
// after the year's cost, and one timing row per submission.
#pragma once

#include "engine/TimedSubmission.h"

#include <cstdint>
#include <string>
#include <vector>

// What the simulator window's decision area shows when a summary row is appended: the entry
// boxes decide whether a flow column takes the array entry or 0, and the range boxes give the
// allowed ranges recorded with the decision.
struct DecisionBoxTexts {
  std::string txtUsrInflowValDefor; // deforestation entry
  std::string txtTotEmmVal;         // total of the two entries
  std::string txtUsrInflowVal;      // fossil entry
  std::string txtUsrOutflowVal;     // outflow entry (hidden)
  std::string txtEmmFossFromVal;    // fossil range, lower limit as shown
  std::string txtEmmFossToVal;      // fossil range, upper limit as shown
  std::string txtEmmDeforFromVal;   // deforestation range, lower limit as shown
  std::string txtEmmDeforToVal;     // deforestation range, upper limit as shown
};

// Appends one row to datExperimentTrials: a snapshot of the run's state under `eventType`.
// The caller has already increased EventID.
void RecordEvent(const std::string &eventType);
// Appends the summary row of year Trial + 1 to datTrialSummary, then sets startTime and
// endTime to the zero time.
void RecordTrialSummary(const DecisionBoxTexts &boxes);
// Completes the summary row of the current year with the stock, the cost and the pipelines.
void RecordAmount();
// Appends a timing row to datUserTimesSummary.
void RecordUserTimes();

// Rows a resumed run replays: the rows of the participant's run already in the tables are
// written again by the replay, which must not duplicate them. After SkipRecordedRows the
// writers skip the event rows up to the newest EventID recorded, and as many summary and
// timing appends as the tables hold; completing a summary row is repeated (it writes the same
// values again). ClearRecordedRows ends the skipping.
void SkipRecordedRows();
void ClearRecordedRows();
// Starts the skipping again from the first recorded row (a replay begun anew).
void RewindRecordedRows();
// Whether the replay has passed every recorded row: the program goes on from there.
bool RecordedRowsPassed();
// Whether the replay has appended a row since it began (past the recorded ones): from then on
// it cannot start again.
bool ReplayAppendedRows();
// The EventID at which a replayed row first came out differently from the recorded one (0:
// none so far). A row passed is compared on its event type, year, stock and absorption.
std::int64_t ReplayDivergedAt();
// The submissions of the participant's time-driven run, in order, as the event rows record
// them.
std::vector<TimedSubmission> RecordedSubmissions();

// The decision recorded for year `trial` (fossil and deforestation emissions as submitted):
// from the year's "Submit Clicked" row, else from its summary row, which the submission wrote
// first. False when neither is recorded.
bool RecordedDecision(int trial, double &fossil, double &deforestation);
