// One row per participant and year, read back from the event log and the year summaries.
#include "results/Tidy.h"

#include "platform/support/Utf8.h"

#include <cmath>
#include <limits>
#include <map>

namespace {

using store::Value;

// Recorded amounts and their differences carry the noise of binary arithmetic
// (8.180000000000064); nine decimals are far below anything the program computes with or shows.
double clean(double x) {
  double r = std::round(x * 1e9) / 1e9;
  return r == 0 ? 0 : r;
}

std::optional<double> number(const Value &v) {
  if (v.isNull())
    return std::nullopt;
  return clean(v.asDouble());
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

Value field(const store::Recordset &rs, const std::string &column) {
  auto v = rs.Field(column);
  return v ? std::move(v.value()) : Value();
}

// Rows read from a table at a time.
constexpr int RowsPerRead = 20000;
const std::string RowId = "ID";

// What the event rows of one participant tell about each year.
struct EventYear {
  double arriving = 0;
  double absorption = 0;
  std::optional<int> lastEventTime; // the time of day of the year's last row
};

struct SummaryYear {
  YearRow row;
  Value startTime, endTime;
};

struct ParticipantYears {
  std::string login, version; // as first written
  std::string seat, session;
  bool assignedSeat = false; // the assignment's seat, which a register row does not replace
  std::map<int, EventYear> events;
  std::map<int, SummaryYear> summaries;
  std::optional<double> stockBefore; // the stock of the participant's latest event row
};

} // namespace

struct YearRowBuilder::Impl {
  // The program finds a returning participant without regard to letter case, so one run's rows
  // may hold its login in different cases; keyed by the folded login and version.
  std::map<std::pair<std::string, std::string>, ParticipantYears> participants;

