// Loading the configuration of the chosen version into the shared ExperimentSetup; the first
// problem comes back as a configuration error, before anything is written.
#include "database/Configuration.h"

#include "database/ConfigurationReader.h"
#include "database/VisitTexts.h"
#include "database/modDatabase.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "engine/SimulationState.h"
#include "platform/forms/Ui.h"
#include "platform/support/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace configuration;

namespace {

// Context text passed to every OpenTable call of the version loaders below.
const char *const LoadingSetup = "Loading configuration setup";

// The loaders' reaction: the first problem, as the configuration error the loader returns.
class FirstProblem {
public:
  FirstProblem() = default;
  FirstProblem(const FirstProblem &) = delete; // `report` refers to this one
  FirstProblem &operator=(const FirstProblem &) = delete;
  // Keeps only the first message and ignores the column, so the status names the earliest problem
  // in reading order and later reports are dropped.
  const Report report = [this](const std::string &, const std::string &message) {
    if (!error_)
      error_ = support::Error::configuration(message);
  };
  // Success when nothing was reported; otherwise the first configuration error.
  support::Status status() const {
    if (error_)
      return *error_;
    return support::success();
  }

private:
  std::optional<support::Error> error_;
};

// The end of a program run whose configuration cannot be used.
void endOnConfigurationError(const support::Status &status) {
  // A successful status returns and lets the caller go on; a failed one does not come back, since
  // ConfigurationError is declared noreturn.
  if (!status)
    ConfigurationError(status.error());
}

// The value loaders use the first row of the table sorted one way; without rows the value stays
// and the result is false.
support::Result<bool> firstLabelValue(const std::string &table, const std::string &order,
                                      double &out) {
  // The version's rows of `table` in the order `order` appends, so " Desc" gives the largest label
  // first and " Asc" the smallest.
  Recordset rs = OpenTable(labelQuery(table, Version(), order), true, LoadingSetup);
  // An empty table leaves `out` as it was and gives false, so the caller keeps its earlier value.
  bool found = !rs.Eof();
  FirstProblem problem;
  if (found) {
    rs.MoveFirst();
    // NumericValue turns the label's text into the scale value; the check tool reports a label
    // that does not begin with a number as read as 0.
    out = NumericValue(readText(rs, Place{Version(), table}, "LabelName", problem.report));
  }
  // The recordset and the database are closed before the status is checked, so an early error
  // return leaves neither open.
  rs.Close();
  CloseDatabase();
  // A reading problem outranks `found`: the result is the error even though `out` may already hold
  // the value.
  VENTORA_TRY(problem.status());
  return found;
}

support::Result<double> labelStep(const std::vector<std::string> &list, const std::string &table) {
  if (list.size() < 2)
    return support::Error::configuration(
        Place{Version(), table}.where() +
        ": at least two labels are needed to derive the scale's step, but the configuration "
        "counts " +
        std::to_string(list.size()) + ".");
  // The step is the second label minus the first: labels "10", "20" give 10, and the bottom
  // loaders place the bottom one step below the smallest label, here 0.
  return NumericValue(list[1]) - NumericValue(list[0]);
}

} // namespace

// The message gets a note that nothing was recorded; EndProgram exits with the configuration code.
void ConfigurationError(const support::Error &error) {
  forms::MsgBox(error.message + "\r\n\r\nThe program ends now; nothing has been recorded.",
                forms::Buttons::OK, "Configuration error", forms::Icon::Critical);
  forms::EndProgram(support::codes::Configuration);
}

void LoadVersions(forms::Control &cboVersion) {
  // Versions come sorted by name; a tblSetup without rows leaves the list empty and nothing
  // selected.
  Recordset rs = OpenTable(Source::query("select Version from tblSetup order by version"), true,
                           "Loading versions");
  for (; !rs.Eof(); rs.MoveNext())
    cboVersion.addItem(FieldValue(rs, "Version", "Loading versions").asText());
  rs.Close();
  CloseDatabase();
  if (!cboVersion.items.empty())
    cboVersion.setListIndex(0);
}

