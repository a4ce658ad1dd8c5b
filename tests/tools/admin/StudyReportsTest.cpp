// status, payments and export run as processes on a small study: participants at seats, in lab
// sessions, with versions given in different ways and runs in every state. admin_tests runs them
// on a file; admin_study_reports.OnServer runs the same on a throwaway cluster.
#include "database/Settings.h"
#include "tests/support/TestDatabase.h"
#include "platform/store/Store.h"

#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testing_support::ShellQuoted;

using store::Value;

std::tm localAgo(int seconds) {
  std::time_t t = std::time(nullptr) - seconds;
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::string formatted(const std::tm &t, const char *format) {
  char text[32];
  std::strftime(text, sizeof text, format, &t);
  return text;
}

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

class StudyReports : public testing::Test {
protected:
  void SetUp() override {
    settings_ = db.folder() + "/" + SettingsFileName;
    Settings s;
    s.DatabasePassword = testing_support::Password;
    // The tool takes a server's password only from a settings file that names that server.
    if (testing_support::OnServer())
      s.Database = db.path();
    ASSERT_TRUE(WriteSettings(settings_, s).ok());
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::owner_write);
    // Versions of the sample with timers of their own: a time-driven year of two minutes, one
    // of twenty minutes (longer than status's idle limit), and the demonstration's version.
    for (const char *variant :
         {"UPDATE v SET Version = 'SlowYears', IsTimeDriven = 1, TimeBetweenEnvTries = 120000",
          "UPDATE v SET Version = 'LongYears', IsTimeDriven = 1, TimeBetweenEnvTries = 1200000",
          "UPDATE v SET Version = '50Years1_2'"})
      db.exec(std::string("CREATE TEMP TABLE v AS SELECT * FROM tblSetup WHERE Version = 'A'; ") +
              variant + "; INSERT INTO tblSetup SELECT * FROM v; DROP TABLE v");
  }

  struct Run {
    int code = -1;
    std::string out, err;
  };

  // Runs `ventora-admin --settings ... <command> <database> <args>`.
  Run admin(const std::string &command, const std::string &args = "") {
    const std::string where =
        (testing_support::OnServer() ? "--server " : "--db ") + ShellQuoted(db.path());
    const std::string err = db.folder() + "/stderr";
    auto run = testing_support::RunCommand(ShellQuoted(ADMIN_PATH) + " --settings " +
                                           ShellQuoted(settings_) + " " + command + " " + where +
                                           " " + args + " 2>" + ShellQuoted(err));
    std::ifstream in(err, std::ios::binary);
    return {run.status, run.output, std::string(std::istreambuf_iterator<char>(in), {})};
  }

  void registered(const std::string &login, const std::string &version, int secondsAgo,
                  const char *seat = nullptr) {
    const std::tm at = localAgo(secondsAgo);
    db.exec("INSERT INTO datSubject (Subject, Version, Condition, Date, Time, Seat) VALUES (?, ?, "
            "'continuous', ?, ?, ?)",
            {Value(login), Value(version), Value(formatted(at, "%Y-%m-%d")),
             Value(formatted(at, "%H:%M:%S")), seat ? Value(seat) : Value()});
  }
  void event(const std::string &login, const std::string &version, const std::string &type,
             int trial, int secondsAgo, double totBonus = 0, int eventId = 1) {
    const std::tm at = localAgo(secondsAgo);
    db.exec("INSERT INTO datExperimentTrials (Subject, Version, eventType, EventID, Trial, Date, "
            "Time, TotBonus, BaseMoney) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 5)",
            {Value(login), Value(version), Value(type), Value(eventId), Value(trial),
             Value(formatted(at, "%Y-%m-%d")), Value(formatted(at, "%H:%M:%S")), Value(totBonus)});
  }
  void assigned(const std::string &login, const std::string &version, const char *assignment,
                const char *seat, const char *session) {
    db.exec("INSERT INTO datAssignments (Subject, Version, Assignment, Seat, Session, Date, Time) "
            "VALUES (?, ?, ?, ?, ?, '2026-12-12', '09:00:00')",
            {Value(login), Value(version), Value(assignment), Value(seat), Value(session)});
  }
  void answered(const std::string &login, const std::string &version) {
    db.exec("INSERT INTO datQuestionnaire (Subject, Version, QuestionNumber, QuestionAnswer) "
            "VALUES (?, ?, 1, 'an answer')",
            {Value(login), Value(version)});
  }

  // A lab of three sessions: monday-am and tuesday have participants, wednesday none yet.
  void threeSessions() {
    for (const char *label : {"monday-am", "tuesday", "wednesday"})
      db.exec("INSERT INTO tblSessions (Label, Opened) VALUES (?, '2026-12-12 08:00:00')",
              {Value(label)});
    registered("p-assigned", "A", 600, "register-seat");
    assigned("p-assigned", "A", "drawn from A, B", "seat-3", "monday-am");
    event("p-assigned", "A", "After Cost Calculation", 50, 600, 100);
    registered("p-tuesday", "DelaySwitch", 600);
    assigned("p-tuesday", "DelaySwitch", "fixed", "seat-1", "tuesday");
    event("p-tuesday", "DelaySwitch", "After Cost Calculation", 12, 600, 0);
    // A run recorded before assignments were: its seat is the register's, no session.
    registered("p-old", "A", 600, "old-seat");
    event("p-old", "A", "After Cost Calculation", 50, 600, 0);
  }

  // The cells of each line of the status screen, by login.
  static std::map<std::string, std::vector<std::string>> screenCells(const std::string &screen) {
    std::map<std::string, std::vector<std::string>> out;
    const std::regex gap(" {2,}");
    for (const auto &line : linesOf(screen)) {
      std::vector<std::string> cells(std::sregex_token_iterator(line.begin(), line.end(), gap, -1),
                                     std::sregex_token_iterator());
      if (!cells.empty())
        out[cells[0]] = cells;
    }
    return out;
  }

  testing_support::TestDatabase db;
  std::string settings_;
};

