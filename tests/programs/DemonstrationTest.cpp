// The demonstration programs as delivered: the real binaries started offscreen in a copy of
// their program folder, checked by the rows they leave in the demonstration database.
#include "visit/Bitmap.h"
#include "tests/support/PgCluster.h"
#include "database/Schema.h"
#include "database/Settings.h"
#include "visit/modSetup.h"
#include "platform/store/Store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ample for a run of quick years on a busy two-core machine, which takes seconds: the window's
// activation yields three million times before the decision, and fifty quick years follow.
constexpr auto RunTimeout = 5min;

// Years that take the shortest time the timers allow.
const char *const QuickYears = "UPDATE tblSetup SET userDelay = 1, envDelay = 1, UsrMv = 1, "
                               "EnvMv = 1, EnvironmentDelay = 0";

struct Demonstration {
  const char *binary;  // path of the built program
  const char *version; // the version it plays
  bool graphicalMode;  // tank (true) or unit blocks
};

void PrintTo(const Demonstration &demo, std::ostream *os) {
  *os << demo.version;
}

const Demonstration Quillmere{QUILLMERE_PATH, "50Years1_2", true};
const Demonstration Quillmerex{QUILLMEREX_PATH, "50Years2_2", false};

// A started program.
struct Process {
  pid_t pid = -1;
  std::chrono::steady_clock::time_point started;
};

// How a program run ended.
struct Ending {
  bool inTime = false; // it ended by itself before the timeout
  int exitCode = -1;   // its exit code; -1 when it did not exit normally
  double seconds = 0;  // from start to end
};

// Where a demonstration folder's database is: its own file, or a database on a server that its
// settings name.
struct ServerDatabase {
  std::string uri;
  std::string password;
};

// A copy of the demonstration's program folder in a temporary folder, with a fresh database of
// quick years.
class DemoFolder {
public:
  explicit DemoFolder(const Demonstration &demo, const ServerDatabase *server = nullptr) {
    char tmpl[] = "/tmp/ventora-demo-XXXXXX";
    if (!mkdtemp(tmpl))
      throw std::runtime_error("mkdtemp failed");
    folder_ = tmpl;
    const fs::path built = demo.binary;
    program_ = folder_ / built.filename();
    fs::copy_file(built, program_);
    fs::copy_file(built.parent_path() / SettingsFileName, folder_ / SettingsFileName);
    fs::create_directories(folder_ / "data");
    auto settings = ReadSettings((folder_ / SettingsFileName).string());
    if (!settings)
      throw std::runtime_error(settings.error().message);
    if (server) {
      settings->Database = server->uri;
      settings->DatabasePassword = server->password;
      auto written = WriteSettings((folder_ / SettingsFileName).string(), *settings);
      if (!written)
        throw std::runtime_error(written.error().message);
    }
    key_ = std::make_unique<store::Key>(settings->DatabasePassword);
    database_ = server ? server->uri : (folder_ / "data" / "TarnwellDemo.db").string();
    auto created =
        CreateExperimentDatabase(database_, settings->DatabasePassword, SampleKind::Demo);
    if (!created)
      throw std::runtime_error(created.error().message);
    auto db = store::Database::Open(database_, *key_, store::Access::ReadWrite);
    if (!db.ok())
      throw std::runtime_error(db.error().message);
    auto quick = db->Execute(QuickYears);
    if (!quick.ok())
      throw std::runtime_error(quick.error().message);
  }
  ~DemoFolder() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  DemoFolder(const DemoFolder &) = delete;
  DemoFolder &operator=(const DemoFolder &) = delete;

  const fs::path &folder() const { return folder_; }

