// Loading the configuration of the chosen version into the shared ExperimentSetup; the first
// problem stops the program before anything is written.
#include "database/Configuration.h"

#include "database/ConfigurationReader.h"
#include "database/modDatabase.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "engine/SimulationState.h"
#include "platform/forms/Ui.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace configuration;

namespace {

const char *const LoadingSetup = "Loading configuration setup";

// The program's reaction to a problem: the message, then the end.
void stop(const std::string &, const std::string &message) {
  ConfigurationError(message);
}

// The value loaders use the first row of the table sorted one way; without rows the value stays.
bool firstLabelValue(const std::string &table, const std::string &order, double &out) {
  Recordset rs = OpenTable(labelQuery(table, Version(), order), true, LoadingSetup);
  bool found = !rs.Eof();
  if (found) {
    rs.MoveFirst();
    out = NumericValue(readText(rs, Place{Version(), table}, "LabelName", stop));
  }
  rs.Close();
  CloseDatabase();
  return found;
}

double labelStep(const std::vector<std::string> &list, const std::string &table) {
  if (list.size() < 2)
    ConfigurationError(Place{Version(), table}.where() +
                       ": at least two labels are needed to derive the scale's step, but the "
                       "configuration counts " +
                       std::to_string(list.size()) + ".");
  return NumericValue(list[1]) - NumericValue(list[0]);
}

} // namespace

void ConfigurationError(const std::string &message) {
  forms::MsgBox(message + "\r\n\r\nThe program ends now; nothing has been recorded.",
                forms::Buttons::OK, "Configuration error", forms::Icon::Critical);
  forms::EndProgram(2);
}

void LoadVersions(forms::Control &cboVersion) {
  Recordset rs = OpenTable(Source::query("select Version from tblSetup order by version"), true,
                           "Loading versions");
  for (; !rs.Eof(); rs.MoveNext())
    cboVersion.addItem(FieldValue(rs, "Version", "Loading versions").asText());
  rs.Close();
  CloseDatabase();
  if (!cboVersion.items.empty())
    cboVersion.setListIndex(0);
}

void LoadSetup() {
  Recordset rs = OpenTable(setupQuery(Version()), true, LoadingSetup);
  if (rs.Eof()) {
    rs.Close();
    CloseDatabase();
    ConfigurationError(Place{Version(), "tblSetup"}.where() +
                       ": there is no row for this version.");
  }
  rs.MoveFirst();
  readSetup(rs, Version(), Setup(), stop);
  rs.Close();
  CloseDatabase();
}

void LoadDelayScenario() {
  ExperimentSetup &s = Setup();
  Recordset rs = OpenTable(scenarioQuery(s.DelayScenario), true, LoadingSetup);
  readDelayScenario(rs, Version(), s, stop);
  rs.Close();
  CloseDatabase();
  State().UserInflowTP = RoundToInt16(s.inflowDelayValue[0]);
  State().UserOutflowTP = RoundToInt16(s.outflowDelayValue[0]);
}

void BuildDelaySchedule() {
  buildDelaySchedule(Setup());
}

void LoadVersionConfiguration() {
  LoadSetup();
  LoadDelayScenario();
  BuildDelaySchedule();
}

namespace {
void loadList(const std::string &table, std::int16_t count, std::vector<std::string> &list) {
  Recordset rs = OpenTable(labelQuery(table, Version(), ""), true, LoadingSetup);
  readLabelList(rs, Place{Version(), table}, count, list, stop);
  rs.Close();
  CloseDatabase();
}
} // namespace

void LoadTankLabels() {
  loadList("tblLabels", Setup().numMarks, Setup().TankLabels);
}
void LoadAmountLabels() {
  loadList("tblAmtLabels", Setup().numAmtMarks, Setup().AmountLabels);
}
void LoadEmissionLabels() {
  loadList("tblEmmLabels", Setup().numEmmMarks, Setup().EmissionLabels);
}
void LoadAbsorptionLabels() {
  loadList("tblAbsLabels", Setup().numAbsMarks, Setup().AbsorptionLabels);
}

void LoadTankTopValue() {
  firstLabelValue("tblLabels", " Desc", Setup().TankTopValue);
}

void LoadTankBottomValue() {
  double first = 0;
  if (firstLabelValue("tblLabels", " Asc", first))
    Setup().TankBottomValue = first - labelStep(Setup().TankLabels, "tblLabels");
}

void LoadAbsorptionAxisTop() {
  double v = 0;
  if (firstLabelValue("tblAbsLabels", " Desc", v))
    Setup().AbsorptionAxisTop = RoundToInt16(v);
}

void LoadEmissionAxisTop() {
  double v = 0;
  if (firstLabelValue("tblEmmLabels", " Desc", v))
    Setup().EmissionAxisTop = RoundToInt16(v);
}

void LoadAmountAxisTop() {
  double v = 0;
  if (firstLabelValue("tblAmtLabels", " Desc", v))
    Setup().AmountAxisTop = RoundToInt16(v);
}

void LoadAmountAxisBottom() {
  double first = 0;
  if (firstLabelValue("tblAmtLabels", " Asc", first))
    Setup().AmountAxisBottom =
        RoundToInt16(first - labelStep(Setup().AmountLabels, "tblAmtLabels"));
}

void LoadLabelLists() {
  LoadTankLabels();
  LoadAmountLabels();
  LoadEmissionLabels();
  LoadAbsorptionLabels();
  LoadTankTopValue();
  LoadTankBottomValue();
  LoadAbsorptionAxisTop();
  LoadEmissionAxisTop();
  LoadAmountAxisTop();
  LoadAmountAxisBottom();
}

bool InitialPipelineMeetsOneYearDelay(const ExperimentSetup &s, int inflowDelay, int outflowDelay) {
  return (s.InitialBackOrder != 0 && inflowDelay == 1) ||
         (s.InitialForwardDischarge != 0 && outflowDelay == 1);
}
