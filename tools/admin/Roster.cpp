// The participants of a database as their rows show them.
#include "tools/admin/Roster.h"

#include "tools/admin/Admin.h"

#include "tools/admin/Progress.h"

#include "engine/Numbers.h"

#include <algorithm>
#include <map>

namespace admin {
namespace {

using store::Source;
using store::Value;

// Runs a query with its `?` parameters bound in order, as a snapshot; a failed query comes back as
// the error of the Result for VENTORA_TRY_ASSIGN to pass up.
support::Result<store::Recordset> open(store::Database &db, const std::string &sql,
                                       std::vector<Value> params = {}) {
  return db.OpenRecordset(Source::query(sql, std::move(params)), store::RecordsetType::Snapshot);
}

// A column that cannot be read gives a default-constructed Value instead of an error, so a table
// without that column still reads.
Value field(const store::Recordset &rs, const std::string &column) {
  auto v = rs.Field(column);
  return v ? v.value() : Value();
}

// Joins Date and Time with a space; when Time is empty only Date is returned, so no trailing space
// is left.
std::string dateTime(const store::Recordset &rs) {
  std::string date = field(rs, "Date").asText(), time = field(rs, "Time").asText();
  return time.empty() ? date : date + " " + time;
}

// The settings of one version's tblSetup row, copied into every participant playing that version.
struct VersionSetup {
  int maxTrial = 0;
  double baseMoney = 0;
  VersionTiming timing;
};

// Each byte goes through unsigned char before std::tolower, since a negative char there is
// undefined behaviour.
std::string lowered(std::string text) {
  for (auto &c : text)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A null column becomes an empty string, so callers test only for emptiness.
std::string text(const store::Recordset &rs, const std::string &column) {
  Value v = field(rs, column);
  return v.isNull() ? std::string() : v.asText();
}

} // namespace

// Compares in lower case, so a version stored with any capitals still counts.
bool IsDemonstrationVersion(const std::string &version) {
  // As programs/CMakeLists.txt builds them: quillmere plays 50Years1_2, quillmerex 50Years2_2.
  const std::string v = lowered(version);
  return v == "50years1_2" || v == "50years2_2";
}

// Reads tblSetup into a map once, then lists each login and version pair, then runs four queries
// per pair. The first failing query ends the whole read with its error. `progress` is called
// before each row with the count done so far, so it reaches total minus one, never total.
support::Result<std::vector<Participant>>
ReadParticipants(store::Database &db, const ParticipantFilter &filter,
                 const std::function<void(size_t, size_t)> &progress) {
  std::map<std::string, VersionSetup> setups; // keys in lower case: versions compare so
  {
    VENTORA_TRY_ASSIGN(auto rs, open(db, "select * from tblSetup"));
    for (; !rs.Eof(); rs.MoveNext()) {
      VersionSetup v;
      v.maxTrial = RoundToInt32(field(rs, "MaxTrial").asDouble());
      v.baseMoney = field(rs, "BaseMoney").asDouble();
      v.timing.timeDriven = field(rs, "IsTimeDriven").asDouble() != 0;
      v.timing.decisionPeriod = RoundToInt32(field(rs, "TimePeriodForEnvMvt").asDouble());
      // A negative time between tries is held at 0.
      v.timing.yearMs = std::max(0.0, field(rs, "TimeBetweenEnvTries").asDouble());
      // A timer set to 0 or less fires at once (after a millisecond).
      for (const char *timer : {"userDelay", "UsrMv", "envDelay", "EnvMv"})
        v.timing.stepsMs += std::max(1.0, field(rs, timer).asDouble());
      setups[lowered(field(rs, "Version").asText())] = v;
    }
  }
  // Only the version and the session of the filter choose logins here; its other fields are not
  // applied.
  ParticipantFilter chosen;
  chosen.version = filter.version;
  chosen.session = filter.session;
  std::vector<Value> params;
  const std::string condition = ParticipantCondition(chosen, params);
  // The condition stands twice in the union, so its parameters are bound twice, in the same order.
  std::vector<Value> both = params;
  both.insert(both.end(), params.begin(), params.end());
  VENTORA_TRY_ASSIGN(auto logins,
                     open(db,
                          "select Subject, Version from datSubject where " + condition +
                              " union select Subject, Version from "
                              "datExperimentTrials where " +
                              condition + " order by Version, Subject",
                          both));

  std::vector<Participant> out;
  // The row count is taken once, before the loop, as the progress total.
  const size_t total = size_t(logins.RecordCount());
  for (; !logins.Eof(); logins.MoveNext()) {
    if (progress)
      progress(out.size(), total);
    Participant p;
    p.login = field(logins, "Subject").asText();
    p.version = field(logins, "Version").asText();
    const std::vector<Value> key = {Value(p.login), Value(p.version)};
    // A version with no tblSetup row leaves maxTrial, baseMoney and timing at their defaults.
    if (auto it = setups.find(lowered(p.version)); it != setups.end()) {
      p.maxTrial = it->second.maxTrial;
      p.baseMoney = it->second.baseMoney;
      p.timing = it->second.timing;
    }

    // Every column: a register made before seats were recorded has no Seat.
    VENTORA_TRY_ASSIGN(auto subject, open(db,
                                          "select * from datSubject where Subject = ? and "
                                          "Version = ? order by ID limit 1",
                                          key));
    if (!subject.Eof()) {
      p.registered = true;
      p.condition = text(subject, "Condition");
      p.registeredAt = dateTime(subject);
      p.seat = text(subject, "Seat");
    }
    VENTORA_TRY_ASSIGN(auto assigned,
                       open(db,
                            "select Assignment, Seat, Session, Date from datAssignments where "
                            "Subject = ? and Version = ? order by ID limit 1",
                            key));
    if (!assigned.Eof()) {
      p.assignment = text(assigned, "Assignment");
      // The assignment's Seat replaces the register's only when it is not empty.
      if (!text(assigned, "Seat").empty())
        p.seat = text(assigned, "Seat");
      p.session = text(assigned, "Session");
      p.startedOn = text(assigned, "Date");
    }
    // The newest event, as the program finds it when the participant logs in again.
    VENTORA_TRY_ASSIGN(auto event,
                       open(db,
                            "select eventType, Trial, TotBonus, BaseMoney, Date, Time from "
                            "datExperimentTrials where Subject = ? and Version = ? order by "
                            "EventID desc limit 1",
                            key));
    if (!event.Eof()) {
      p.played = true;
      p.trial = RoundToInt16(field(event, "Trial").asDouble());
      p.totBonus = field(event, "TotBonus").asDouble();
      // The newest event's BaseMoney replaces the one from the version's setup.
      p.baseMoney = field(event, "BaseMoney").asDouble();
      p.lastEventAt = dateTime(event);
      p.lastEventType = text(event, "eventType");
    }
    // With no assignment date, the first ten characters of the register time are used, or else
    // those of the last event. With neither, the field stays empty.
    if (p.startedOn.empty())
      p.startedOn = (p.registered ? p.registeredAt : p.lastEventAt).substr(0, 10);
    // The demonstration logs itself in and shows no details form: it plays without a register
    // row, in a version of its own.
    p.demonstration = IsDemonstrationVersion(p.version) || (p.played && !p.registered);
    VENTORA_TRY_ASSIGN(auto answers,
                       open(db,
                            "select count(*) as n from datQuestionnaire where Subject = ? and "
                            "Version = ?",
                            key));
    // count(*) always returns one row, so no Eof check is needed.
    p.answers = int(field(answers, "n").asInteger());
    out.push_back(std::move(p));
  }
  return out;
}

// The known labels are the union of tblSessions labels and the sessions named in assignments. A
// label not among them gives a usage error that lists each known label in quotes.
support::Status RequireSession(store::Database &db, const std::string &label,
                               const std::string &where) {
  VENTORA_TRY_ASSIGN(auto rs, open(db, "select Label from tblSessions where Label is not null "
                                       "union select Session from datAssignments where Session "
                                       "is not null order by 1"));
  std::vector<std::string> known;
  for (; !rs.Eof(); rs.MoveNext()) {
    auto columns = rs.Columns();
    // The union's single column is read by the name the recordset reports for it, rather than by a
    // fixed name.
    Value v = columns.empty() ? Value() : field(rs, columns[0]);
    if (!v.isNull() && !v.asText().empty())
      known.push_back(v.asText());
  }
  if (std::find(known.begin(), known.end(), label) != known.end())
    return support::success();
  std::string list;
  for (size_t i = 0; i < known.size(); ++i)
    list += (i ? ", " : "") + std::string("\"") + known[i] + "\"";
  return support::Error::usage("there is no session \"" + label + "\" in " + where +
                               (known.empty()
                                    ? std::string("; no session has been recorded there yet")
                                    : "; the sessions there are " + list));
}

// The session is checked only when the filter names one, so a mistyped label fails before any
// report is read.
support::Result<store::Database> OpenForReport(const std::string &path, Context &context,
                                               const std::string &command,
                                               const ParticipantFilter &filter) {
  VENTORA_TRY_ASSIGN(auto db, OpenUpgradedSnapshot(path, context, command));
  if (!filter.session.empty())
    VENTORA_TRY(RequireSession(db, filter.session, path));
  return db;
}

support::Result<std::vector<Participant>>
ReadParticipantsShowingProgress(store::Database &db, const ParticipantFilter &filter) {
  // The progress line shows only on a terminal and only after a second; `done` clears it before
  // the caller prints.
  Progress progress("Reading the participants");
  auto participants =
      ReadParticipants(db, filter, [&](size_t done, size_t total) { progress.step(done, total); });
  progress.done();
  return participants;
}

} // namespace admin
