// modAmount: the concentration graph, the stock in label units, with the goal line.
#include "display/Graph.h"

#include "engine/ExperimentSetup.h"
#include "engine/SimulationState.h"

#include <algorithm>

namespace {

double AmountValue() {
  return State().AmountInTank / GraphTankScale();
}

} // namespace

Graph &AmountGraph() {
  static Graph graph = NewGraph(0, "linAmt", AmountValue);
  return graph;
}

void SetAmountScale(forms::Form &frm) {
  const ExperimentSetup &s = Setup();
  Graph &graph = AmountGraph();
  if (UsesLoadedAxis(s.AmountAxisTop, s.AmountAxisBottom)) {
    graph.labels = s.AmountLabels;
    SetGraphScale(frm, graph, s.numAmtMarks, s.AmountAxisTop, s.AmountAxisBottom);
    return;
  }
  DerivedAxis axis = DerivedAmountAxis(s.numAmtMarks);
  graph.labels = std::move(axis.labels);
  SetGraphScale(frm, graph, s.numAmtMarks, axis.top, axis.bottom);
}

void InitAmountGraph(forms::Form &frm) {
  // This graph names the years of NumSegments - 1 divisions; more than it has ticks would
  // spill into the next panel's labels, which that graph overwrites anyway.
  const int yearLabels = std::clamp<int>(Setup().NumSegments - 1, 0, Setup().ScaleXMarks);
  InitGraph(frm, AmountGraph(), yearLabels);
}

void ClearAmountGraph(forms::Form &frm) {
  ClearGraph(frm, AmountGraph());
}

void PlaceAmountMarks(forms::Form &frm, std::int16_t &marks, std::vector<std::string> &labels) {
  Graph &graph = AmountGraph();
  PlaceGraphMarks(frm, graph, marks, labels);
  forms::Control &goal = GraphControl(frm, "Line7", -1);
  goal.y1 = goal.y2 = GraphY(frm, graph, Setup().GoalLinePoisition / GraphTankScale());
}

void PlotAmount(forms::Form &frm) {
  PlotGraph(frm, AmountGraph());
}
