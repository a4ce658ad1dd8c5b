// The record of a time-driven submission that the database hands to the replay.
#pragma once

#include <string>

// One submission of a time-driven run as its rows record it: the number of event rows written
// before its first row, and the decision typed.
struct TimedSubmission {
  long long before = 0;
  double fossil = 0;
  double defor = 0;
  bool phaseKnown = false; // rows of earlier program versions do not keep the phase
  std::string phase;       // the steps of the year under way at the click
};