TEST_F(StudyReports, StatusTellsEveryStateByTheVersionsTimers) {
  const char *ACC = "After Cost Calculation";
  struct Case {
    const char *login;
    const char *version;
    bool registered;
    const char *eventType; // none: no event yet
    int trial;
    int secondsAgo; // of the newest row
    bool answered;
    const char *state;
  } cases[] = {
      {"reader", "A", true, nullptr, 0, 5, false, "reading instructions"},
      // Version A: decisions every year, 2 s of timers between a submission and the cost.
      {"deciding", "A", true, ACC, 7, 300, false, "playing"},
      {"submitted", "A", true, "Submit Clicked", 8, 5, false, "playing"},
      {"hung", "A", true, "Submit Clicked", 8, 150, false, "stalled"},
      {"hung-in-flows", "A", true, "No User Effect", 8, 150, false, "stalled"},
      // B decides every fifth year: year 7's cost is followed by the program's own submission.
      {"automatic", "B", true, ACC, 7, 150, false, "stalled"},
      {"deciding-5", "B", true, ACC, 10, 300, false, "playing"},
      // A time-driven year of two minutes never waits for the participant.
      {"slow-year", "SlowYears", true, ACC, 7, 90, false, "playing"},
      {"slow-hung", "SlowYears", true, ACC, 7, 300, false, "stalled"},
      // Twenty quiet minutes are a healthy year there, past the ten idle minutes.
      {"long-year", "LongYears", true, ACC, 7, 12 * 60, false, "playing"},
      {"gone", "A", true, "Submit Clicked", 8, 7200, false, "left early"},
      {"gone-deciding", "A", true, ACC, 8, 7200, false, "left early"},
      {"answering", "A", true, ACC, 50, 60, false, "in the questionnaire"},
      {"done", "A", true, ACC, 50, 7200, true, "finished"},
      {"unanswered", "A", true, ACC, 50, 7200, false, "finished without answers"},
      // The demonstration shows no questionnaire, by its version or by a run without register
      // row (the demonstration programs' database).
      {"demo", "50Years1_2", false, ACC, 50, 60, false, "finished"},
      {"demo-old", "50Years1_2", false, ACC, 50, 7200, false, "finished"},
      {"demo-database", "A", false, ACC, 50, 60, false, "finished"},
      {"demo-playing", "50Years1_2", false, "User Inflow", 20, 5, false, "playing"},
  };
  for (const auto &c : cases) {
    if (c.registered)
      registered(c.login, c.version, c.eventType ? 7200 : c.secondsAgo);
    if (c.eventType)
      event(c.login, c.version, c.eventType, c.trial, c.secondsAgo);
    if (c.answered)
      answered(c.login, c.version);
  }
  Run r = admin("status");
  ASSERT_EQ(r.code, 0) << r.err;
  auto cells = screenCells(r.out);
  EXPECT_EQ(cells["LOGIN"],
            (std::vector<std::string>{"LOGIN", "VERSION", "CONDITION", "ASSIGNMENT", "SEAT",
                                      "SESSION", "YEAR", "LAST EVENT", "STATE"}));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.login);
    ASSERT_EQ(cells[c.login].size(), 9u) << r.out;
    EXPECT_EQ(cells[c.login][8], c.state);
  }
}

