// modEmission: the total emissions that reach the stock each year.
#include "display/Graph.h"

#include "engine/ExperimentSetup.h"
#include "engine/SimulationState.h"

namespace {

// The decision taken UserInflowTP - 1 years earlier reaches the stock this year; before the
// first one arrives there is nothing to show.
double EmissionValue() {
  const SimulationState &st = State();
  const long index = long(st.Trial) - st.UserInflowTP + 1;
  if (index < 0 || std::size_t(index) >= st.UserInFlowTotal.size())
    return 0;
  return st.UserInFlowTotal[std::size_t(index)];
}

} // namespace

Graph &EmissionGraph() {
  static Graph graph = NewGraph(1, "linEmm", EmissionValue);
  return graph;
}

void SetEmissionScale(forms::Form &frm) {
  const ExperimentSetup &s = Setup();
  Graph &graph = EmissionGraph();
  if (UsesLoadedAxis(s.EmissionAxisTop, 0)) {
    graph.labels = s.EmissionLabels;
    SetGraphScale(frm, graph, s.numEmmMarks, s.EmissionAxisTop, 0);
    return;
  }
  DerivedAxis axis = DerivedEmissionAxis(s.numEmmMarks);
  graph.labels = std::move(axis.labels);
  SetGraphScale(frm, graph, s.numEmmMarks, axis.top, axis.bottom);
}

void InitEmissionGraph(forms::Form &frm) {
  InitGraph(frm, EmissionGraph(), Setup().ScaleXMarks);
}

void ClearEmissionGraph(forms::Form &frm) {
  ClearGraph(frm, EmissionGraph());
}

void PlaceEmissionMarks(forms::Form &frm, std::int16_t &marks, std::vector<std::string> &labels) {
  PlaceGraphMarks(frm, EmissionGraph(), marks, labels);
}

void PlotEmission(forms::Form &frm) {
  PlotGraph(frm, EmissionGraph());
}
