// ventora-admin's simulate, export and plot run as processes on small fixture databases whose
// runs were played by the program's own window and engine.
#include "tools/admin/Pilot.h"
#include "database/Schema.h"
#include "database/Settings.h"
#include "platform/store/Store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char *Password = "workbench-test-password";

using Table = std::vector<std::vector<std::string>>;

// A strict reader of RFC 4180 text: every record ends with CR LF, a field is either plain (no
// quote, CR or LF in it) or quoted with inner quotes doubled and nothing after the closing quote
// but a comma or the end of the record, and every record has as many fields as the first.
Table ParseCsv(const std::string &text) {
  Table table;
  std::vector<std::string> record;
  std::string field;
  size_t i = 0;
  auto fail = [&](const std::string &why) {
    throw std::runtime_error(why + " at byte " + std::to_string(i));
  };
  while (i < text.size()) {
    field.clear();
    if (text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size())
          fail("a quoted field is not closed");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r') {
        if (text[i] == '"' || text[i] == '\n')
          fail("a plain field holds a quote or a bare line feed");
        field += text[i++];
      }
    }
    record.push_back(field);
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    if (text.compare(i, 2, "\r\n") != 0)
      fail("a record does not end with CR LF");
    i += 2;
    if (!table.empty() && record.size() != table.front().size())
      fail("a record has " + std::to_string(record.size()) + " fields where the header has " +
           std::to_string(table.front().size()));
    table.push_back(std::move(record));
    record.clear();
  }
  if (table.empty())
    throw std::runtime_error("no header record");
  return table;
}