  // Starts the copied program offscreen; its output goes to a log file in the folder.
  Process start(const std::string &logName, const std::string &snapshot = {}) const {
    Process p;
    p.started = std::chrono::steady_clock::now();
    const std::string log = (folder_ / logName).string();
    p.pid = fork();
    if (p.pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
      }
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      if (snapshot.empty())
        unsetenv("VENTORA_SNAPSHOT");
      else
        setenv("VENTORA_SNAPSHOT", snapshot.c_str(), 1);
      execl(program_.c_str(), program_.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    return p;
  }

  // Waits for the program to end by itself; one that overruns the timeout is killed.
  static Ending wait(const Process &p) {
    Ending e;
    const auto deadline = p.started + RunTimeout;
    int status = 0;
    for (;;) {
      pid_t done = waitpid(p.pid, &status, WNOHANG);
      if (done == p.pid) {
        e.inTime = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.started).count();
    if (WIFEXITED(status))
      e.exitCode = WEXITSTATUS(status);
    return e;
  }

  std::string log(const std::string &logName) const {
    std::ifstream in(folder_ / logName);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The rows of a query, every value as it is stored.
  std::vector<std::map<std::string, store::Value>>
  rows(const std::string &sql, std::vector<store::Value> params = {}) const {
    std::vector<std::map<std::string, store::Value>> out;
    auto db = store::Database::Open(database_, *key_, store::Access::ReadOnly);
    if (!db.ok()) {
      ADD_FAILURE() << db.error().message;
      return out;
    }
    auto rs = db->OpenRecordset(store::Source::query(sql, std::move(params)),
                                store::RecordsetType::Snapshot);
    if (!rs.ok()) {
      ADD_FAILURE() << sql << ": " << rs.error().message;
      return out;
    }
    const auto columns = rs->Columns();
    for (; !rs->Eof(); rs->MoveNext()) {
      std::map<std::string, store::Value> row;
      for (const auto &c : columns)
        row[c] = rs->Field(c).value();
      out.push_back(std::move(row));
    }
    return out;
  }

private:
  fs::path folder_;
  fs::path program_;
  std::string database_; // the file's path or the server's URI
  std::unique_ptr<store::Key> key_;
};

std::vector<std::string> fields(const std::string &login) {
  std::vector<std::string> out(1);
  for (char ch : login) {
    if (ch == ',')
      out.emplace_back();
    else
      out.back() += ch;
  }
  return out;
}

// Everything one login of a demonstration leaves in the database: fifty years of the year-2000
// emissions under the demonstration's version, ending above 1000 GtC.
void ExpectFiftyYears(const DemoFolder &folder, const std::string &subject,
                      const Demonstration &demo) {
  SCOPED_TRACE(subject);
  const auto login = fields(subject);
  ASSERT_EQ(login.size(), 5u) << "user name, computer name, time of day, date, process";
  EXPECT_FALSE(login[1].empty()) << "the computer name";
  EXPECT_TRUE(std::regex_match(login[2], std::regex(R"(\d{1,2}:\d{2}:\d{2}( ?[AP]M)?)")))
      << "the time of day with seconds: " << login[2];
  EXPECT_FALSE(login[3].empty()) << "the date";
  EXPECT_TRUE(std::regex_match(login[4], std::regex(R"(\d+)"))) << "the process: " << login[4];

  const std::string mine = "FROM datExperimentTrials WHERE Subject = ?";
  const std::vector<store::Value> who{subject};
  std::set<std::int64_t> years;
  for (const auto &row :
       folder.rows("SELECT * " + mine + " AND eventType = 'Submit Clicked'", who)) {
    years.insert(row.at("Trial").asInteger());
    EXPECT_EQ(row.at("Version").asText(), demo.version);
    EXPECT_NEAR(row.at("UserInFlow").asDouble(), 6.88, 1e-9);
    EXPECT_NEAR(row.at("UserInFlowDefor").asDouble(), 1.30, 1e-9);
  }
  EXPECT_EQ(years.size(), 50u);
  if (!years.empty()) {
    EXPECT_EQ(*years.begin(), 1);
    EXPECT_EQ(*years.rbegin(), 50);
  }
  for (const auto &row : folder.rows("SELECT DISTINCT graphicalMode " + mine, who))
    EXPECT_EQ(row.at("graphicalMode").asFlag(), demo.graphicalMode);
  const auto last = folder.rows(
      "SELECT Trial, eventType, AmountInTank " + mine + " ORDER BY ID DESC LIMIT 1", who);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].at("Trial").asInteger(), 50);
  EXPECT_EQ(last[0].at("eventType").asText(), "After Cost Calculation");
  EXPECT_GT(last[0].at("AmountInTank").asDouble(), 1000);
}

// What `ventora-admin simulate` prints for one year.
struct SimulatedYear {
  int year = 0;
  double stock = 0, cost = 0, total = 0;
};

// The tool's pilot of the demonstration's version with the demonstration's decision, played on
// a throwaway copy of the same database, must give the years the demonstration recorded.
void ExpectPilotAgrees(const DemoFolder &folder, const std::string &subject,
                       const Demonstration &demo) {
  const std::string command = std::string("'") + ADMIN_PATH + "' --settings '" +
                              (folder.folder() / SettingsFileName).string() + "' simulate --db '" +
                              (folder.folder() / "data" / "TarnwellDemo.db").string() +
                              "' --decisions 6.88,1.30 " + demo.version + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

  std::map<int, SimulatedYear> simulated;
  double earnings = -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(
            line, m,
            std::regex(R"(\s*(\d+)\s+\d+\s+6\.880\s+1\.300\s+(\S+)\s+\S+\s+\S+\s+(\S+)\s+(\S+))")))
      simulated[std::stoi(m[1])] = {std::stoi(m[1]), std::stod(m[2]), std::stod(m[3]),
                                    std::stod(m[4])};
    else if (std::regex_search(line, m, std::regex(R"(pays (\S+) dollars)")))
      earnings = std::stod(m[1]);
  }
  const auto recorded = folder.rows(
      "SELECT Trial, AmountInTank, CurrentBonus, TotBonus, BaseMoney FROM datTrialSummary "
      "WHERE Subject = ? ORDER BY Trial",
      {subject});
  ASSERT_EQ(recorded.size(), 50u);
  ASSERT_EQ(simulated.size(), 50u) << out;
  // The tool prints three decimals.
  constexpr double Printed = 0.0005 + 1e-9;
  for (const auto &row : recorded) {
    const int year = int(row.at("Trial").asInteger());
    SCOPED_TRACE("year " + std::to_string(year));
    ASSERT_TRUE(simulated.count(year));
    EXPECT_NEAR(simulated[year].stock, row.at("AmountInTank").asDouble(), Printed);
    EXPECT_NEAR(simulated[year].cost, row.at("CurrentBonus").asDouble(), Printed);
    EXPECT_NEAR(simulated[year].total, row.at("TotBonus").asDouble(), Printed);
  }
  EXPECT_EQ(earnings, Earnings(recorded.back().at("TotBonus").asDouble(),
                               recorded.back().at("BaseMoney").asDouble()))
      << out;
}

