// Pilot runs of a version through the program's own window and engine, headless.
#include "tools/admin/Pilot.h"

#include "database/Configuration.h"
#include "database/ConfigurationColumns.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "database/Participants.h"
#include "database/Resume.h"
#include "database/Schema.h"
#include "engine/SimulationState.h"
#include "display/Simulator.h"
#include "database/Visit.h"
#include "platform/forms/Input.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"
#include "visit/modSetup.h"
#include "platform/store/Store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

namespace pilot {
namespace {

namespace fs = std::filesystem;

// Virtual time a run may take: far more than any configuration's years need.
constexpr double RunLimitMs = 1e11;
// Offers of a decision for one year before the run counts as stuck.
constexpr int MostOffersPerYear = 3;

// The program reads every configuration table in the order of its own columns (ID, LabelNumber),
// so the order of the copy matters only for the eye; a server has no row order of its own.
support::Status copyTable(store::Database &from, store::Database &to, const std::string &table,
                          bool fromServer) {
  VENTORA_TRY_ASSIGN(auto rs,
                     from.OpenRecordset(store::Source::query("SELECT * FROM " + table +
                                                             (fromServer ? "" : " ORDER BY rowid")),
                                        store::RecordsetType::Snapshot));
  const auto columns = rs.Columns();
  std::string names, marks;
  for (const auto &c : columns) {
    names += (names.empty() ? "\"" : ", \"") + c + "\"";
    marks += marks.empty() ? "?" : ", ?";
  }
  const std::string insert = "INSERT INTO \"" + table + "\" (" + names + ") VALUES (" + marks + ")";
  for (; !rs.Eof(); rs.MoveNext()) {
    std::vector<store::Value> values;
    for (const auto &c : columns) {
      auto v = rs.Field(c);
      values.push_back(v ? v.value() : store::Value());
    }
    if (auto st = to.Execute(insert, values); !st)
      return st.error().within(table + ": ");
  }
  return support::success();
}

// A folder for throwaway files: memory-backed where the system has one, since a pilot run
// writes and flushes every row.
std::string scratchRoot() {
  if (const char *tmp = std::getenv("TMPDIR"); tmp && *tmp)
    return tmp;
  if (::access("/dev/shm", W_OK | X_OK) == 0)
    return "/dev/shm";
  return "/tmp";
}

forms::Control &control(const char *name) {
  return SimulatorWindow().control(name);
}

Range shownRange(const char *from, const char *to) {
  const double a = NumericValue(control(from).text()), b = NumericValue(control(to).text());
  return {std::min(a, b), std::max(a, b)};
}

// One key per password for the whole process: a key remembers what it derived for a file, and
// deriving it again for every run would cost more than the run.
store::Key &keyFor(const std::string &password) {
  static std::map<std::string, std::unique_ptr<store::Key>> keys;
  auto &key = keys[password];
  if (!key)
    key = std::make_unique<store::Key>(password);
  return *key;
}

// Points the program's database access at the file, unless it points there already: a new
// configuration forgets the key's derivations.
void useDatabase(const std::string &path, const std::string &password) {
  static std::string configuredPath, configuredPassword;
  if (path == configuredPath && password == configuredPassword && DatabasePath() == path)
    return;
  ConfigureDatabase(path, password);
  configuredPath = path;
  configuredPassword = password;
}

double within(double wanted, const Range &range) {
  return std::clamp(wanted, range.low, range.high);
}

} // namespace

support::Result<std::unique_ptr<Scratch>> Scratch::Make(const std::string &source,
                                                        const std::string &sourcePassword,
                                                        const std::string &password) {
  std::unique_ptr<Scratch> scratch(new Scratch);
  std::string pattern = scratchRoot() + "/ventora-pilot-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    const int number = errno;
    return support::Error::io(number, "cannot create a temporary folder under " + scratchRoot());
  }
  scratch->folder_ = pattern;
  scratch->path_ = pattern + "/pilot.db";
  VENTORA_TRY(CreateExperimentDatabase(scratch->path_, password, SampleKind::Empty));
  store::Key key(password);
  store::Key sourceKey(sourcePassword);
  VENTORA_TRY_ASSIGN(auto from, store::Database::OpenSnapshot(source, sourceKey));
  VENTORA_TRY_ASSIGN(auto to, store::Database::Open(scratch->path_, key, store::Access::ReadWrite));
  VENTORA_TRY(to.Execute("BEGIN"));
  // The configuration a run reads; the result tables of the source stay behind.
  for (const std::string &table : ConfigurationTables())
    VENTORA_TRY(copyTable(from, to, table, store::IsServer(source)));
  VENTORA_TRY(to.Execute("COMMIT"));
  to.Close();
  from.Close();
  return scratch;
}