TEST(StrictCsv, TheTestsReaderRefusesWhatIsNotRfc4180) {
  EXPECT_EQ(ParseCsv("a,b\r\n\"x,\"\"y\"\"\r\nz\",\r\n"),
            (Table{{"a", "b"}, {"x,\"y\"\r\nz", ""}}));
  for (const char *bad :
       {"a,b\n", "a,b\r\n1\r\n", "a\r\nx\"y\r\n", "a\r\n\"x\"y\r\n", "a\r\n\"x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseCsv(bad), std::runtime_error);
  }
}

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How a run of the tool ended.
struct Ran {
  int exitCode = -1; // -1 when a signal ended it
  int signal = 0;
  std::string output; // standard output and standard error together
};

// Limits for the tool's process.
struct Limits {
  long fileSize = -1;            // RLIMIT_FSIZE in bytes; -1: none
  bool ignoreSizeSignal = false; // a write beyond the limit fails with EFBIG instead of killing
};

class Workbench : public testing::Test {
protected:
  void SetUp() override {
    // In memory where the system offers it: a played run flushes every row it writes.
    std::string tmpl = std::string(access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp") +
                       "/ventora-workbench-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    folder_ = tmpl;
    settings_ = (folder_ / SettingsFileName).string();
    std::ofstream(settings_) << "DatabasePassword = " << Password << "\n";
    // As the tool wants it: others who may read it would be warned about on every run.
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::owner_write);
    database_ = (folder_ / "Tarnwell.db").string();
    auto made = CreateExperimentDatabase(database_, Password, SampleKind::Main);
    ASSERT_TRUE(made.ok()) << made.error().message;
    fs::create_directories(folder_ / "scratch");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // A run of `version` recorded in the fixture as the program records it, with the same
  // decision every time the window waits.
  void Play(const std::string &login, const std::string &version, double fossil, double defor) {
    auto run = pilot::Play(database_, Password, version, login,
                           [=](int, const pilot::Range &, const pilot::Range &) {
                             return pilot::Decision{fossil, defor};
                           });
    ASSERT_TRUE(run.ok()) << run.error().message;
  }

  void Exec(const std::string &sql, std::vector<store::Value> params = {}) {
    store::Key key(Password);
    auto db = store::Database::Open(database_, key, store::Access::ReadWrite);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto st = db->Execute(sql, params);
    ASSERT_TRUE(st.ok()) << sql << ": " << st.error().message;
  }

  // Every value as the tool should write it: the rows of a query, values as text.
  Table Rows(const std::string &sql, std::vector<store::Value> params = {}) {
    Table out;
    store::Key key(Password);
    auto db = store::Database::Open(database_, key, store::Access::ReadOnly);
    EXPECT_TRUE(db.ok());
    if (!db.ok())
      return out;
    auto rs = db->OpenRecordset(store::Source::query(sql, std::move(params)),
                                store::RecordsetType::Snapshot);
    EXPECT_TRUE(rs.ok()) << sql;
    if (!rs.ok())
      return out;
    const auto columns = rs->Columns();
    for (; !rs->Eof(); rs->MoveNext()) {
      std::vector<std::string> row;
      for (const auto &c : columns)
        row.push_back(rs->Field(c)->asText());
      out.push_back(row);
    }
    return out;
  }

  // Runs the tool with `args` after --settings; its throwaway files go to the fixture's
  // scratch folder.
  Ran Tool(const std::vector<std::string> &args, const Limits &limits = {}) {
    const fs::path log = folder_ / "tool.log";
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
      if (limits.fileSize >= 0) {
        rlimit r{rlim_t(limits.fileSize), rlim_t(limits.fileSize)};
        setrlimit(RLIMIT_FSIZE, &r);
      }
      signal(SIGXFSZ, limits.ignoreSizeSignal ? SIG_IGN : SIG_DFL);
      setenv("TMPDIR", (folder_ / "scratch").c_str(), 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      std::vector<std::string> all = {ADMIN_PATH, "--settings", settings_};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char *> argv;
      for (auto &a : all)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ADMIN_PATH, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Ran ran;
    if (WIFEXITED(status))
      ran.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
      ran.signal = WTERMSIG(status);
    ran.output = ReadFile(log);
    return ran;
  }

  Table ExportedFile(const fs::path &dir, const std::string &name) {
    try {
      return ParseCsv(ReadFile(dir / name));
    } catch (const std::exception &e) {
      ADD_FAILURE() << name << ": " << e.what();
      return {};
    }
  }

  // Every file under the folder, by its path inside it.
  std::map<std::string, std::string> FilesIn(const fs::path &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file())
        files[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path());
    return files;
  }

  fs::path folder_;
  std::string settings_;
  std::string database_;
};

// The columns of a parsed file by name, for each data record.
std::vector<std::map<std::string, std::string>> Records(const Table &table) {
  std::vector<std::map<std::string, std::string>> out;
  for (size_t r = 1; r < table.size(); ++r) {
    std::map<std::string, std::string> record;
    for (size_t c = 0; c < table[0].size(); ++c)
      record[table[0][c]] = table[r][c];
    out.push_back(record);
  }
  return out;
}

const char *const ResultFiles[] = {"datSubject.csv", "datExperimentTrials.csv",
                                   "datTrialSummary.csv", "datUserTimesSummary.csv",
                                   "datQuestionnaire.csv"};

// Answers the way people type them: quotes, commas, line breaks, letters beyond ASCII.
const char *const Answers[] = {
    "He said \"cut emissions\", then waited",
    "first line\r\nsecond line\nthird, with a comma",
    "Zoë from Kraków: 1,5 GtC — \"ja\"",
    " leading and trailing blanks ",
};

TEST_F(Workbench, ExportReadsBackThroughAStrictCsvParserWithEveryColumnExplained) {
  Play("p1", "A", 7, 1.3);
  Play("Zoë", "B", 6.5, 1.2);
  int n = 0;
  for (const char *answer : Answers) {
    Exec("INSERT INTO datQuestionnaire (Subject, Version, QuestionNumber, QuestionAnswer) "
         "VALUES (?, 'A', ?, ?)",
         {"p1", ++n, answer});
  }
  Exec("INSERT INTO datSubject (Subject, Version, Condition, Major, Country, Date) "
       "VALUES ('Zoë', 'B', 'continuous', ?, 'Österreich', '2026-12-13')",
       {Answers[0]});
  const fs::path out = folder_ / "out";
  fs::create_directories(out);
  const Ran ran = Tool({"export", "--db", database_, out.string()});
  ASSERT_EQ(ran.exitCode, 0) << ran.output;

  for (const char *file : ResultFiles) {
    SCOPED_TRACE(file);
    const std::string table = std::string(file).substr(0, std::string(file).find('.'));
    const Table exported = ExportedFile(out, file);
    const Table stored = Rows("SELECT * FROM \"" + table + "\" ORDER BY rowid");
    ASSERT_FALSE(exported.empty());
    EXPECT_EQ(Table(exported.begin() + 1, exported.end()), stored);
  }
  std::vector<std::string> answers;
  for (const auto &r : Records(ExportedFile(out, "datQuestionnaire.csv")))
    answers.push_back(r.at("QuestionAnswer"));
  EXPECT_EQ(answers, std::vector<std::string>(std::begin(Answers), std::end(Answers)));

  // Every column of every file, the codebook's own included, has a type and a meaning.
  std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> codebook;
  for (const auto &r : Records(ExportedFile(out, "codebook.csv")))
    codebook[{r.at("file"), r.at("column")}] = r;
  for (const std::string file : {"datSubject.csv", "datExperimentTrials.csv", "datTrialSummary.csv",
                                 "datUserTimesSummary.csv", "datQuestionnaire.csv",
                                 "datAssignments.csv", "years.csv", "codebook.csv"}) {
    const Table t = ExportedFile(out, file);
    ASSERT_FALSE(t.empty()) << file;
    for (const std::string &column : t[0]) {
      SCOPED_TRACE(file + " " + column);
      auto it = codebook.find({file, column});
      ASSERT_NE(it, codebook.end());
      EXPECT_FALSE(it->second.at("type").empty());
      EXPECT_FALSE(it->second.at("meaning").empty());
      EXPECT_EQ(it->second.at("meaning").find("does not know"), std::string::npos);
    }
  }
}

TEST_F(Workbench, YearsAgreeWithTheYearSummariesAndAddUpToTheStock) {
  Play("p1", "A", 7, 1.3);
  Play("p2", "Delay3", 0, 0); // the initial pipeline arrives before any decision
  Play("p3", "TimeDriven", 6.88, 1.3);
  // A returning participant may log in with the login in other letters; the run is one.
  for (const char *table : {"datExperimentTrials", "datTrialSummary"})
    Exec(std::string("UPDATE ") + table +
         " SET Subject = 'P1' WHERE Subject = 'p1' AND Trial > 25");
  const fs::path out = folder_ / "out";
  fs::create_directories(out);
  ASSERT_EQ(Tool({"export", "--db", database_, out.string()}).exitCode, 0);
  const auto years = Records(ExportedFile(out, "years.csv"));
  ASSERT_EQ(years.size(), 150u);

  std::map<std::string, double> before; // the stock at the end of the participant's last year
  for (const auto &v : Rows("SELECT Version, InitialAmountInTank FROM tblSetup"))
    before[v[0]] = std::stod(v[1]);
  for (const auto &y : years) {
    SCOPED_TRACE(y.at("login") + " year " + y.at("year"));
    const Table summary = Rows(
        "SELECT UserInFlow, UserInFlowDefor, AmountInTank, TotBonus, StartYear + Trial, "
        "GoalAmount - LowerBoundFromGoal, GoalAmount + UpperBoundFromGoal FROM datTrialSummary "
        "WHERE Subject = ? AND Version = ? AND Trial = ?",
        {y.at("login"), y.at("version"), std::stoi(y.at("year"))});
    ASSERT_EQ(summary.size(), 1u);
    const std::pair<const char *, int> agree[] = {
        {"fossil", 0},        {"deforestation", 1}, {"stock", 2},     {"total_cost", 3},
        {"calendar_year", 4}, {"goal_lower", 5},    {"goal_upper", 6}};
    for (const auto &[column, index] : agree)
      EXPECT_NEAR(std::stod(y.at(column)), std::stod(summary[0][size_t(index)]), 1e-9) << column;
    // What arrived and what was absorbed make the year's change of the stock.
    double &last = before[y.at("version")];
    const double stock = std::stod(y.at("stock"));
    EXPECT_NEAR(last + std::stod(y.at("arriving_emissions")) - std::stod(y.at("absorption")), stock,
                1e-6);
    last = stock;
    EXPECT_FALSE(y.at("decision_seconds").empty());
  }
}

TEST_F(Workbench, ExportTakesTheFilteredParticipantsWhole) {
  Play("p1", "A", 7, 1.3);
  Play("p2", "B", 7, 1.3);
  Exec("UPDATE datExperimentTrials SET Date = '2026-01-05' WHERE Subject = 'p1'");
  Exec("UPDATE datExperimentTrials SET Date = '2026-01-05' WHERE Subject = 'p2' AND Trial < 30");
  Exec("UPDATE datExperimentTrials SET Date = '2026-02-01' WHERE Subject = 'p2' AND Trial >= 30");
  struct Case {
    std::vector<std::string> options;
    std::set<std::string> logins; // in every file that has rows
  } cases[] = {
      {{}, {"p1", "p2"}},
      {{"--version", "a"}, {"p1"}},
      {{"--login", "P2"}, {"p2"}},
      {{"--login", "p2", "--version", "A"}, {}},
      {{"--since", "2026-01-06"}, {"p2"}},
      {{"--since", "2026-03-01"}, {}},
  };
  for (const auto &c : cases) {
    std::string name;
    for (const auto &o : c.options)
      name += o + " ";
    SCOPED_TRACE(name);
    const fs::path out = folder_ / ("out" + std::to_string(&c - cases));
    fs::create_directories(out);
    std::vector<std::string> args = {"export", "--db", database_};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(out.string());
    const Ran ran = Tool(args);
    // A filter that selects nobody is a mistake to be told, not an empty export.
    if (c.logins.empty()) {
      EXPECT_EQ(ran.exitCode, 1) << ran.output;
      EXPECT_NE(ran.output.find("no participant of"), std::string::npos) << ran.output;
      EXPECT_TRUE(fs::is_empty(out));
      continue;
    }
    ASSERT_EQ(ran.exitCode, 0) << ran.output;
    for (const char *file : {"datExperimentTrials.csv", "datTrialSummary.csv", "years.csv"}) {
      std::set<std::string> logins;
      size_t rows = 0;
      for (const auto &r : Records(ExportedFile(out, file))) {
        logins.insert(r.count("Subject") ? r.at("Subject") : r.at("login"));
        ++rows;
      }
      EXPECT_EQ(logins, c.logins) << file;
      // A participant is taken whole: fifty years each.
      if (std::string(file) == "years.csv") {
        EXPECT_EQ(rows, 50 * c.logins.size());
      }
    }
  }
  for (const char *bad : {"2026-13-01", "yesterday", "2026-02-30"}) {
    const Ran ran = Tool({"export", "--db", database_, "--since", bad, folder_.string()});
    EXPECT_EQ(ran.exitCode, 2) << bad << ran.output;
  }
}

TEST_F(Workbench, AnExportStoppedByAFullDiskLeavesTheEarlierExportAsItWas) {
  Play("p1", "A", 7, 1.3);
  const fs::path out = folder_ / "out";
  fs::create_directories(out);
  ASSERT_EQ(Tool({"export", "--db", database_, out.string()}).exitCode, 0);
  const auto earlier = FilesIn(out);
  auto hidden = [](const std::string &path) {
    return fs::path(path).filename().string()[0] == '.';
  };
  // The eight files of the set, the six of its configuration and their column dictionary.
  ASSERT_EQ(std::count_if(earlier.begin(), earlier.end(),
                          [&](const auto &f) { return !hidden(f.first); }),
            15);
  ASSERT_GT(earlier.at("datExperimentTrials.csv").size(), 45000u);
  Play("p2", "A", 8, 1.3); // the next export would hold more

  // Files may grow to 40 kB: the database's shared-memory file fits, the event table does not.
  struct Case {
    const char *what;
    Limits limits;
  } cases[] = {
      {"the write fails (EFBIG)", {40000, true}},
      {"the process is killed in the middle of a write", {40000, false}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Ran ran = Tool({"export", "--db", database_, out.string()}, c.limits);
    EXPECT_NE(ran.exitCode, 0) << ran.output;
    std::map<std::string, std::string> now = FilesIn(out);
    // A process killed outright cannot remove its temporary files; they stay hidden and apart
    // until the next export.
    if (!c.limits.ignoreSizeSignal)
      for (auto it = now.begin(); it != now.end();)
        it = hidden(it->first) && !earlier.count(it->first) ? now.erase(it) : std::next(it);
    else
      EXPECT_NE(ran.output.find("datExperimentTrials.csv"), std::string::npos) << ran.output;
    EXPECT_TRUE(now == earlier);
  }
  // The next export completes the set and clears what the killed one left.
  ASSERT_EQ(Tool({"export", "--db", database_, out.string()}).exitCode, 0);
  const auto after = FilesIn(out);
  EXPECT_GT(after.at("datExperimentTrials.csv").size(),
            earlier.at("datExperimentTrials.csv").size());
  std::set<std::string> names, earlierNames;
  for (const auto &[name, bytes] : after)
    names.insert(name);
  for (const auto &[name, bytes] : earlier)
    earlierNames.insert(name);
  EXPECT_EQ(names, earlierNames);
}

// The years simulate prints: year -> the line's fields after the calendar year.
std::map<int, std::vector<std::string>> SimulatedYears(const std::string &output) {
  std::map<int, std::vector<std::string>> years;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    if (w.size() >= 9 && std::regex_match(w[0], std::regex(R"(\d+)")))
      years[std::stoi(w[0])] = std::vector<std::string>(w.begin() + 2, w.end());
  }
  return years;
}

TEST_F(Workbench, SimulatePlaysTheDecisionsOfAFileOnAThrowawayCopy) {
  const std::string before = ReadFile(database_);
  const fs::path decisions = folder_ / "decisions.csv";
  std::ofstream(decisions) << "fossil, deforestation\r\n7,1.3\n\n7.2,1.4\n";
  const Ran ran = Tool({"simulate", "--db", database_, "--decisions", decisions.string(), "A"});
  ASSERT_EQ(ran.exitCode, 0) << ran.output;
  auto years = SimulatedYears(ran.output);
  ASSERT_EQ(years.size(), 50u) << ran.output;
  // fossil, deforestation, then the stock...; the last row goes on once the file is used up.
  EXPECT_EQ(years[1][0] + " " + years[1][1], "7.000 1.300");
  for (int year : {2, 3, 50})
    EXPECT_EQ(years[year][0] + " " + years[year][1], "7.200 1.400") << year;
  EXPECT_EQ(ran.output.find('*'), std::string::npos) << "no decision was out of range";
  EXPECT_TRUE(ReadFile(database_) == before) << "the database itself is never played on";
  EXPECT_TRUE(fs::is_empty(folder_ / "scratch")) << "the throwaway copy is gone";

  // A decision beyond the ranges is brought to the nearest limit, and the year is marked.
  const Ran high = Tool({"simulate", "--db", database_, "--decisions", "50,0", "A"});
  ASSERT_EQ(high.exitCode, 0) << high.output;
  years = SimulatedYears(high.output);
  EXPECT_EQ(years[1][0], "8.394") << high.output; // 6.88 and 22 % more
  EXPECT_EQ(years[1][1], "0.637");                // 1.30 and 51 % less
  EXPECT_EQ(years[1].back(), "*");
}

TEST_F(Workbench, SimulateRefusesWhatItCannotPlay) {
  const fs::path noHeader = folder_ / "no-header.csv";
  std::ofstream(noHeader) << "7,1.3\n";
  const fs::path badRow = folder_ / "bad-row.csv";
  std::ofstream(badRow) << "fossil,deforestation\n7,1.3\n7;1.3\n";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char *says;
  } cases[] = {
      {{"A", "--seed", "3"}, 2, "--seed goes with --participants"},
      {{"A", "--participants", "3", "--decisions", "7,1.3"}, 2, "exclude each other"},
      {{"A", "--participants", "0"}, 2, "--participants"},
      {{"A", "--decisions", "seven"}, 2, "FOSSIL,DEFOR"},
      {{"A", "--decisions", (folder_ / "missing.csv").string()}, 1, "missing.csv cannot be read"},
      {{"A", "--decisions", noHeader.string()}, 1, "line 1: the first line must be the header"},
      {{"A", "--decisions", badRow.string()}, 1, "line 3"},
      {{"Nowhere"}, 1, "Version \"Nowhere\", table tblSetup"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"simulate", "--db", database_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran ran = Tool(args);
    EXPECT_EQ(ran.exitCode, c.exitCode) << ran.output;
    EXPECT_NE(ran.output.find(c.says), std::string::npos) << ran.output;
  }
  EXPECT_TRUE(fs::is_empty(folder_ / "scratch"));
}

TEST_F(Workbench, RandomParticipantsAreReproducibleFromTheirSeed) {
  auto summary = [&](const std::string &seed) {
    const Ran ran =
        Tool({"simulate", "--db", database_, "--participants", "6", "--seed", seed, "A"});
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    return ran.output;
  };
  const std::string first = summary("11");
  EXPECT_EQ(summary("11"), first);
  EXPECT_NE(summary("12"), first);
  for (const char *row : {"final stock", "total cost", "earnings"})
    EXPECT_NE(first.find(row), std::string::npos) << first;
}

// The width and height in a PNG file's header; 0 and 0 for anything else.
std::pair<unsigned, unsigned> PngSize(const std::string &bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
    return {0, 0};
  auto be32 = [&](size_t at) {
    unsigned v = 0;
    for (size_t i = 0; i < 4; ++i)
      v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

TEST_F(Workbench, PlotDrawsAParticipantOrAVersionAndSaysWhenThereIsNothing) {
  Play("p1", "A", 7, 1.3);
  Play("p2", "A", 6.5, 1.0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"--login", "p1"}, 0},
      {{"--version", "A"}, 0},
      {{"--login", "nobody"}, 1},
      {{}, 2},
  };
  for (const auto &c : cases) {
    const fs::path png = folder_ / "plot.png";
    fs::remove(png);
    std::vector<std::string> args = {"plot", "--db", database_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(png.string());
    const Ran ran = Tool(args);
    SCOPED_TRACE(ran.output);
    EXPECT_EQ(ran.exitCode, c.exitCode);
    if (c.exitCode == 0)
      EXPECT_EQ(PngSize(ReadFile(png)), std::make_pair(1400u, 1050u));
    else
      EXPECT_FALSE(fs::exists(png));
  }
  const fs::path png = folder_ / "simulated.png";
  const Ran ran = Tool({"simulate", "--db", database_, "--png", png.string(), "A"});
  EXPECT_EQ(ran.exitCode, 0) << ran.output;
  EXPECT_EQ(PngSize(ReadFile(png)), std::make_pair(1400u, 1050u));
}

} // namespace