TEST_F(StudyReports, SeatSessionAndAssignmentShowAndOlderRunsStillRead) {
  threeSessions();
  Run all = admin("status");
  ASSERT_EQ(all.code, 0) << all.err;
  auto cells = screenCells(all.out);
  EXPECT_EQ(
      std::vector<std::string>(cells["p-assigned"].begin() + 1, cells["p-assigned"].begin() + 6),
      (std::vector<std::string>{"A", "continuous", "drawn from A, B", "seat-3", "monday-am"}))
      << all.out;
  EXPECT_EQ(std::vector<std::string>(cells["p-old"].begin() + 3, cells["p-old"].begin() + 6),
            (std::vector<std::string>{"-", "old-seat", "-"}))
      << all.out;

  Run monday = admin("status", "--session monday-am");
  ASSERT_EQ(monday.code, 0) << monday.err;
  auto mondayCells = screenCells(monday.out);
  EXPECT_EQ(mondayCells.size(), 2u) << monday.out; // the header and p-assigned
  EXPECT_EQ(mondayCells.count("p-assigned"), 1u) << monday.out;

  // A session without participants yet is known, and lists nobody.
  Run wednesday = admin("payments", "--session wednesday");
  EXPECT_EQ(wednesday.code, 0) << wednesday.err;
  EXPECT_EQ(linesOf(wednesday.out).size(), 1u) << wednesday.out;

  Run paid = admin("payments", "--session tuesday");
  ASSERT_EQ(paid.code, 0) << paid.err;
  EXPECT_EQ(paid.out, "Login,Version,Seat,Session,Date,TotalCost,EarningsCents,Finished\n"
                      "p-tuesday,DelaySwitch,seat-1,tuesday,2026-12-12,0.00,900,no\n");
  Run older = admin("payments", "--version a");
  ASSERT_EQ(older.code, 0) << older.err;
  const std::tm registeredAt = localAgo(600);
  EXPECT_TRUE(contains(older.out, "\np-old,A,old-seat,," + formatted(registeredAt, "%Y-%m-%d") +
                                      ",0.00,900,yes\n"))
      << older.out;
}

TEST_F(StudyReports, AnUnknownSessionIsRefusedWithTheKnownOnesByEveryCommand) {
  threeSessions();
  const std::string out = db.folder() + "/out";
  for (const std::string command : {"status", "payments", "export"}) {
    SCOPED_TRACE(command);
    // The label is compared exactly, as it was recorded.
    Run r =
        admin(command, "--session Monday-AM" + (command == "export" ? " " + ShellQuoted(out) : ""));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "there is no session \"Monday-AM\" in "));
    EXPECT_TRUE(contains(r.err, "the sessions there are \"monday-am\", \"tuesday\", \"wednesday\""))
        << r.err;
    EXPECT_EQ(r.out, "");
    // An empty label would take everyone.
    Run empty =
        admin(command, "--session ''" + (command == "export" ? " " + ShellQuoted(out) : ""));
    EXPECT_EQ(empty.code, 2);
    EXPECT_TRUE(contains(empty.err, command + ": --session needs a value (LABEL)")) << empty.err;
  }
  EXPECT_FALSE(fs::exists(out));
}

// What Python's csv module reads in a file of the export: one line per row, the named columns
// joined by "|"; with pandas installed, its reading of the same columns too (numbers as numbers).
std::string pythonReads(const std::string &file, const std::vector<std::string> &columns) {
  std::string names;
  for (const auto &c : columns)
    names += " " + ShellQuoted(c);
  auto run = testing_support::RunCommand(
      "/usr/bin/python3 -c \"import csv, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    for row in csv.DictReader(f): print('|'.join(row[c] for c in sys.argv[2:]))\n"
      "try:\n"
      "    import pandas\n"
      "except ImportError:\n"
      "    sys.exit(0)\n"
      "frame = pandas.read_csv(sys.argv[1], keep_default_na=False, dtype=str)\n"
      "for c in sys.argv[2:]: assert c in frame.columns, c\n"
      "\" " +
      ShellQuoted(file) + names);
  EXPECT_EQ(run.status, 0) << run.output;
  return run.output;
}

