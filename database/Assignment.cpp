// The version a participant plays and its record in datAssignments.
#include "database/Assignment.h"

#include "database/Settings.h"
#include "platform/support/Utf8.h"

#include <algorithm>
#include <random>

using store::Source;
using store::Value;

namespace {

// Strips leading and trailing spaces and tabs only, so "  a b\t" becomes "a b". A string that is
// all blanks, or empty, gives an empty string.
std::string trimmed(const std::string &s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos)
    return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Separates items with ", ", so {"A","B"} gives "A, B" and an empty list gives "".
std::string joined(const std::vector<std::string> &items) {
  std::string out;
  for (const std::string &item : items)
    out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Draws a uniform index in 0..count-1 from std::random_device. Its only caller passes the size of
// a tie group of two or more.
std::size_t randomPick(std::size_t count) {
  std::random_device device;
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(device);
}

// Returns column "n" of the first row of the query, or a null Value when the query yields no rows.
support::Result<Value> single(store::Database &db, const std::string &sql,
                              std::vector<Value> params) {
  VENTORA_TRY_ASSIGN(auto rs, db.OpenRecordset(Source::query(sql, std::move(params)),
                                               store::RecordsetType::Snapshot));
  if (rs.Eof())
    return Value();
  return rs.Field("n");
}

// The server's ventora_assign does the same as assignOnFile under its own lock; a seat has no
// right to append to datAssignments itself.
support::Result<Assignment> assignOnServer(store::Database &db, const AssignmentRequest &r) {
  // The server function takes the rule kind as text. Any kind other than Drawn or Fixed is sent as
  // "chosen".
  const char *mode = r.rule.kind == VersionRule::Kind::Drawn   ? "drawn"
                     : r.rule.kind == VersionRule::Kind::Fixed ? "fixed"
                                                               : "chosen";
  // The versions go to the server as one newline-separated parameter, for example "A\nB".
  std::string versions;
  for (const std::string &v : r.rule.versions)
    versions += (versions.empty() ? "" : "\n") + v;
  VENTORA_TRY_ASSIGN(
      auto rs,
      db.OpenRecordset(Source::query("SELECT given_version AS \"Version\", given_how AS "
                                     "\"Assignment\", new_row AS \"Recorded\", given_session AS "
                                     "\"Session\" FROM public.ventora_assign(?, ?, ?, ?, ?, ?, ?)",
                                     {Value(r.subject), Value(versions), Value(mode), Value(r.seat),
                                      Value(r.session), Value(r.date), Value(r.time)}),
                       store::RecordsetType::Snapshot));
  // Only the first row of the function's result is read.
  Assignment out;
  VENTORA_TRY_ASSIGN(const Value version, rs.Field("Version"));
  VENTORA_TRY_ASSIGN(const Value how, rs.Field("Assignment"));
  VENTORA_TRY_ASSIGN(const Value recorded, rs.Field("Recorded"));
  VENTORA_TRY_ASSIGN(const Value session, rs.Field("Session"));
  out.version = version.asText();
  out.how = how.asText();
  // recorded is true only when new_row is exactly 1.
  out.recorded = recorded.asInteger() == 1;
  out.session = session.asText();
  return out;
}

support::Result<Assignment> assignOnFile(store::Database &db, const AssignmentRequest &r,
                                         const TiePick &pick) {
  // The write lock first (BEGIN IMMEDIATE): from here to the row's commit no other seat writes,
  // so the counts read below are the ones the choice stands on.
  VENTORA_TRY_ASSIGN(auto rows,
                     db.OpenRecordset(Source::query("select * from datAssignments where Subject = "
                                                    "? order by ID",
                                                    {Value(r.subject)}),
                                      store::RecordsetType::Dynaset));
  const auto &wanted = r.rule.versions;
  // Scans the subject's existing assignments in ID order, and the first usable row wins with
  // recorded false. For Fixed and Drawn that is simply the first row, whatever the current list
  // holds.
  for (; !rows.Eof(); rows.MoveNext()) {
    VENTORA_TRY_ASSIGN(const Value version, rows.Field("Version"));
    VENTORA_TRY_ASSIGN(const Value how, rows.Field("Assignment"));
    VENTORA_TRY_ASSIGN(const Value session, rows.Field("Session"));
    // A choice on the list is a participant of that version only; a rule keeps whatever the
    // login was given first, even when the seat's set has changed since.
    if (r.rule.kind == VersionRule::Kind::Chosen &&
        !utf8::sameIgnoringCase(version.asText(), wanted.front()))
      continue;
    // Closes the dynaset before each early return.
    rows.Close();
    return Assignment{version.asText(), how.asText(), false, session.asText()};
  }
  // When assigns() holds, a subject already in datSubject under a listed version keeps it.
  // Versions are checked in list order, and the result carries no how or session.
  if (r.rule.assigns())
    // Registered before rows were written: the version of the set it played.
    for (const std::string &v : wanted) {
      VENTORA_TRY_ASSIGN(const Value n, single(db,
                                               "select count(*) as n from datSubject where "
                                               "Subject = ? and Version = ?",
                                               {Value(r.subject), Value(v)}));
      if (n.asInteger() > 0) {
        rows.Close();
        return Assignment{v, {}, false, {}};
      }
    }
  // Fixed and Chosen rules hold exactly one version (checked in AssignVersion), so only Drawn
  // replaces this default.
  std::string chosen = wanted.front();
  if (r.rule.kind == VersionRule::Kind::Drawn) {
    // Keeps every version tied at the lowest load. A version's load is its distinct assigned
    // subjects plus datSubject subjects on it that have no matching assignment row.
    std::vector<std::string> least;
    std::int64_t fewest = -1;
    for (const std::string &v : wanted) {
      VENTORA_TRY_ASSIGN(
          const Value n,
          single(db,
                 "select (select count(distinct Subject) from datAssignments where Version = ?1) "
                 "+ (select count(distinct s.Subject) from datSubject s where s.Version = ?1 and "
                 "not exists (select 1 from datAssignments a where a.Subject = s.Subject and "
                 "a.Version = s.Version)) as n",
                 {Value(v)}));
      const std::int64_t count = n.asInteger();
      // Trace for versions A, B, C with loads 3, 1, 1: A sets fewest=3 and least=[A]. B resets to
      // fewest=1 and least=[B]. C ties, giving [B,C].
      if (fewest < 0 || count < fewest) {
        fewest = count;
        least.clear();
      }
      if (count == fewest)
        least.push_back(v);
    }
    // A supplied pick replaces the random draw only when there is a tie.
    const std::size_t at = least.size() == 1 ? 0 : (pick ? pick : randomPick)(least.size());
    // An index from pick past the end selects the last tied version rather than failing.
    chosen = least.at(std::min(at, least.size() - 1));
  }
  // Falls back to the label from OpenSessionLabel. If that is also empty, the Session column is
  // written as null.
  std::string session = r.session;
  if (session.empty()) {
    VENTORA_TRY_ASSIGN(session, OpenSessionLabel(db));
  }
  const std::string how = r.rule.describe();
  // The new row is added through the same dynaset that was scanned above.
  VENTORA_TRY(rows.AddNew());
  const std::pair<const char *, Value> columns[] = {
      {"Subject", Value(r.subject)},
      {"Version", Value(chosen)},
      {"Assignment", Value(how)},
      {"Seat", Value(r.seat)},
      {"Session", session.empty() ? Value() : Value(session)},
      {"Date", Value(r.date)},
      {"Time", Value(r.time)}};
  // On the first column that fails to set, the recordset is rolled back and that error is
  // returned; the remaining columns are not tried.
  for (const auto &[column, value] : columns)
    if (auto set = rows.SetField(column, value); !set) {
      rows.Rollback();
      return set.error();
    }
  VENTORA_TRY(rows.Update());
  rows.Close();
  // recorded is true only on this path, where a row was appended.
  return Assignment{chosen, how, true, session};
}

} // namespace

// The result is stored in the Assignment column, e.g. "drawn from A, B". Chosen, and any value
// outside the switch, give "chosen".
std::string VersionRule::describe() const {
  switch (kind) {
  case Kind::Fixed:
    return "fixed";
  case Kind::Drawn:
    return "drawn from " + joined(versions);
  case Kind::Chosen:
    break;
  }
  return "chosen";
}

// A non-empty Version setting wins and makes a Fixed rule. With neither Version nor Versions set,
// the rule is returned as default-constructed.
support::Result<VersionRule> ReadVersionRule(const Settings &settings,
                                             const std::string &settingsPath) {
  VersionRule rule;
  if (!settings.Version.empty()) {
    rule.kind = VersionRule::Kind::Fixed;
    rule.versions = {settings.Version};
    return rule;
  }
  if (settings.Versions.empty())
    return rule;
  rule.kind = VersionRule::Kind::Drawn;
  std::size_t start = 0;
  // Splits Versions on commas. "A, b ,C" gives A, b, C. "A,,B" or a trailing comma hits the
  // empty-entry error, and a case-insensitive repeat such as "A,a" fails.
  for (;;) {
    const std::size_t comma = settings.Versions.find(',', start);
    // On the last item comma is npos, so the length overshoots and substr takes the rest of the
    // string.
    const std::string item = trimmed(settings.Versions.substr(start, comma - start));
    if (item.empty())
      return support::Error::configuration(
          "The settings file " + settingsPath + " has an empty entry in Versions (\"" +
          settings.Versions + "\"); name the versions separated by single commas.");
    for (const std::string &seen : rule.versions)
      if (utf8::sameIgnoringCase(seen, item))
        return support::Error::configuration("The settings file " + settingsPath +
                                             " names the version \"" + item +
                                             "\" twice in Versions; name each version once.");
    rule.versions.push_back(item);
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return rule;
}

// Rewrites each rule version to tblSetup's spelling, matched case-insensitively, so later
// comparisons use the configured form. All unmatched names are reported together in one error.
support::Status MatchConfiguredVersions(VersionRule &rule,
                                        const std::vector<std::string> &configured) {
  std::vector<std::string> missing;
  for (std::string &v : rule.versions) {
    auto it = std::find_if(configured.begin(), configured.end(),
                           [&](const std::string &c) { return utf8::sameIgnoringCase(c, v); });
    if (it == configured.end())
      missing.push_back("\"" + v + "\"");
    else
      v = *it;
  }
  if (missing.empty())
    return support::success();
  // The message names whichever setting produced the rule.
  const std::string setting = rule.kind == VersionRule::Kind::Fixed ? "Version" : "Versions";
  return support::Error::configuration(
      "The settings' " + setting + " name" +
      (missing.size() == 1 ? "s the version " : "s the versions ") + joined(missing) +
      ", which tblSetup does not hold" +
      (configured.empty() ? " (it holds no version at all)"
                          : " (it holds " + joined(configured) + ")") +
      ". Correct " + setting + " in " + SettingsFileName + " or add the version with " +
      "ventora-admin config.");
}

// Rejects an empty version list, and any non-Drawn rule that does not hold exactly one version,
// before dispatching. pick is used only on the file path.
support::Result<Assignment> AssignVersion(store::Database &db, bool onServer,
                                          const AssignmentRequest &request, const TiePick &pick) {
  if (request.rule.versions.empty())
    return support::Error::other("A version is needed to record an assignment.");
  if (request.rule.kind != VersionRule::Kind::Drawn && request.rule.versions.size() != 1)
    return support::Error::other("A fixed or chosen version is exactly one version.");
  if (onServer)
    return assignOnServer(db, request);
  return assignOnFile(db, request, pick);
}

// Runs OpenSessionsQuery and keeps the Label of the last row. No rows, or a null label, give an
// empty string.
support::Result<std::string> OpenSessionLabel(store::Database &db) {
  VENTORA_TRY_ASSIGN(auto open, db.OpenRecordset(store::Source::query(OpenSessionsQuery),
                                                 store::RecordsetType::Snapshot));
  std::string label;
  for (; !open.Eof(); open.MoveNext()) {
    VENTORA_TRY_ASSIGN(const Value v, open.Field("Label"));
    label = v.isNull() ? std::string() : v.asText();
  }
  return label;
}