namespace {

support::Status loadSetup() {
  Recordset rs = OpenTable(setupQuery(Version()), true, LoadingSetup);
  // A version without a tblSetup row is reported before readSetup runs, so readSetup always gets a
  // current row.
  if (rs.Eof()) {
    rs.Close();
    CloseDatabase();
    return support::Error::configuration(Place{Version(), "tblSetup"}.where() +
                                         ": there is no row for this version.");
  }
  rs.MoveFirst();
  FirstProblem problem;
  readSetup(rs, Version(), Setup(), problem.report);
  rs.Close();
  CloseDatabase();
  return problem.status();
}

// Reads Setup().DelayScenario, so loadSetup must have run first.
support::Status loadDelayScenario() {
  ExperimentSetup &s = Setup();
  Recordset rs = OpenTable(scenarioQuery(s.DelayScenario), true, LoadingSetup);
  FirstProblem problem;
  readDelayScenario(rs, Version(), s, problem.report);
  rs.Close();
  CloseDatabase();
  VENTORA_TRY(problem.status());
  // Only after a clean read do the rounded first inflow and outflow delays become the state's
  // starting values.
  State().UserInflowTP = RoundToInt16(s.inflowDelayValue[0]);
  State().UserOutflowTP = RoundToInt16(s.outflowDelayValue[0]);
  return support::success();
}

support::Status loadList(const std::string &table, std::int16_t count,
                         std::vector<std::string> &list) {
  // An empty order string leaves the row order to labelQuery; readLabelList reads `count` labels
  // into `list`.
  Recordset rs = OpenTable(labelQuery(table, Version(), ""), true, LoadingSetup);
  FirstProblem problem;
  readLabelList(rs, Place{Version(), table}, count, list, problem.report);
  rs.Close();
  CloseDatabase();
  return problem.status();
}

support::Status loadTankLabels() {
  // The counts come from tblSetup, so loadSetup must run before any list loader.
  return loadList("tblLabels", Setup().numMarks, Setup().TankLabels);
}
support::Status loadAmountLabels() {
  return loadList("tblAmtLabels", Setup().numAmtMarks, Setup().AmountLabels);
}
support::Status loadEmissionLabels() {
  return loadList("tblEmmLabels", Setup().numEmmMarks, Setup().EmissionLabels);
}
support::Status loadAbsorptionLabels() {
  return loadList("tblAbsLabels", Setup().numAbsMarks, Setup().AbsorptionLabels);
}

support::Status loadTankTopValue() {
  // The largest label becomes TankTopValue; without labels it keeps its value.
  VENTORA_TRY(firstLabelValue("tblLabels", " Desc", Setup().TankTopValue));
  return support::success();
}

support::Status loadTankBottomValue() {
  double first = 0;
  VENTORA_TRY_ASSIGN(const bool found, firstLabelValue("tblLabels", " Asc", first));
  if (found) {
    // The step comes from Setup().TankLabels, so loadTankLabels must run first; smallest label 10
    // with labels "10", "20" gives a bottom of 0.
    VENTORA_TRY_ASSIGN(const double step, labelStep(Setup().TankLabels, "tblLabels"));
    Setup().TankBottomValue = first - step;
  }
  return support::success();
}

// An axis top: the largest label, rounded, when the table has labels.
support::Status loadAxisTop(const std::string &table, std::int16_t &top) {
  double v = 0;
  VENTORA_TRY_ASSIGN(const bool found, firstLabelValue(table, " Desc", v));
  // Without labels the axis top keeps its value.
  if (found)
    top = RoundToInt16(v);
  return support::success();
}

support::Status loadAmountAxisBottom() {
  double first = 0;
  VENTORA_TRY_ASSIGN(const bool found, firstLabelValue("tblAmtLabels", " Asc", first));
  if (found) {
    // Same rule as the tank bottom, from AmountLabels, rounded to a 16-bit integer for the axis.
    VENTORA_TRY_ASSIGN(const double step, labelStep(Setup().AmountLabels, "tblAmtLabels"));
    Setup().AmountAxisBottom = RoundToInt16(first - step);
  }
  return support::success();
}

} // namespace