// The width and height of a PNG file from its header; 0 and 0 when it is none.
std::pair<std::uint32_t, std::uint32_t> PngSize(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char b[24] = {};
  if (!in.read(reinterpret_cast<char *>(b), sizeof b))
    return {0, 0};
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!std::equal(signature, signature + 8, b) ||
      std::string(b + 12, b + 16) != std::string("IHDR"))
    return {0, 0};
  auto be32 = [&](int at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | std::uint32_t(b[at + 3]);
  };
  return {be32(16), be32(20)};
}

class DemonstrationRun : public testing::TestWithParam<Demonstration> {};

TEST_P(DemonstrationRun, LogsInByItselfAndPlaysFiftyYearsOfTheYear2000Emissions) {
  const Demonstration demo = GetParam();
  DemoFolder folder(demo);
  const fs::path snapshot = folder.folder() / "end.png";
  const Ending end = DemoFolder::wait(folder.start("run.log", snapshot.string()));
  ASSERT_TRUE(end.inTime) << "still running after " << end.seconds << " s\n"
                          << folder.log("run.log");
  EXPECT_EQ(end.exitCode, 0) << folder.log("run.log");
  RecordProperty("seconds", std::to_string(int(end.seconds)));

  const auto subjects = folder.rows("SELECT DISTINCT Subject FROM datExperimentTrials");
  ASSERT_EQ(subjects.size(), 1u);
  ExpectFiftyYears(folder, subjects[0].at("Subject").asText(), demo);
  EXPECT_TRUE(folder.rows("SELECT * FROM datSubject").empty())
      << "the demonstration registers no participant";
  ExpectPilotAgrees(folder, subjects[0].at("Subject").asText(), demo);

  const auto [width, height] = PngSize(snapshot);
  EXPECT_GT(width, 600u) << "the window's picture at the end of the run";
  EXPECT_GT(height, 300u);
}

