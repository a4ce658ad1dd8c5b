// status: where each participant of the database is, for the experimenter's eye during a
// session.
//
// The state comes from the rows alone:
//   - reading instructions: registered (the details form was completed), no event yet;
//   - playing: events, and fewer years than MaxTrial;
//   - stalled: playing, on the run's own steps, and quiet for longer than the version's timers
//     let a healthy run be (quietAllowed);
//   - in the questionnaire: every year played, no answers yet (a demonstration has none, and is
//     finished after its last year);
//   - finished: the questionnaire's answers are there;
//   - finished without answers: every year played, no answers, and nothing new for the idle
//     limit: the program was ended in the questionnaire, and nobody comes back to it (a
//     returning login finds its run complete);
//   - left early: any other unfinished run whose newest row (event, or the registration) is
//     older than the idle limit; a login that comes back resumes and shows as playing again.
// The details form writes nothing before Begin, so a participant filling it in is not yet in
// the database and shows no line.
#include "tools/admin/Admin.h"

#include "tools/admin/Roster.h"
#include "platform/os/Clock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace admin {
namespace {

// Seconds between a recorded "YYYY-MM-DD HH:MM:SS" (local time) and now; none when unreadable.
std::optional<double> secondsSince(const std::string &stamp, const os::DateTime &now) {
  std::tm t{};
  if (std::sscanf(stamp.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                  &t.tm_min, &t.tm_sec) != 6)
    return std::nullopt;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  std::tm n{};
  n.tm_year = now.year - 1900;
  n.tm_mon = now.month - 1;
  n.tm_mday = now.day;
  n.tm_hour = now.hour;
  n.tm_min = now.minute;
  n.tm_sec = now.second;
  n.tm_isdst = -1;
  return std::difftime(std::mktime(&n), std::mktime(&t));
}

// What a healthy run may be quiet for beyond its timers: rows carry whole seconds, and a busy
// seat runs its timers late. The passes before the environment moves (EnvironmentDelay) last
// 10 ms at most and are covered by it too.
constexpr double StallMarginSeconds = 30;

// The longest a healthy run leaves the event log unwritten from its newest event on, in
// seconds; none while the run waits for the participant (or has no year under way).
// A decision-driven run writes "After Cost Calculation" and then waits for the decision in a
// year that is a multiple of TimePeriodForEnvMvt; every other step runs on the timers, so the
// longest stretch is a year's steps (userDelay + UsrMv + envDelay + EnvMv) when no row falls
// between them. A time-driven run never waits for the participant: its longest stretch is the
// pause of TimeBetweenEnvTries after a year's cost plus the steps of the next year.
std::optional<double> quietAllowed(const Participant &p) {
  if (!p.played || !p.timing || p.completed())
    return std::nullopt;
  const VersionTiming &t = *p.timing;
  const int period = t.decisionPeriod > 0 ? t.decisionPeriod : 1;
  if (!t.timeDriven && p.lastEventType == "After Cost Calculation" && p.trial % period == 0)
    return std::nullopt;
  return ((t.timeDriven ? t.yearMs : 0) + t.stepsMs) / 1000 + StallMarginSeconds;
}

std::string stateOf(const Participant &p, const os::DateTime &now, double idleSeconds) {
  if (p.answers > 0)
    return "finished";
  // The demonstration shows no questionnaire: its last year is its end.
  if (p.demonstration && p.completed())
    return "finished";
  const auto idle = secondsSince(p.lastActivity(), now);
  const auto allowed = quietAllowed(p);
  // A run on its timers is not taken for left before they can have run out.
  if (idle && *idle > std::max(idleSeconds, allowed.value_or(0)))
    return p.completed() ? "finished without answers" : "left early";
  if (!p.played)
    return "reading instructions";
  if (p.completed())
    return "in the questionnaire";
  if (idle && allowed && *idle > *allowed)
    return "stalled";
  return "playing";
}

// An empty cell as a dash, so that the columns stay apart.
std::string cell(const std::string &text) {
  return text.empty() ? "-" : text;
}

std::string pad(std::string text, size_t width) {
  if (text.size() < width)
    text.resize(width, ' ');
  return text;
}

// One screen: a header and a line per participant, columns as wide as their widest cell.
std::string screen(const std::vector<Participant> &participants, double idleSeconds) {
  const os::DateTime now = os::clock().now();
  std::vector<std::array<std::string, 9>> rows = {{"LOGIN", "VERSION", "CONDITION", "ASSIGNMENT",
                                                   "SEAT", "SESSION", "YEAR", "LAST EVENT",
                                                   "STATE"}};
  for (const auto &p : participants)
    rows.push_back({p.login, p.version, cell(p.condition), cell(p.assignment), cell(p.seat),
                    cell(p.session),
                    std::to_string(p.trial) + " of " +
                        (p.maxTrial ? std::to_string(*p.maxTrial) : std::string("?")),
                    cell(p.lastActivity()), stateOf(p, now, idleSeconds)});
  std::array<size_t, 9> width{};
  for (const auto &r : rows)
    for (size_t i = 0; i < r.size(); ++i)
      width[i] = std::max(width[i], r[i].size());
  std::string out;
  for (const auto &r : rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i)
      line += i + 1 < r.size() ? pad(r[i], width[i] + 2) : r[i];
    out += line + "\n";
  }
  return out;
}