TEST_F(StudyReports, ExportOfASessionCarriesItsSeatsDelaysAndConfiguration) {
  threeSessions();
  // Two summarised years of each session's participant; DelaySwitch's delay is 3 years then.
  for (const char *login : {"p-assigned", "p-tuesday"})
    for (int year : {1, 2})
      db.exec("INSERT INTO datTrialSummary (Subject, Version, Trial, Date, startTime, endTime, "
              "UserInflowTP, UserOutflowTP, AmountInTank, TotBonus) SELECT ?, Version, ?, "
              "'2026-12-12', '09:00:00', '09:00:10', ?, 1, 800, 0 FROM datAssignments WHERE "
              "Subject = ?",
              {Value(login), Value(year), Value(std::string(login) == "p-tuesday" ? 3 : 1),
               Value(login)});
  // The session's version speaks German, the other session's a language of no texts' name.
  db.exec("UPDATE tblSetup SET Language = 'de' WHERE Version = 'DelaySwitch'");
  db.exec("UPDATE tblSetup SET Language = '../x' WHERE Version = 'A'");
  db.exec("INSERT INTO tblTexts (Language, Name, Text) VALUES ('de', 'frmLogin.cmdStart', "
          "'Starten')");
  const std::string out = db.folder() + "/out";
  Run r = admin("export", "--session tuesday " + ShellQuoted(out));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "configuration of the versions they played to " + out + "/config"))
      << r.out;
  // What its participants read, as `texts export` writes it, and no other language.
  EXPECT_TRUE(contains(pythonReads(out + "/config/texts-de.csv", {"Language", "Name", "Text"}),
                       "de|frmLogin.cmdStart|Starten\n"));
  const auto textFiles = [](const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &f : std::filesystem::directory_iterator(folder))
      if (f.path().filename().string().rfind("texts-", 0) == 0)
        names.push_back(f.path().filename().string());
    return names;
  };
  EXPECT_EQ(textFiles(out + "/config"), std::vector<std::string>{"texts-de.csv"});
  // Every session: A's Language names no file, inside the folder or out of it.
  const std::string all = db.folder() + "/all";
  ASSERT_EQ(admin("export", ShellQuoted(all)).code, 0);
  EXPECT_EQ(textFiles(all + "/config"), std::vector<std::string>{"texts-de.csv"});
  EXPECT_FALSE(std::filesystem::exists(all + "/x.csv"));

  EXPECT_EQ(pythonReads(out + "/datAssignments.csv",
                        {"Subject", "Version", "Assignment", "Seat", "Session", "Date"}),
            "p-tuesday|DelaySwitch|fixed|seat-1|tuesday|2026-12-12\n");
  EXPECT_EQ(pythonReads(out + "/datSubject.csv", {"Subject"}), "p-tuesday\n");
  EXPECT_EQ(pythonReads(out + "/years.csv", {"login", "year", "seat", "session", "date",
                                             "inflow_delay", "outflow_delay"}),
            "p-tuesday|1|seat-1|tuesday|2026-12-12|3|1\n"
            "p-tuesday|2|seat-1|tuesday|2026-12-12|3|1\n"
            // The year under way, known from the event log alone.
            "p-tuesday|12|seat-1|tuesday|||\n");
  // Only the version played, its labels and the rows of its delay scenario (3: two rows).
  EXPECT_EQ(pythonReads(out + "/config/tblSetup.csv", {"Version", "DelayScenario"}),
            "DelaySwitch|3\n");
  EXPECT_EQ(
      pythonReads(out + "/config/tblDelayScenarios.csv", {"DelayScenario", "inflowDelayValue"}),
      "3|3\n3|5\n");
  for (const char *labels : {"tblLabels", "tblAmtLabels", "tblEmmLabels", "tblAbsLabels"}) {
    SCOPED_TRACE(labels);
    const std::string versions = pythonReads(out + "/config/" + labels + ".csv", {"version"});
    EXPECT_FALSE(versions.empty());
    for (const auto &v : linesOf(versions))
      EXPECT_EQ(v, "DelaySwitch");
  }
  // And what each of their columns means.
  EXPECT_NE(
      pythonReads(out + "/config/columns.csv", {"table", "column"}).find("tblSetup|MaxTrial\n"),
      std::string::npos);
  // The codebook explains every new column.
  const std::string codebook = pythonReads(out + "/codebook.csv", {"file", "column", "meaning"});
  for (const char *column : {"datAssignments.csv|Assignment|", "datAssignments.csv|Session|",
                             "years.csv|seat|", "years.csv|session|", "years.csv|date|",
                             "years.csv|inflow_delay|", "years.csv|outflow_delay|"})
    EXPECT_TRUE(contains(codebook, column)) << column;
  EXPECT_FALSE(contains(codebook, "does not know")) << codebook;

  // Everyone: the older run's seat is its register's, with no session, and every version played
  // is in the configuration.
  Run whole = admin("export", ShellQuoted(out));
  ASSERT_EQ(whole.code, 0) << whole.err;
  const std::string years = pythonReads(out + "/years.csv", {"login", "seat", "session"});
  EXPECT_TRUE(contains(years, "p-assigned|seat-3|monday-am\n")) << years;
  EXPECT_TRUE(contains(years, "p-old|old-seat|\n")) << years;
  EXPECT_EQ(pythonReads(out + "/config/tblSetup.csv", {"Version"}), "A\nDelaySwitch\n");
  EXPECT_EQ(pythonReads(out + "/config/tblDelayScenarios.csv", {"DelayScenario"}), "1\n3\n3\n");
}

} // namespace