support::Status ReadVersionConfiguration() {
  // Order matters: the setup row gives Language and DelayScenario, which the next steps read; the
  // first failure returns and skips the rest.
  VENTORA_TRY(loadSetup());
  // Every form from here on speaks the version's language.
  LoadTexts(Setup().Language);
  VENTORA_TRY(loadDelayScenario());
  BuildDelaySchedule();
  return support::success();
}

support::Status ReadLabelLists() {
  // The lists load before the bottoms, because the tank and amount bottoms take their step from
  // the loaded lists.
  VENTORA_TRY(loadTankLabels());
  VENTORA_TRY(loadAmountLabels());
  VENTORA_TRY(loadEmissionLabels());
  VENTORA_TRY(loadAbsorptionLabels());
  VENTORA_TRY(loadTankTopValue());
  VENTORA_TRY(loadTankBottomValue());
  VENTORA_TRY(loadAxisTop("tblAbsLabels", Setup().AbsorptionAxisTop));
  VENTORA_TRY(loadAxisTop("tblEmmLabels", Setup().EmissionAxisTop));
  VENTORA_TRY(loadAxisTop("tblAmtLabels", Setup().AmountAxisTop));
  VENTORA_TRY(loadAmountAxisBottom());
  return support::success();
}

// Each wrapper runs its loader and ends the program on a problem, so it returns only when the
// loader succeeded.
void LoadSetup() {
  endOnConfigurationError(loadSetup());
}

void LoadDelayScenario() {
  endOnConfigurationError(loadDelayScenario());
}

void BuildDelaySchedule() {
  // Builds the schedule from the scenario values already in Setup(); it has no failure path here.
  buildDelaySchedule(Setup());
}

void LoadVersionConfiguration() {
  endOnConfigurationError(ReadVersionConfiguration());
}

void LoadTankLabels() {
  endOnConfigurationError(loadTankLabels());
}
void LoadAmountLabels() {
  endOnConfigurationError(loadAmountLabels());
}
void LoadEmissionLabels() {
  endOnConfigurationError(loadEmissionLabels());
}
void LoadAbsorptionLabels() {
  endOnConfigurationError(loadAbsorptionLabels());
}
void LoadTankTopValue() {
  endOnConfigurationError(loadTankTopValue());
}
void LoadTankBottomValue() {
  endOnConfigurationError(loadTankBottomValue());
}
void LoadAbsorptionAxisTop() {
  endOnConfigurationError(loadAxisTop("tblAbsLabels", Setup().AbsorptionAxisTop));
}
void LoadEmissionAxisTop() {
  endOnConfigurationError(loadAxisTop("tblEmmLabels", Setup().EmissionAxisTop));
}
void LoadAmountAxisTop() {
  endOnConfigurationError(loadAxisTop("tblAmtLabels", Setup().AmountAxisTop));
}
void LoadAmountAxisBottom() {
  endOnConfigurationError(loadAmountAxisBottom());
}

void LoadLabelLists() {
  endOnConfigurationError(ReadLabelLists());
}

bool InitialPipelineMeetsOneYearDelay(const ExperimentSetup &s, int inflowDelay, int outflowDelay) {
  // Example: InitialBackOrder 5 with inflow delay 1 gives true; with inflow delay 2 the result
  // rests on the outflow pair alone.
  return (s.InitialBackOrder != 0 && inflowDelay == 1) ||
         (s.InitialForwardDischarge != 0 && outflowDelay == 1);
}
