// The participants of a database as their rows show them.
#include "tools/admin/Roster.h"

#include "tools/admin/Progress.h"

#include "engine/Numbers.h"

#include <map>

namespace admin {
namespace {

using store::Source;
using store::Value;

support::Result<store::Recordset> open(store::Database &db, const std::string &sql,
                                       std::vector<Value> params = {}) {
  return db.OpenRecordset(Source::query(sql, std::move(params)), store::RecordsetType::Snapshot);
}

Value field(const store::Recordset &rs, const std::string &column) {
  auto v = rs.Field(column);
  return v ? v.value() : Value();
}

std::string dateTime(const store::Recordset &rs) {
  std::string date = field(rs, "Date").asText(), time = field(rs, "Time").asText();
  return time.empty() ? date : date + " " + time;
}

struct VersionSetup {
  int maxTrial = 0;
  double baseMoney = 0;
};

} // namespace

support::Result<std::vector<Participant>>
ReadParticipants(store::Database &db, const std::string &version,
                 const std::function<void(size_t, size_t)> &progress) {
  std::map<std::string, VersionSetup> setups; // keys in lower case: versions compare so
  {
    VENTORA_TRY_ASSIGN(auto rs, open(db, "select Version, MaxTrial, BaseMoney from tblSetup"));
    for (; !rs.Eof(); rs.MoveNext()) {
      std::string name = field(rs, "Version").asText();
      for (auto &c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
      setups[name] = {RoundToInt32(field(rs, "MaxTrial").asDouble()),
                      field(rs, "BaseMoney").asDouble()};
    }
  }
  const std::string filter = version.empty() ? "" : " where Version = ?";
  std::vector<Value> params;
  if (!version.empty())
    params.push_back(Value(version));
  VENTORA_TRY_ASSIGN(
      auto logins,
      open(db,
           "select Subject, Version from datSubject" + filter +
               " union select Subject, Version from datExperimentTrials" + filter +
               " order by Version, Subject",
           version.empty() ? std::vector<Value>{} : std::vector<Value>{params[0], params[0]}));

  std::vector<Participant> out;
  const size_t total = size_t(logins.RecordCount());
  for (; !logins.Eof(); logins.MoveNext()) {
    if (progress)
      progress(out.size(), total);
    Participant p;
    p.login = field(logins, "Subject").asText();
    p.version = field(logins, "Version").asText();
    const std::vector<Value> key = {Value(p.login), Value(p.version)};
    std::string lower = p.version;
    for (auto &c : lower)
      c = char(std::tolower(static_cast<unsigned char>(c)));
    if (auto it = setups.find(lower); it != setups.end()) {
      p.maxTrial = it->second.maxTrial;
      p.baseMoney = it->second.baseMoney;
    }

    VENTORA_TRY_ASSIGN(auto subject,
                       open(db,
                            "select Condition, Date, Time from datSubject where Subject = ? and "
                            "Version = ? order by ID limit 1",
                            key));
    if (!subject.Eof()) {
      p.registered = true;
      p.condition = field(subject, "Condition").asText();
      p.registeredAt = dateTime(subject);
    }
    // The newest event, as the program finds it when the participant logs in again.
    VENTORA_TRY_ASSIGN(
        auto event, open(db,
                         "select Trial, TotBonus, BaseMoney, Date, Time from datExperimentTrials "
                         "where Subject = ? and Version = ? order by EventID desc limit 1",
                         key));
    if (!event.Eof()) {
      p.played = true;
      p.trial = RoundToInt16(field(event, "Trial").asDouble());
      p.totBonus = field(event, "TotBonus").asDouble();
      p.baseMoney = field(event, "BaseMoney").asDouble();
      p.lastEventAt = dateTime(event);
    }
    VENTORA_TRY_ASSIGN(auto answers,
                       open(db,
                            "select count(*) as n from datQuestionnaire where Subject = ? and "
                            "Version = ?",
                            key));
    p.answers = int(field(answers, "n").asInteger());
    out.push_back(std::move(p));
  }
  return out;
}

support::Result<std::vector<Participant>>
ReadParticipantsShowingProgress(store::Database &db, const std::string &version) {
  Progress progress("Reading the participants");
  auto participants =
      ReadParticipants(db, version, [&](size_t done, size_t total) { progress.step(done, total); });
  progress.done();
  return participants;
}

} // namespace admin
