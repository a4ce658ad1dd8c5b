// The participant register: looking a login up for a version and registering a new one.
#include "database/Participants.h"

#include "database/Configuration.h"
#include "database/ParticipantRows.h"
#include "database/Records.h"
#include "database/Resume.h"
#include "database/Visit.h"
#include "database/modDatabase.h"
#include "engine/SimulationState.h"
#include "platform/os/Clock.h"
#include "platform/os/Formats.h"
#include "platform/support/Utf8.h"

#include <algorithm>
#include <cassert>
#include <utility>

using namespace participant;

bool CheckNewUser() {
  const char *const context = "Check New User";
  Recordset rs = OpenTable(
      Source::query("select * from datSubject where Version=?", {Value(Version())}), true, context);
  // Letter case is ignored in every script; the run goes on under the login as registered, so
  // that every row of the participant carries one spelling.
  const std::string login = utf8::fold(Subject());
  std::string registered;
  bool found = false;
  bool failed = false;
  for (; !rs.Eof(); rs.MoveNext()) {
    auto subject = rs.Field("Subject");
    if (!subject) {
      failed = true; // an unreadable register counts the participant as new
      break;
    }
    if (utf8::fold(subject.value().asText()) == login) {
      found = true;
      registered = subject.value().asText();
      break;
    }
  }
  rs.Close();
  CloseDatabase();
  std::int16_t last = 0;
  if (found && !failed)
    Subject() = registered;
  if (found && !failed && readLastTrial(EventTable, last)) {
    State().Trial = last;
    Visit().IsNewSubject = false;
    Visit().IsReturning = true;
    return false;
  }
  StartFreshRun();
  Visit().IsNewSubject = true;
  Visit().IsReturning = false;
  return true;
}

void RecordDemographics(const Demographics &a) {
  // The details form lets through only a whole age and an answer in every box.
  assert(a.Age >= 1 && a.Age <= 99 && "a participant's age is a whole number of years, 1 to 99");
  assert(!a.Major.empty() && !a.Education.empty() && !a.Race.empty() && !a.Country.empty() &&
         !a.PoliticalParty.empty() && !a.SourceOfNews.empty() &&
         "a participant is registered with every answer given");
  const char *const context = "Recording demographics";
  Recordset rs = OpenTable(Source::table("datSubject"), false, context);
  os::DateTime now = os::clock().now();
  const std::pair<const char *, Value> columns[] = {
      {"Subject", Value(Subject())},
      {"Version", Value(a.Version)},
      {"Condition", Value(a.Condition)},
      {"Major", Value(a.Major)},
      {"Gender", Value(a.Gender)},
      {"Age", Value(a.Age)},
      {"Date", Value(os::dateColumnText(now))},
      {"Time", Value(os::timeColumnText(now))},
      {"Education", Value(a.Education)},
      {"Race", Value(a.Race)},
      {"Country", Value(a.Country)},
      {"PoliticalParty", Value(a.PoliticalParty)},
      {"SourceOfNews", Value(a.SourceOfNews)},
  };
  auto started = rs.AddNew();
  for (const auto &[column, value] : columns) {
    auto status = started ? rs.SetField(column, value) : started;
    if (!status) {
      rs.Close();
      CloseDatabase();
      // The register lacks a column: the database is not one this program can record into.
      ConfigurationError(support::Error::configuration(
          "Table datSubject: the participant cannot be registered (" + std::string(column) + ": " +
          status.error().message + ")."));
    }
  }
  // A register made before seats were recorded has no column for it; it still takes the row.
  const auto names = rs.Columns();
  if (std::find(names.begin(), names.end(), "Seat") != names.end())
    RequireStep(
        rs, [&] { return rs.SetField("Seat", Value(SeatName())); }, context);
  UpdateRecord(rs, context);
  rs.Close();
  CloseDatabase();
}