int runStatus(const Arguments &args, Context &context) {
  const std::string path = databasePath(args);
  const long long idleMinutes = args.integer("--idle", 10);
  const long long every = args.integer("--every", 3);
  if (idleMinutes < 1)
    throw UsageError("status: --idle needs at least 1 minute");
  if (every < 1)
    throw UsageError("status: --every needs at least 1 second");
  if (args.has("--every") && !args.has("--watch"))
    throw UsageError("status: --every goes with --watch");
  ParticipantFilter filter;
  filter.version = args.value("--version");
  filter.session = args.value("--session");
  const bool terminal = isatty(STDOUT_FILENO);
  for (;;) {
    std::string text;
    {
      // A fresh snapshot each time: it never holds up the running program, and is let go at
      // once.
      auto db = OpenForReport(path, context, "status", filter);
      if (!db)
        return fail(db.error().message);
      auto participants = ReadParticipantsShowingProgress(db.value(), filter);
      if (!participants)
        return fail(participants.error().message);
      text = screen(participants.value(), double(idleMinutes) * 60);
    }
    if (!args.has("--watch")) {
      std::cout << text << std::flush;
      return 0;
    }
    if (terminal)
      std::cout << "\033[H\033[2J";
    std::cout << text;
    if (terminal)
      std::cout << "\n" << path << ", every " << every << " s; Ctrl+C ends.\n";
    else
      std::cout << "\n";
    std::cout << std::flush;
    std::this_thread::sleep_for(std::chrono::seconds(every));
  }
}

} // namespace

Command statusCommand() {
  return {
      "status",
      "[--db FILE | --server URI] [--version V] [--session LABEL] [--idle MINUTES] [--watch "
      "[--every SECONDS]]",
      "Shows where each participant is, one line each; --watch keeps it up to date.\n"
      "One line per participant: login, version, condition, how the version was given\n"
      "(ASSIGNMENT: chosen, fixed or drawn from a list), seat, session, the year reached of\n"
      "MaxTrial, the time of the newest row and the state (a dash: not recorded):\n"
      "  reading instructions  registered, no year yet;\n"
      "  playing               a year under way;\n"
      "  stalled               the run is on its own steps and has written nothing for longer\n"
      "                        than its version's timers allow: userDelay + UsrMv + envDelay +\n"
      "                        EnvMv, and TimeBetweenEnvTries too in a time-driven version, plus\n"
      "                        30 seconds. A decision-driven run that waits for a decision (after\n"
      "                        the cost of a year that is a multiple of TimePeriodForEnvMvt) is\n"
      "                        never stalled: only its automatic years and the steps after a\n"
      "                        submission are timed. Look at the seat: the program may hang;\n"
      "  in the questionnaire  every year played, no answers yet (never for a demonstration,\n"
      "                        which has no questionnaire: a run of the demonstration programs'\n"
      "                        database or versions is finished after its last year);\n"
      "  finished              answers recorded;\n"
      "  finished without answers  every year played, no answers and nothing new for MINUTES\n"
      "                        (default 10): the questionnaire was left;\n"
      "  left early            not every year played and nothing new for MINUTES (and, on a\n"
      "                        run's own steps, for longer than its timers allow).\n"
      "A participant still filling in the details form has written nothing yet and is not\n"
      "listed. Reads a snapshot, so it never holds up a running program.\n",
      {databaseOption(),
       serverOption(),
       {"--version", "V", "only the participants of version V"},
       {"--session", "LABEL", "only the participants recorded with the lab session LABEL"},
       {"--idle", "MINUTES", "quiet time after which a run counts as left early or finished"},
       {"--watch", "", "refresh the list until interrupted (the screen is cleared on a terminal)"},
       {"--every", "SECONDS", "with --watch: seconds between refreshes (default 3)"}},
      0,
      0,
      runStatus};
}

} // namespace admin
