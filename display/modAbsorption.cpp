// modAbsorption: the environment's absorptions of each year, and the grid lines' final colour.
#include "display/Graph.h"

#include "engine/ExperimentSetup.h"
#include "engine/SimulationState.h"

namespace {

// The absorption of the current year is read from EnvOutFlow at index Trial. A negative Trial, or
// one past the array's end (for example before AllocateEnvironmentArrays has sized it), gives 0
// instead of an out-of-range read.
double AbsorptionValue() {
  const SimulationState &st = State();
  if (st.Trial < 0 || std::size_t(st.Trial) >= st.EnvOutFlow.size())
    return 0;
  return st.EnvOutFlow[std::size_t(st.Trial)];
}

constexpr int gridLines = 30; // Line6(0..29), ten per panel

} // namespace

Graph &AbsorptionGraph() {
  // This is a function-local static, built on the first call only, so every later call returns the
  // same graph object. The labels that SetAbsorptionScale stores in it are therefore the ones that
  // InitAbsorptionGraph, PlaceAbsorptionMarks and PlotAbsorption use.
  static Graph graph = NewGraph(2, "linAbs", AbsorptionValue);
  return graph;
}

void SetAbsorptionScale(forms::Form &frm) {
  const ExperimentSetup &s = Setup();
  Graph &graph = AbsorptionGraph();
  // The bottom of this axis is always 0. The loaded labels and top are used when UsesLoadedAxis
  // accepts them with that bottom; otherwise the axis is derived from numAbsMarks.
  if (UsesLoadedAxis(s.AbsorptionAxisTop, 0)) {
    graph.labels = s.AbsorptionLabels;
    SetGraphScale(frm, graph, s.numAbsMarks, s.AbsorptionAxisTop, 0);
    return;
  }
  DerivedAxis axis = DerivedAbsorptionAxis(s.numAbsMarks);
  graph.labels = std::move(axis.labels);
  SetGraphScale(frm, graph, s.numAbsMarks, axis.top, axis.bottom);
}

void InitAbsorptionGraph(forms::Form &frm) {
  InitGraph(frm, AbsorptionGraph(), Setup().ScaleXMarks);
}

void ClearAbsorptionGraph(forms::Form &frm) {
  ClearGraph(frm, AbsorptionGraph());
}

void PlaceAbsorptionMarks(forms::Form &frm, std::int16_t &marks, std::vector<std::string> &labels) {
  PlaceGraphMarks(frm, AbsorptionGraph(), marks, labels);
}

void PlotAbsorption(forms::Form &frm) {
  PlotGraph(frm, AbsorptionGraph());
}

void DarkenGridLines(forms::Form &frm) {
  // Each of the thirty Line6 controls, indices 0 to 29, gets the same dark grey, rgb(64, 64, 64).
  for (int i = 0; i < gridLines; ++i)
    GraphControl(frm, "Line6", i).borderColor = forms::rgb(64, 64, 64);
}
