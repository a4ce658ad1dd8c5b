// status: where each participant of the database is, for the experimenter's eye during a
// session.
//
// The state comes from the rows alone:
//   - reading instructions: registered (the details form was completed), no event yet;
//   - playing: events, and fewer years than MaxTrial;
//   - in the questionnaire: every year played, no answers yet;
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

std::string stateOf(const Participant &p, const os::DateTime &now, double idleSeconds) {
  if (p.answers > 0)
    return "finished";
  auto idle = secondsSince(p.lastActivity(), now);
  if (idle && *idle > idleSeconds)
    return p.completed() ? "finished without answers" : "left early";
  if (!p.played)
    return "reading instructions";
  if (p.completed())
    return "in the questionnaire";
  return "playing";
}

std::string pad(std::string text, size_t width) {
  if (text.size() < width)
    text.resize(width, ' ');
  return text;
}

// One screen: a header and a line per participant, columns as wide as their widest cell.
std::string screen(const std::vector<Participant> &participants, double idleSeconds) {
  const os::DateTime now = os::clock().now();
  std::vector<std::array<std::string, 6>> rows = {
      {"LOGIN", "VERSION", "CONDITION", "YEAR", "LAST EVENT", "STATE"}};
  for (const auto &p : participants)
    rows.push_back({p.login, p.version, p.condition,
                    std::to_string(p.trial) + " of " +
                        (p.maxTrial ? std::to_string(*p.maxTrial) : std::string("?")),
                    p.lastActivity(), stateOf(p, now, idleSeconds)});
  std::array<size_t, 6> width{};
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
  store::Key key(passwordFor(path, context));
  const bool terminal = isatty(STDOUT_FILENO);
  for (;;) {
    std::string text;
    {
      // A fresh snapshot each time: it never holds up the running program, and is let go at
      // once.
      auto db = store::Database::OpenSnapshot(path, key);
      if (!db)
        return fail(cannotOpen(path, db.error(), context));
      auto participants = ReadParticipantsShowingProgress(db.value(), args.value("--version"));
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
      "[--db FILE | --server URI] [--version V] [--idle MINUTES] [--watch [--every SECONDS]]",
      "Shows where each participant is, one line each; --watch keeps it up to date.\n"
      "One line per participant: login, version, condition, the year reached of MaxTrial, the\n"
      "time of the newest row and the state: reading instructions (registered, no year yet),\n"
      "playing, in the questionnaire (every year played, no answers yet), finished (answers\n"
      "recorded), finished without answers (every year played, no answers and nothing new for\n"
      "MINUTES, default 10: the questionnaire was left) or left early (not every year played\n"
      "and nothing new for MINUTES). A participant still filling in the details form has\n"
      "written nothing yet and is not listed. Reads a snapshot, so it never holds up a running\n"
      "program.\n",
      {databaseOption(),
       serverOption(),
       {"--version", "V", "only the participants of version V"},
       {"--idle", "MINUTES", "quiet time after which a run counts as left early or finished"},
       {"--watch", "", "refresh the list until interrupted (the screen is cleared on a terminal)"},
       {"--every", "SECONDS", "with --watch: seconds between refreshes (default 3)"}},
      0,
      0,
      runStatus};
}

} // namespace admin
