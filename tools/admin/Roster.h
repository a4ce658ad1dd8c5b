// The participants of a database as their rows show them: what `status` and `payments` read.
#pragma once

#include "platform/store/Store.h"
#include "results/Tidy.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace admin {

// How long the steps of a version's year wait, from its tblSetup row: what a healthy run may
// leave unwritten between two event rows.
struct VersionTiming {
  bool timeDriven = false; // IsTimeDriven: the years advance on a timer
  int decisionPeriod = 1;  // TimePeriodForEnvMvt: the participant decides in its multiples
  double yearMs = 0;       // TimeBetweenEnvTries: a time-driven year's pause after its cost
  double stepsMs = 0;      // userDelay + UsrMv + envDelay + EnvMv: the timers of a year's steps
};

struct Participant {
  std::string login; // as registered (or as the event rows spell it)
  std::string version;
  std::string condition;       // from the register; empty when the login never registered
  bool registered = false;     // has a datSubject row: the details form was completed
  std::string registeredAt;    // "YYYY-MM-DD HH:MM:SS" of the datSubject row
  bool played = false;         // has event rows
  int trial = 0;               // the newest event's year
  double totBonus = 0;         // the newest event's accumulated cost
  double baseMoney = 0;        // the newest event's base pay, else the version's
  std::string lastEventAt;     // "YYYY-MM-DD HH:MM:SS" of the newest event; empty without events
  int answers = 0;             // rows in datQuestionnaire
  std::optional<int> maxTrial; // the version's MaxTrial; none when the version is gone
  std::optional<VersionTiming> timing; // none when the version is gone
  std::string lastEventType;           // eventType of the newest event
  std::string assignment;     // how the version was given (datAssignments); empty for older runs
  std::string seat;           // the assignment's seat, else the register's
  std::string session;        // the lab session recorded with the assignment
  std::string startedOn;      // YYYY-MM-DD: the assignment's day, else the first row's
  bool demonstration = false; // a run of the demonstration programs

  // Played every year, by the program's own rule for a returning login.
  bool completed() const { return played && maxTrial && trial >= *maxTrial; }
  // The time of the newest row the participant left: an event, else the registration.
  const std::string &lastActivity() const { return played ? lastEventAt : registeredAt; }
};

// The versions the demonstration programs play (quillmere and quillmerex).
bool IsDemonstrationVersion(const std::string &version);

// Every login of the register or of the event log, by version and login; only those the
// filter's version and session select (its login and date are not read).
// `progress` is told how many of how many logins have been read.
support::Result<std::vector<Participant>>
ReadParticipants(store::Database &db, const ParticipantFilter &filter = {},
                 const std::function<void(size_t done, size_t total)> &progress = {});
// The same, with its progress on the terminal when it takes more than a second.
support::Result<std::vector<Participant>>
ReadParticipantsShowingProgress(store::Database &db, const ParticipantFilter &filter);

struct Context;

// The snapshot a report (`command`: status, payments, export) reads from `path`: an error with
// what to tell the researcher when it does not open, lacks the tables of this version, or the
// filter names a session the database never held.
support::Result<store::Database> OpenForReport(const std::string &path, Context &context,
                                               const std::string &command,
                                               const ParticipantFilter &filter);

// Succeeds when `label` names a session of tblSessions or one recorded with a participant;
// otherwise an error that lists the labels there are (`where` names the database).
support::Status RequireSession(store::Database &db, const std::string &label,
                               const std::string &where);

} // namespace admin
