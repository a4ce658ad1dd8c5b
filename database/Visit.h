// The values of one participant's visit, shared by the visit flow and the records.
#pragma once

#include <string>

struct VisitValues {
  std::string Subject;          // the trimmed login
  std::string Version;          // the chosen version, as typed or chosen (not trimmed)
  std::string Condition;        // "continuous" or "discrete", set by the details form
  bool IsNewSubject = false;    // the login is not registered for the version
  bool IsQuitAtLogin = false;   // the visit was abandoned at the login form
  bool IsRunComplete = false;   // the returning participant had played every year
  bool IsEarlyExit = false;     // an early exit was confirmed or authorised
  bool IsAuthenticated = false; // the last authentication succeeded
  bool PasswordMatches = false; // the last credentials check matched
  bool HasParticipant = false;  // the login let a participant in (registered or resumed)
  bool IsReturning = false;     // the last lookup found the login registered for the version
  bool EndedByFailure = false;  // the program ends through a failure (exits non-zero)
};

// The one visit of the program run.
VisitValues &Visit();
inline std::string &Subject() {
  return Visit().Subject;
}
inline std::string &Version() {
  return Visit().Version;
}