INSTANTIATE_TEST_SUITE_P(Programs, DemonstrationRun, testing::Values(Quillmere, Quillmerex),
                         [](const testing::TestParamInfo<Demonstration> &info) {
                           return std::string(info.param.graphicalMode ? "quillmere"
                                                                       : "quillmerex");
                         });

TEST(DemonstrationsSideBySide, EachStartIsANewLoginThatPlaysItsOwnFiftyYears) {
  DemoFolder folder(Quillmere);
  // Started in the same second, on one computer and one database.
  const Process first = folder.start("first.log");
  const Process second = folder.start("second.log");
  const Ending firstEnd = DemoFolder::wait(first);
  const Ending secondEnd = DemoFolder::wait(second);
  ASSERT_TRUE(firstEnd.inTime && secondEnd.inTime)
      << folder.log("first.log") << folder.log("second.log");
  EXPECT_EQ(firstEnd.exitCode, 0) << folder.log("first.log");
  EXPECT_EQ(secondEnd.exitCode, 0) << folder.log("second.log");

  const auto subjects = folder.rows("SELECT DISTINCT Subject FROM datExperimentTrials");
  ASSERT_EQ(subjects.size(), 2u);
  for (const auto &row : subjects)
    ExpectFiftyYears(folder, row.at("Subject").asText(), Quillmere);
  EXPECT_TRUE(folder.rows("SELECT * FROM datSubject").empty());
}

// A lab session on one server: twenty seats start the demonstration at once, every run reaches
// its end, and every participant's events are numbered 1..n with nothing lost or doubled.
TEST(DemonstrationsOnOneServer, TwentySeatsAtOnceEachRecordEveryEventOnce) {
  constexpr int Seats = 20;
  auto cluster = testing_support::PgCluster::Start();
  ASSERT_TRUE(cluster);
  const ServerDatabase server{cluster->uri(cluster->createDatabase()), cluster->password()};
  DemoFolder folder(Quillmere, &server);
  std::vector<Process> seats;
  for (int i = 0; i < Seats; ++i)
    seats.push_back(folder.start("seat" + std::to_string(i) + ".log"));
  for (int i = 0; i < Seats; ++i) {
    const Ending end = DemoFolder::wait(seats[std::size_t(i)]);
    const std::string log = folder.log("seat" + std::to_string(i) + ".log");
    EXPECT_TRUE(end.inTime) << "seat " << i << " still running after " << end.seconds << " s\n"
                            << log;
    EXPECT_EQ(end.exitCode, 0) << "seat " << i << "\n" << log;
  }
  const auto subjects = folder.rows("SELECT DISTINCT Subject FROM datExperimentTrials");
  ASSERT_EQ(subjects.size(), std::size_t(Seats));
  for (const auto &row : subjects) {
    const std::string subject = row.at("Subject").asText();
    ExpectFiftyYears(folder, subject, Quillmere);
    const auto events = folder.rows(
        "SELECT EventID FROM datExperimentTrials WHERE Subject = ? ORDER BY EventID", {subject});
    ASSERT_FALSE(events.empty());
    for (std::size_t k = 0; k < events.size(); ++k)
      ASSERT_EQ(events[k].at("EventID").asInteger(), std::int64_t(k + 1))
          << subject << ": the events are not numbered 1.." << events.size() << " once each";
    const auto years = folder.rows("SELECT Trial, COUNT(*) AS n FROM datTrialSummary WHERE "
                                   "Subject = ? GROUP BY Trial ORDER BY Trial",
                                   {subject});
    for (const auto &year : years)
      EXPECT_EQ(year.at("n").asInteger(), 1)
          << subject << ", year " << year.at("Trial").asInteger();
  }
}

TEST(ShippedInstructionPictures, EveryPictureTheBuildShipsIsReadByThePages) {
  for (const char *letter : {"A", "B", "C", "D", "Default"})
    for (int box = 1; box <= 6; ++box) {
      const fs::path file =
          fs::path(IMAGES_DIR) / letter / ("picBox" + std::to_string(box) + ".bmp");
      SCOPED_TRACE(file.string());
      auto picture = ReadBitmap(file.string());
      ASSERT_TRUE(picture.ok()) << picture.error().message;
      EXPECT_EQ(picture->width, 721);
      EXPECT_EQ(picture->height, 425);
    }
}

} // namespace
