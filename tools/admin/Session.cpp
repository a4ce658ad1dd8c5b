// ventora-admin session: the lab's sessions, one open at a time, recorded with every participant
// who logs in while it is.
#include "tools/admin/Admin.h"

#include "database/Assignment.h"

#include "platform/os/Clock.h"
#include "platform/os/Formats.h"
#include "platform/support/Utf8.h"
#include "platform/store/Store.h"

#include <algorithm>
#include <iomanip>
#include <iostream>

namespace admin {

namespace {

using store::Source;
using store::Value;

// The cap is counted in characters by utf8::length rather than in bytes, so a label with accented
// letters may run to the full 100.
constexpr std::size_t LongestLabel = 100;

// An all-blank string yields an empty result, which runSession rejects, so "   " never becomes a
// label.
std::string trimmed(const std::string &s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Opened and Closed store this text: the clock's date column and time column joined by one space.
std::string nowText() {
  const os::DateTime now = os::clock().now();
  return os::dateColumnText(now) + " " + os::timeColumnText(now);
}

// Refuses while any session is open and for a label any earlier session carried, then adds the new
// row to the open-sessions recordset.
support::Status start(store::Database &db, const std::string &label) {
  // The write lock from the first read on: two researchers starting at once open one session.
  VENTORA_TRY_ASSIGN(
      auto open, db.OpenRecordset(Source::query(OpenSessionsQuery), store::RecordsetType::Dynaset));
  // Any row here is a session not yet ended; only the first one is named in the message.
  if (!open.Eof()) {
    VENTORA_TRY_ASSIGN(const Value other, open.Field("Label"));
    VENTORA_TRY_ASSIGN(const Value since, open.Field("Opened"));
    open.Close();
    return support::Error::usage("The session \"" + other.asText() + "\" (opened " +
                                 since.asText() +
                                 ") is still open; end it first with: ventora-admin session end");
  }
  {
    // Every row of tblSessions is searched, closed ones included, because participants' rows keep
    // the label after a session ends.
    VENTORA_TRY_ASSIGN(auto used,
                       db.OpenRecordset(Source::query("select Opened from tblSessions where "
                                                      "Label = ?",
                                                      {Value(label)}),
                                        store::RecordsetType::Snapshot));
    // The label is what the participants' rows carry: two sessions under one would be one.
    if (!used.Eof()) {
      VENTORA_TRY_ASSIGN(const Value when, used.Field("Opened"));
      open.Close();
      return support::Error::usage(
          "A session \"" + label + "\" was held already (opened " + when.asText() +
          "); give this one a label of its own, such as \"" + label + " 2\".");
    }
  }
  // Closed is not set here; end fills it in, which is what takes the session out of the open ones.
  VENTORA_TRY(open.AddNew());
  VENTORA_TRY(open.SetField("Label", Value(label)));
  VENTORA_TRY(open.SetField("Opened", Value(nowText())));
  VENTORA_TRY(open.Update());
  open.Close();
  return support::success();
}

// Stamps one Closed time on every open session and returns their labels. An empty list means none
// was open, and runSession reports that as a failure.
support::Result<std::vector<std::string>> end(store::Database &db) {
  VENTORA_TRY_ASSIGN(
      auto open, db.OpenRecordset(Source::query(OpenSessionsQuery), store::RecordsetType::Dynaset));
  std::vector<std::string> ended;
  // The time is read once, so sessions closed together carry the same Closed text.
  const std::string now = nowText();
  for (; !open.Eof(); open.MoveNext()) {
    VENTORA_TRY_ASSIGN(const Value label, open.Field("Label"));
    VENTORA_TRY(open.Edit());
    VENTORA_TRY(open.SetField("Closed", Value(now)));
    VENTORA_TRY(open.Update());
    ended.push_back(label.asText());
  }
  open.Close();
  return ended;
}

// Prints one row per session in ID order. The participant count is the number of distinct Subjects
// in datAssignments whose Session matches the label, ignoring case.
support::Status list(store::Database &db) {
  VENTORA_TRY_ASSIGN(
      auto rs,
      db.OpenRecordset(
          Source::query("select s.Label as Label, s.Opened as Opened, s.Closed as "
                        "Closed, (select count(distinct a.Subject) from "
                        "datAssignments a where a.Session = s.Label COLLATE nocase) as n from "
                        "tblSessions s order by s.ID"),
          store::RecordsetType::Snapshot));
  // With no session at all there is no table to print, only a hint on how to open one.
  if (rs.Eof()) {
    std::cout << "No session has been held. Open one with: ventora-admin session start LABEL\n";
    return support::success();
  }
  struct Row {
    std::string label, opened, closed, count;
  };
  std::vector<Row> rows;
  // The label column is at least as wide as its heading "Label" (5), and it grows to the longest
  // label.
  std::size_t width = 5;
  for (; !rs.Eof(); rs.MoveNext()) {
    Row row;
    VENTORA_TRY_ASSIGN(const Value label, rs.Field("Label"));
    VENTORA_TRY_ASSIGN(const Value opened, rs.Field("Opened"));
    VENTORA_TRY_ASSIGN(const Value closed, rs.Field("Closed"));
    VENTORA_TRY_ASSIGN(const Value n, rs.Field("n"));
    row.label = label.asText();
    row.opened = opened.asText();
    // A missing Closed is printed as "(open)", so a running session stands out.
    row.closed = closed.asText().empty() ? "(open)" : closed.asText();
    row.count = std::to_string(n.asInteger());
    width = std::max(width, utf8::length(row.label));
    rows.push_back(row);
  }
  // Pads on the right to `to` characters and never cuts text that is already longer, so a long
  // time value only shifts its line.
  auto pad = [](const std::string &text, std::size_t to) {
    return text + std::string(to > utf8::length(text) ? to - utf8::length(text) : 0, ' ');
  };
  std::cout << pad("Label", width) << "  " << pad("Opened", 19) << "  " << pad("Closed", 19)
            << "  Participants\n";
  for (const Row &r : rows)
    std::cout << pad(r.label, width) << "  " << pad(r.opened, 19) << "  " << pad(r.closed, 19)
              << "  " << r.count << "\n";
  return support::success();
}

// Every operand is checked before the database is opened, so a usage error never touches the file
// or the server.
int runSession(const Arguments &args, Context &context) {
  const auto &operands = args.operands();
  const std::string action = operands.at(0);
  if (action != "start" && action != "end" && action != "list")
    throw UsageError("session takes start LABEL, end or list, not \"" + action + "\"");
  std::string label;
  if (action == "start") {
    if (operands.size() < 2)
      throw UsageError("session start needs the session's LABEL, such as \"Monday morning\"");
    // For example, "  Monday morning " is kept as "Monday morning". The length limit is checked on
    // the trimmed label.
    label = trimmed(operands[1]);
    if (label.empty())
      throw UsageError("the session's label cannot be empty or only blanks");
    if (utf8::length(label) > LongestLabel)
      throw UsageError("the session's label has " + std::to_string(utf8::length(label)) +
                       " characters; at most " + std::to_string(LongestLabel) +
                       " are kept, so give a shorter one");
  } else if (operands.size() > 1) {
    throw UsageError("session " + action + " takes no further arguments");
  }
  const std::string path = databasePath(args);
  // list only reads, so it opens read-only; start and end need write access.
  store::Key key(passwordFor(path, context));
  auto db = store::Database::Open(
      path, key, action == "list" ? store::Access::ReadOnly : store::Access::ReadWrite);
  if (!db)
    return fail(cannotOpen(path, db.error(), context));
  // The tables must be upgraded before any of the three actions reads them.
  if (auto upgraded = RequireUpgraded(db.value(), path, "session " + action); !upgraded)
    return fail(upgraded.error().message);
  if (action == "list") {
    if (auto listed = list(*db); !listed)
      return fail(listed.error().message);
    return 0;
  }
  if (action == "start") {
    if (auto started = start(*db, label); !started)
      return fail(started.error().message);
    std::cout << "The session \"" << label
              << "\" is open: every participant who logs in now is recorded with it, until "
                 "ventora-admin session end.\n";
    return 0;
  }
  // Reached only for end, since list and start returned above.
  auto ended = end(*db);
  if (!ended)
    return fail(ended.error().message);
  if (ended->empty())
    return fail("No session is open; there is nothing to end.");
  for (const std::string &label : *ended)
    std::cout << "The session \"" << label << "\" is closed.\n";
  return 0;
}

} // namespace

Command sessionCommand() {
  return {"session",
          "start LABEL | end | list  [--db FILE | --server URI]",
          "The lab's sessions. start opens one under LABEL (refused while another is open,\n"
          "and for a label used before); each participant who logs in while it is open has\n"
          "it recorded in datAssignments. end closes it; list shows every session with its\n"
          "times and the number of its participants. A seat may name a session of its own\n"
          "in its settings (Session = LABEL), which wins for that seat.\n",
          {databaseOption(), serverOption()},
          1,
          2,
          runSession};
}

} // namespace admin