Scratch::~Scratch() {
  std::error_code ignored;
  if (!folder_.empty())
    fs::remove_all(folder_, ignored);
}

support::Result<Outcome> Play(const std::string &path, const std::string &password,
                              const std::string &version, const std::string &login,
                              const Policy &policy) {
  ResetProgramState();
  Visit() = VisitValues{};
  useDatabase(path, password);
  Outcome outcome;
  bool finished = false;
  std::string failure;
  {
    headless::HeadlessUi ui;
    // Nobody is at the screen: a question (the database's retry prompt) is answered No, which
    // ends the run; the message is reported below.
    ui.unscripted = [](const forms::MessageBox &) { return forms::Answer::No; };
    SetSimulatorHooks(UnattendedHooks([&finished] {
      finished = true;
      forms::EndProgram(0);
    }));
    SetEndExperimentHandler([] { forms::EndProgram(1); });
    Subject() = login;
    Version() = version;

    std::int32_t lastOffered = -1; // the year whose decision was offered last
    int offers = 0;
    auto waiting = [&] {
      forms::Form &window = SimulatorWindow();
      if (!window.loaded() || !control("cmdNextTrial").enabled ||
          control("Timer1").timerEnabled() || State().Trial >= Setup().MaxTrial)
        return false;
      // A time-driven year goes on by itself; the participant decides once in each.
      if (Setup().IsTimeDriven)
        return State().Trial >= 1 && State().Trial != lastOffered;
      for (const char *t : {"tmrUserDelay", "tmrUserMv", "tmrEnvDelay", "tmrEnvMv"})
        if (control(t).timerEnabled())
          return false;
      return true;
    };
    auto decide = [&] {
      const std::int32_t year = Setup().IsTimeDriven ? State().Trial : State().Trial + 1;
      offers = year == lastOffered ? offers + 1 : 1;
      if (offers > MostOffersPerYear)
        throw std::runtime_error("year " + std::to_string(year) +
                                 ": the window refuses every decision within its ranges");
      lastOffered = Setup().IsTimeDriven ? State().Trial : year;
      const Range fossilRange = shownRange("txtEmmFossFromVal", "txtEmmFossToVal");
      const Range deforRange = shownRange("txtEmmDeforFromVal", "txtEmmDeforToVal");
      const Decision wanted = policy(year, fossilRange, deforRange);
      const Decision made{within(wanted.fossil, fossilRange),
                          within(wanted.deforestation, deforRange)};
      if (made.fossil != wanted.fossil || made.deforestation != wanted.deforestation)
        outcome.adjusted.insert(year);
      // Set as the demonstration sets them: the unit-block view's keyboard filter would drop
      // the decimal point of a typed decision.
      forms::editText(control("txtUsrInflowVal"), ShortestText(made.fossil));
      forms::editText(control("txtUsrInflowValDefor"), ShortestText(made.deforestation));
      forms::click(control("cmdNextTrial"));
    };
    std::function<void()> arm = [&] {
      ui.when(
          waiting,
          [&] {
            decide();
            arm();
          },
          "decision");
    };
    try {
      int code = ui.run(
          [] {
            LoadVersionConfiguration();
            SizePipelines();
            CheckNewUser();
            PrepareRunState();
            ShowSimulatorWindow();
          },
          0);
      if (code < 0) {
        arm();
        ui.runFor(RunLimitMs);
      }
    } catch (const std::exception &e) {
      failure = e.what();
    }
    if (!finished && failure.empty()) {
      // The program's own message, without what it tells the participant about ending (the
      // program ends the tool's run, not the tool).
      for (const auto &box : ui.messages())
        if (box.text.find("Enter emissions within") == std::string::npos)
          failure = box.text.substr(0, std::min(box.text.find("\r\n\r\n"), box.text.find("\n\n")));
      if (failure.empty())
        failure = "the run did not come to its end";
    }
    outcome.totalCost = State().TotBonus;
    outcome.earnings = Earnings(State().TotBonus, Setup().BaseMoney);
    outcome.graphicalMode = Setup().graphicalMode;
    outcome.unit = Setup().YUnits;
    SimulatorWindow().discard();
  }
  ReleaseDatabase();
  if (!finished)
    return support::Error::other("version " + version + ": " + failure);

  VENTORA_TRY_ASSIGN(auto db,
                     store::Database::Open(path, keyFor(password), store::Access::ReadOnly));
  VENTORA_TRY_ASSIGN(outcome.years, ReadYearRows(db, ParticipantFilter{version, login, {}}));
  return outcome;
}

} // namespace pilot
