// The run's records: one event row per step of a year, one summary row per year completed
// after the year's cost, and one timing row per submission.
#pragma once

#include <string>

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

// The decision recorded for year `trial` (fossil and deforestation emissions as submitted):
// from the year's "Submit Clicked" row, else from its summary row, which the submission wrote
// first. False when neither is recorded.
bool RecordedDecision(int trial, double &fossil, double &deforestation);
