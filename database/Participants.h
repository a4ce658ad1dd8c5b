// The participant register: looking a login up for a version and registering a new one. Resuming
// a returning participant's run is Resume.h.
#pragma once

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

// Appends the participant's row to datSubject with the current date and time of day.
void RecordDemographics(const Demographics &answers);
