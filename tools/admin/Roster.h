// The participants of a database as their rows show them: what `status` and `payments` read.
#pragma once

#include "platform/store/Store.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace admin {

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

  // Played every year, by the program's own rule for a returning login.
  bool completed() const { return played && maxTrial && trial >= *maxTrial; }
  // The time of the newest row the participant left: an event, else the registration.
  const std::string &lastActivity() const { return played ? lastEventAt : registeredAt; }
};

// Every login of the register or of the event log, by version and login; only those of
// `version` when it is given (compared without letter case, as the program does).
// `progress` is told how many of how many logins have been read.
support::Result<std::vector<Participant>>
ReadParticipants(store::Database &db, const std::string &version = {},
                 const std::function<void(size_t done, size_t total)> &progress = {});
// The same, with its progress on the terminal when it takes more than a second.
support::Result<std::vector<Participant>>
ReadParticipantsShowingProgress(store::Database &db, const std::string &version);

} // namespace admin
