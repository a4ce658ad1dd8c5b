// Which version a participant plays: fixed by the seat, drawn from a set so that the versions
// fill evenly, or chosen on the login form; and the one row of datAssignments that records it
// with the seat and the lab session, for every new participant.
#pragma once

#include "platform/store/Store.h"
#include "platform/support/Result.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct Settings;

// How a seat gives its participants their version.
struct VersionRule {
  enum class Kind {
    Chosen, // picked from the login form's list
    Fixed,  // the settings' Version
    Drawn,  // one of the settings' Versions, the least played first
  };
  Kind kind = Kind::Chosen;
  // Fixed: the one version; Drawn: the set in the settings' order; Chosen: the version picked.
  std::vector<std::string> versions;

  bool assigns() const { return kind != Kind::Chosen; }
  // The Assignment column: "chosen", "fixed" or "drawn from A, B".
  std::string describe() const;
};

// The rule of the settings' Version and Versions. A Versions list with an empty entry or a
// version named twice (letter case aside) is a configuration error naming `settingsPath`.
support::Result<VersionRule> ReadVersionRule(const Settings &settings,
                                             const std::string &settingsPath);

// Whether every version the rule names is one of `configured` (tblSetup's, letter case aside);
// otherwise a configuration error naming the missing ones and the setting. On success the
// rule's versions take tblSetup's spelling, so every row carries one spelling.
support::Status MatchConfiguredVersions(VersionRule &rule,
                                        const std::vector<std::string> &configured);

struct AssignmentRequest {
  std::string subject;
  VersionRule rule;
  std::string seat;
  // The seat's own Session setting; empty: the lab's open session (tblSessions), if any.
  std::string session;
  std::string date, time; // the Date and Time columns, as the seat's clock gives them
};

struct Assignment {
  std::string version;
  std::string how;       // the Assignment column of the participant's row
  bool recorded = false; // a new row was written now
  std::string session;   // of the new row; empty when none was open
};

// Picks one of `count` versions that are equally least played; the default is a fresh random
// source, never the run's seeded numbers.
using TiePick = std::function<std::size_t(std::size_t count)>;

// Gives request.subject its version and records it, all at once across seats: on a file inside
// one write transaction, on a server by ventora_assign under a lock. A login with a row already
// keeps that version (for Chosen: a row of the chosen version); under Fixed or Drawn, one
// registered in datSubject before rows were written keeps a version of the rule. Otherwise the
// rule decides and a row is written.
// `onServer`: db is a server's (store::IsServer of its location).
support::Result<Assignment> AssignVersion(store::Database &db, bool onServer,
                                          const AssignmentRequest &request,
                                          const TiePick &pick = {});

// The rows of tblSessions still open: one when the sessions are kept as `session start` keeps
// them, newest last.
inline constexpr const char *OpenSessionsQuery =
    "select * from tblSessions where Closed is null or Closed = '' order by ID";

// The label of the lab's open session (the newest row of tblSessions not Closed); empty: none.
support::Result<std::string> OpenSessionLabel(store::Database &db);