  ParticipantYears &of(const Value &login, const Value &version) {
    ParticipantYears &p = participants[{utf8::fold(login.asText()), utf8::fold(version.asText())}];
    if (p.login.empty() && p.version.empty()) {
      p.login = login.asText();
      p.version = version.asText();
    }
    return p;
  }
};

YearRowBuilder::YearRowBuilder() : impl_(std::make_unique<Impl>()) {}
YearRowBuilder::~YearRowBuilder() = default;

const std::vector<std::string> &YearEventColumns() {
  static const std::vector<std::string> columns = {"Subject",   "Version",      "Trial",
                                                   "eventType", "AmountInTank", "Time"};
  return columns;
}

const std::vector<std::string> &YearSummaryColumns() {
  static const std::vector<std::string> columns = {"Subject",
                                                   "Version",
                                                   "Trial",
                                                   "StartYear",
                                                   "UserInFlow",
                                                   "UserInFlowDefor",
                                                   "AmountInTank",
                                                   "GoalAmount",
                                                   "LowerBoundFromGoal",
                                                   "UpperBoundFromGoal",
                                                   "TotBonus",
                                                   "startTime",
                                                   "endTime",
                                                   "Date",
                                                   "UserInflowTP",
                                                   "UserOutflowTP"};
  return columns;
}

void YearRowBuilder::addEvent(const std::vector<const Value *> &v) {
  ParticipantYears &p = impl_->of(*v[0], *v[1]);
  const int trial = int(v[2]->asInteger());
  const std::optional<double> stock = number(*v[4]);
  EventYear &y = p.events[trial];
  // Each row holds the stock after its event, so the change from the row before is what the
  // event did to the stock.
  if (p.stockBefore && stock && v[3]->isText()) {
    const std::string &type = v[3]->asText();
    if (type == "User Inflow")
      y.arriving += *stock - *p.stockBefore;
    else if (type == "Environment Effect")
      y.absorption += *p.stockBefore - *stock;
  }
  if (stock)
    p.stockBefore = stock;
  if (auto t = secondsOfDay(*v[5]))
    y.lastEventTime = t;
}

void YearRowBuilder::addSummary(const std::vector<const Value *> &v) {
  ParticipantYears &p = impl_->of(*v[0], *v[1]);
  const int trial = int(v[2]->asInteger());
  SummaryYear y; // a later row of the same year (a resumed run) replaces an earlier one
  YearRow &row = y.row;
  row.login = p.login;
  row.version = p.version;
  row.year = trial;
  if (auto start = number(*v[3]))
    row.calendarYear = int(*start) + trial;
  row.fossil = number(*v[4]);
  row.deforestation = number(*v[5]);
  row.stock = number(*v[6]);
  const auto goal = number(*v[7]), lower = number(*v[8]), upper = number(*v[9]);
  if (goal && lower)
    row.goalLower = clean(*goal - *lower);
  if (goal && upper)
    row.goalUpper = clean(*goal + *upper);
  row.totalCost = number(*v[10]);
  y.startTime = *v[11];
  y.endTime = *v[12];
  row.date = v[13]->isNull() ? std::string() : v[13]->asText();
  if (!v[14]->isNull())
    row.inflowDelay = int(v[14]->asInteger());
  if (!v[15]->isNull())
    row.outflowDelay = int(v[15]->asInteger());
  p.summaries[trial] = std::move(y);
}

void YearRowBuilder::addAssignment(const std::vector<const Value *> &v) {
  ParticipantYears &p = impl_->of(*v[0], *v[1]);
  if (!v[2]->isNull() && !v[2]->asText().empty()) {
    p.seat = v[2]->asText();
    p.assignedSeat = true;
  }
  p.session = v[3]->isNull() ? std::string() : v[3]->asText();
}

void YearRowBuilder::addRegistration(const std::vector<const Value *> &v) {
  ParticipantYears &p = impl_->of(*v[0], *v[1]);
  if (!p.assignedSeat && p.seat.empty() && !v[2]->isNull())
    p.seat = v[2]->asText();
}

std::vector<YearRow> YearRowBuilder::rows() const {
  std::vector<YearRow> out;
  for (const auto &[key, p] : impl_->participants) {
    std::map<int, SummaryYear> years = p.summaries;
    if (years.empty() && p.events.empty())
      continue; // assigned or registered, but no year begun
    // A year whose decision was never summarised still shows in the event log.
    for (const auto &[trial, e] : p.events)
      if (trial >= 1 && !years.count(trial)) {
        SummaryYear y;
        y.row.login = p.login;
        y.row.version = p.version;
        y.row.year = trial;
        years[trial] = std::move(y);
      }
    std::optional<double> totalBefore = 0.0;
    for (auto &[trial, y] : years) {
      YearRow row = y.row;
      row.seat = p.seat;
      row.session = p.session;
      if (auto e = p.events.find(trial); e != p.events.end()) {
        row.arriving = clean(e->second.arriving);
        row.absorption = clean(e->second.absorption);
      }
      if (row.totalCost && totalBefore)
        row.cost = clean(*row.totalCost - *totalBefore);
      totalBefore = row.totalCost;

      // The window waits for the year's decision from the moment the year before ended (or
      // the window opened) until the submission that fixed it.
      auto start = secondsOfDay(y.startTime);
      auto end = secondsOfDay(y.endTime);
      if (auto e = p.events.find(trial - 1); e != p.events.end() && e->second.lastEventTime) {
        const int yearEnded = *e->second.lastEventTime;
        if (!start || (end && secondsBetween(yearEnded, *end) < secondsBetween(*start, *end)))
          start = yearEnded;
      }
      if (start && end)
        row.decisionSeconds = secondsBetween(*start, *end);
      out.push_back(std::move(row));
    }
  }
  return out;
}

support::Status ForEachRow(store::Database &db, const std::string &table,
                           const std::vector<std::string> &columns, const std::string &condition,
                           const std::vector<Value> &params,
                           const std::function<support::Status(const std::vector<Value> &)> &row,
                           const std::function<void(long long)> &progress) {
  // Names without quotes and the row number ID, so that the same text reads a file and a
  // server (which folds unquoted names to the lower case it created them in).
  std::string select = "SELECT ID";
  for (const auto &c : columns)
    select += ", " + c;
  select += " FROM " + table + " WHERE (" + condition + ") AND ID > ? ORDER BY ID LIMIT " +
            std::to_string(RowsPerRead);
  std::vector<Value> bound = params;
  bound.emplace_back();
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  long long passed = 0;
  std::vector<Value> values(columns.size());
  for (;;) {
    if (progress)
      progress(passed);
    bound.back() = Value(after);
    VENTORA_TRY_ASSIGN(auto rs, query(db, select, bound));
    int read = 0;
    for (; !rs.Eof(); rs.MoveNext(), ++read) {
      after = field(rs, RowId).asInteger();
      for (size_t i = 0; i < columns.size(); ++i)
        values[i] = field(rs, columns[i]);
      VENTORA_TRY(row(values));
    }
    passed += read;
    if (read < RowsPerRead)
      return support::success();
  }
}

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
  std::string sql = "1 = 1";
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
  if (!filter.session.empty()) {
    sql += " AND (Subject, Version) IN (SELECT Subject, Version FROM datAssignments WHERE "
           "Session = ?)";
    params.emplace_back(filter.session);
  }
  return sql;
}

support::Result<std::vector<YearRow>> ReadYearRows(store::Database &db,
                                                   const ParticipantFilter &filter) {
  std::vector<Value> params;
  const std::string condition = ParticipantCondition(filter, params);
  YearRowBuilder builder;
  auto refs = [](const std::vector<Value> &values) {
    std::vector<const Value *> out;
    for (const auto &v : values)
      out.push_back(&v);
    return out;
  };
  VENTORA_TRY(ForEachRow(db, "datExperimentTrials", YearEventColumns(), condition, params,
                         [&](const std::vector<Value> &row) {
                           builder.addEvent(refs(row));
                           return support::success();
                         }));
  VENTORA_TRY(ForEachRow(db, "datTrialSummary", YearSummaryColumns(), condition, params,
                         [&](const std::vector<Value> &row) {
                           builder.addSummary(refs(row));
                           return support::success();
                         }));
  return builder.rows();
}
