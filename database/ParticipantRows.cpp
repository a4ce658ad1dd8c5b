// The participant's own rows of a result table: the newest event row the run is taken over
// from, and a decision of a given year.
#include "database/ParticipantRows.h"

#include "database/Participants.h"
#include "database/Resume.h"
#include "database/Visit.h"
#include "database/modDatabase.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "engine/SimulationState.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace participant {

// Accepts only letters, digits and underscores, checked on unsigned char so bytes above 127 do not
// reach isalnum as negative values.
bool isIdentifier(const std::string &name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

Source participantRows(const std::string &table, const std::string &columns,
                       const std::string &where, std::vector<Value> extra) {
  // Subject and Version are always the first two parameters, extra ones follow in order; with
  // where " and Trial =?" and extra {5}, the parameters are Subject, Version, 5.
  std::vector<Value> params{Value(Subject()), Value(Version())};
  for (auto &v : extra)
    params.push_back(std::move(v));
  return Source::query("SELECT " + columns + " FROM " + table + " WHERE " + table +
                           ".Subject=? and version =?" + where + " ORDER BY  " + table +
                           ".EventID DESC;",
                       std::move(params));
}

namespace {

// Guards the indexing of the state's arrays, which may be shorter than the trial read.
bool inRange(const std::vector<double> &v, int k) {
  return k >= 0 && k < int(v.size());
}

// Gives 0 for a non-identifier name or when no row matches; otherwise the value from the row with
// the highest EventID for that trial, since rows come newest first.
double trialColumn(const std::string &table, std::int16_t trial, const std::string &column) {
  if (!isIdentifier(table))
    return 0;
  Recordset rs = OpenTable(participantRows(table, column, " and Trial =?", {Value(int(trial))}),
                           true, GettingLastTrial);
  double out = 0;
  if (!rs.Eof()) {
    rs.MoveFirst();
    out = FieldValue(rs, column, GettingLastTrial).asDouble();
  }
  rs.Close();
  CloseDatabase();
  return out;
}

} // namespace

bool readLastTrial(const std::string &table, std::int16_t &result) {
  // Set first so that every way out, the early return included, leaves 0 unless a row is read.
  result = 0;
  if (!isIdentifier(table))
    return true;
  Recordset rs = OpenTable(participantRows(table, "*", "", {}), true, GettingLastTrial);
  bool ok = true;
  if (!rs.Eof()) {
    rs.MoveFirst();
    // A column that cannot be read marks the whole read as failed but yields an empty Value, so
    // the remaining columns are still assigned.
    auto field = [&](const char *column) {
      auto v = rs.Field(column);
      if (!v) {
        ok = false;
        return Value();
      }
      return v.value();
    };
    SimulationState &st = State();
    ExperimentSetup &s = Setup();
    // With st.Trial at 4, entry is 5, and BackOrder[5] and ForwardDischarge[5] take the row's
    // values only when that index exists.
    const int entry = st.Trial + 1; // the trial before this lookup, as the login left it
    result = RoundToInt16(field("Trial").asDouble());
    st.EventID = std::int32_t(field("EventID").asInteger());
    st.CurrentBonus = field("CurrentBonus").asDouble();
    st.TotBonus = field("TotBonus").asDouble();
    s.BonusAmount = field("BonusAmount").asDouble();
    double backOrder = field("BackOrder").asDouble();
    if (inRange(st.BackOrder, entry))
      st.BackOrder[size_t(entry)] = backOrder;
    st.TotalBackOrder = field("TotalBackOrder").asDouble();
    double forwardDischarge = field("ForwardDischarge").asDouble();
    if (inRange(st.ForwardDischarge, entry))
      st.ForwardDischarge[size_t(entry)] = forwardDischarge;
    st.TotalForwardDischarge = field("TotalForwardDischarge").asDouble();
    st.AmountInTank = field("AmountInTank").asDouble();
    st.UserInflowTP = RoundToInt16(field("UserInflowTP").asDouble());
    st.UserOutflowTP = RoundToInt16(field("UserOutflowTP").asDouble());
    st.IsUserInFlow = field("IsUserInFlow").asFlag();
    st.IsUserOutFlow = field("IsUserOutFlow").asFlag();
    st.IsEnvInFlow = field("IsEnvInFlow").asFlag();
    st.IsEnvOutFlow = field("IsEnvOutFlow").asFlag();
    s.graphicalMode = field("graphicalMode").asFlag();
    s.IsTimeDriven = field("IsTimeDriven").asFlag();
    s.IsBonusOnTimeGap = field("IsBonusOnTimeGap").asFlag();
    s.TimeBetweenEnvTries = field("TimeBetweenEnvTries").asDouble();
    s.deltaTmeBetweenEnvUsr = field("deltaTmeBetweenEnvUsr").asDouble();
  }
  rs.Close();
  CloseDatabase();
  // After a failed column the trial becomes 0, while the state and setup fields already assigned
  // keep what was read.
  if (!ok)
    result = 0;
  return ok;
}

} // namespace participant

using namespace participant;

std::int16_t GetLastTrial(const std::string &table) {
  std::int16_t result = 0;
  // The success flag is dropped, so a failed read and a table without the participant's rows both
  // give 0.
  readLastTrial(table, result);
  return result;
}

// These three readers differ only in the column they pass to trialColumn.
double TrialUserInFlow(const std::string &table, std::int16_t trial) {
  return trialColumn(table, trial, "UserInFlow");
}

double TrialUserInFlowDefor(const std::string &table, std::int16_t trial) {
  return trialColumn(table, trial, "UserInFlowDefor");
}

double TrialUserOutFlow(const std::string &table, std::int16_t trial) {
  return trialColumn(table, trial, "UserOutFlow");
}
