// One row per participant and year, read back from the event log and the year summaries.
#include "Tidy.h"

#include <cmath>
#include <map>

namespace {

using store::Value;

std::optional<double> number(const Value &v) {
  if (v.isNull())
    return std::nullopt;
  return v.asDouble();
}

// Differences of recorded amounts carry the noise of binary arithmetic (8.180000000000064);
// nine decimals are far below anything the program records and shows.
double clean(double x) {
  double r = std::round(x * 1e9) / 1e9;
  return r == 0 ? 0 : r;
}

// Seconds since midnight of a time of day written HH:MM:SS; nothing for any other text.
std::optional<int> secondsOfDay(const Value &v) {
  if (!v.isText())
    return std::nullopt;
  const std::string &t = v.asText();
  if (t.size() != 8 || t[2] != ':' || t[5] != ':')
    return std::nullopt;
  int parts[3];
  for (int i = 0; i < 3; ++i) {
    char a = t[i * 3], b = t[i * 3 + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9')
      return std::nullopt;
    parts[i] = (a - '0') * 10 + (b - '0');
  }
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// From `from` to `to` on a clock that only knows the time of day: a wait over midnight counts
// on into the next day.
int secondsBetween(int from, int to) {
  int d = to - from;
  return d < 0 ? d + 86400 : d;
}

support::Result<store::Recordset> query(store::Database &db, const std::string &sql,
                                        std::vector<Value> params) {
  return db.OpenRecordset(store::Source::query(sql, std::move(params)),
                          store::RecordsetType::Snapshot);
}

Value field(const store::Recordset &rs, const char *column) {
  auto v = rs.Field(column);
  return v ? v.value() : Value();
}

struct Participant {
  std::string login, version;
};

// What the event rows of one participant tell about each year.
struct EventYear {
  double arriving = 0;
  double absorption = 0;
  std::optional<int> lastEventTime; // the time of day of the year's last row
};

support::Result<std::map<int, EventYear>> readEvents(store::Database &db, const Participant &p) {
  auto rs = query(db,
                  "SELECT Trial, eventType, AmountInTank, Time FROM datExperimentTrials "
                  "WHERE Subject = ? AND Version = ? ORDER BY EventID, ID",
                  {p.login, p.version});
  if (!rs)
    return rs.error();
  std::map<int, EventYear> years;
  std::optional<double> before;
  for (; !rs->Eof(); rs->MoveNext()) {
    const int trial = int(field(*rs, "Trial").asInteger());
    const std::optional<double> stock = number(field(*rs, "AmountInTank"));
    const std::string type = field(*rs, "eventType").asText();
    EventYear &y = years[trial];
    // Each row holds the stock after its event, so the change from the row before is what the
    // event did to the stock.
    if (before && stock) {
      if (type == "User Inflow")
        y.arriving += *stock - *before;
      else if (type == "Environment Effect")
        y.absorption += *before - *stock;
    }
    if (stock)
      before = stock;
    if (auto t = secondsOfDay(field(*rs, "Time")))
      y.lastEventTime = t;
  }
  return years;
}

support::Status readParticipant(store::Database &db, const Participant &p,
                                std::vector<YearRow> &out) {
  auto events = readEvents(db, p);
  if (!events)
    return events.error();
  auto rs = query(db,
                  "SELECT Trial, StartYear, UserInFlow, UserInFlowDefor, AmountInTank, "
                  "GoalAmount, LowerBoundFromGoal, UpperBoundFromGoal, TotBonus, startTime, "
                  "endTime FROM datTrialSummary WHERE Version = ? AND Subject = ? "
                  "ORDER BY Trial, ID",
                  {p.version, p.login});
  if (!rs)
    return rs.error();
  std::map<int, YearRow> years;
  std::map<int, std::pair<Value, Value>> times; // startTime and endTime of each year
  for (; !rs->Eof(); rs->MoveNext()) {
    const int trial = int(field(*rs, "Trial").asInteger());
    YearRow row; // a later row of the same year (a resumed run) replaces an earlier one
    row.login = p.login;
    row.version = p.version;
    row.year = trial;
    if (auto start = number(field(*rs, "StartYear")))
      row.calendarYear = int(*start) + trial;
    row.fossil = number(field(*rs, "UserInFlow"));
    row.deforestation = number(field(*rs, "UserInFlowDefor"));
    row.stock = number(field(*rs, "AmountInTank"));
    row.totalCost = number(field(*rs, "TotBonus"));
    const auto goal = number(field(*rs, "GoalAmount"));
    const auto lower = number(field(*rs, "LowerBoundFromGoal"));
    const auto upper = number(field(*rs, "UpperBoundFromGoal"));
    if (goal && lower)
      row.goalLower = clean(*goal - *lower);
    if (goal && upper)
      row.goalUpper = clean(*goal + *upper);
    times[trial] = {field(*rs, "startTime"), field(*rs, "endTime")};
    years[trial] = std::move(row);
  }
  // A year whose cost was never computed has no row of its own in the event log either.
  for (const auto &[trial, e] : events.value())
    if (trial >= 1 && !years.count(trial)) {
      YearRow row;
      row.login = p.login;
      row.version = p.version;
      row.year = trial;
      years[trial] = std::move(row);
    }

  std::optional<double> totalBefore = 0.0;
  for (auto &[trial, row] : years) {
    if (auto e = events->find(trial); e != events->end()) {
      row.arriving = clean(e->second.arriving);
      row.absorption = clean(e->second.absorption);
    }
    if (row.totalCost && totalBefore)
      row.cost = clean(*row.totalCost - *totalBefore);
    totalBefore = row.totalCost;

    // The window waits for the year's decision from the moment the year before ended (or the
    // window opened) until the submission that fixed it.
    const auto &[startText, endText] = times[trial];
    auto start = secondsOfDay(startText);
    auto end = secondsOfDay(endText);
    if (auto e = events->find(trial - 1); e != events->end() && e->second.lastEventTime) {
      const int yearEnded = *e->second.lastEventTime;
      if (!start || (end && secondsBetween(yearEnded, *end) < secondsBetween(*start, *end)))
        start = yearEnded;
    }
    if (start && end)
      row.decisionSeconds = secondsBetween(*start, *end);
    out.push_back(std::move(row));
  }
  return support::success();
}

} // namespace

bool IsIsoDate(const std::string &text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-')
    return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9')
      return false;
  const int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2)),
            day = std::stoi(text.substr(8, 2));
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1])
    return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

std::string ParticipantCondition(const ParticipantFilter &filter, std::vector<Value> &params) {
  std::string sql = "1";
  if (!filter.version.empty()) {
    sql += " AND Version = ?";
    params.emplace_back(filter.version);
  }
  if (!filter.login.empty()) {
    sql += " AND Subject = ?";
    params.emplace_back(filter.login);
  }
  if (!filter.since.empty()) {
    // Whole participants, so that a run resumed on a later day is never cut in two.
    sql += " AND (Subject, Version) IN (SELECT Subject, Version FROM datExperimentTrials "
           "WHERE Date >= ? UNION SELECT Subject, Version FROM datSubject WHERE Date >= ?)";
    params.emplace_back(filter.since);
    params.emplace_back(filter.since);
  }
  return sql;
}

support::Result<std::vector<YearRow>> ReadYearRows(store::Database &db,
                                                   const ParticipantFilter &filter) {
  std::vector<Value> params;
  const std::string condition = ParticipantCondition(filter, params);
  std::vector<Value> both = params;
  both.insert(both.end(), params.begin(), params.end());
  auto rs = query(db,
                  "SELECT Subject, Version FROM datExperimentTrials WHERE " + condition +
                      " UNION SELECT Subject, Version FROM datTrialSummary WHERE " + condition +
                      " ORDER BY Subject, Version",
                  both);
  if (!rs)
    return rs.error();
  std::vector<Participant> participants;
  for (; !rs->Eof(); rs->MoveNext())
    participants.push_back({field(*rs, "Subject").asText(), field(*rs, "Version").asText()});
  std::vector<YearRow> rows;
  for (const auto &p : participants)
    if (auto st = readParticipant(db, p, rows); !st)
      return st.error();
  return rows;
}
