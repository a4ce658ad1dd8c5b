// The three graphs of the simulator window (concentration, total emissions, absorptions) as one
// table: what each plots, where its axis comes from, and what its panel adds.
#include "display/Graph.h"

#include "engine/ExperimentSetup.h"
#include "engine/SimulationState.h"

#include <algorithm>
#include <array>

namespace {

double AmountValue() {
  return State().AmountInTank / GraphTankScale();
}

// The decision taken UserInflowTP - 1 years earlier reaches the stock this year; before the
// first one arrives there is nothing to show.
double EmissionValue() {
  const SimulationState &st = State();
  const long index = long(st.Trial) - st.UserInflowTP + 1;
  if (index < 0 || std::size_t(index) >= st.UserInFlowTotal.size())
    return 0;
  return st.UserInFlowTotal[std::size_t(index)];
}

double AbsorptionValue() {
  const SimulationState &st = State();
  if (st.Trial < 0 || std::size_t(st.Trial) >= st.EnvOutFlow.size())
    return 0;
  return st.EnvOutFlow[std::size_t(st.Trial)];
}

// The concentration graph names the years of NumSegments - 1 divisions; more than it has ticks
// would spill into the next panel's labels, which that graph overwrites anyway.
int AmountYearLabels() {
  return std::clamp<int>(Setup().NumSegments - 1, 0, Setup().ScaleXMarks);
}
int AllYearLabels() {
  return Setup().ScaleXMarks;
}

// The goal line of the concentration graph sits at the goal on its value axis.
void PlaceGoalLine(forms::Form &frm, const Graph &graph) {
  forms::Control &goal = GraphControl(frm, "Line7", -1);
  goal.y1 = goal.y2 = GraphY(frm, graph, Setup().GoalLinePoisition / GraphTankScale());
}

using Marks = std::int16_t ExperimentSetup::*;
using Labels = std::vector<std::string> ExperimentSetup::*;
using AxisValue = std::int16_t ExperimentSetup::*;

struct SeriesData {
  const char *segmentPrefix;           // segment control names before their four digits
  double (*value)();                   // the current year's value, label units
  Marks marks;                         // value marks on the value axis
  Labels labels;                       // the loaded label list (tank mode)
  AxisValue axisTop;                   // the loaded axis's top
  AxisValue axisBottom;                // its bottom; null: 0
  DerivedAxis (*derive)(std::int16_t); // the axis without loaded labels
  int (*yearLabels)();                 // years named along the time axis
  void (*afterMarks)(forms::Form &, const Graph &); // what the panel adds; may be null
};

// In panel order.
const std::array<SeriesData, 3> series = {{
    {"linAmt", AmountValue, &ExperimentSetup::numAmtMarks, &ExperimentSetup::AmountLabels,
     &ExperimentSetup::AmountAxisTop, &ExperimentSetup::AmountAxisBottom, DerivedAmountAxis,
     AmountYearLabels, PlaceGoalLine},
    {"linEmm", EmissionValue, &ExperimentSetup::numEmmMarks, &ExperimentSetup::EmissionLabels,
     &ExperimentSetup::EmissionAxisTop, nullptr, DerivedEmissionAxis, AllYearLabels, nullptr},
    {"linAbs", AbsorptionValue, &ExperimentSetup::numAbsMarks, &ExperimentSetup::AbsorptionLabels,
     &ExperimentSetup::AbsorptionAxisTop, nullptr, DerivedAbsorptionAxis, AllYearLabels, nullptr},
}};

const SeriesData &dataOf(Series s) {
  return series[size_t(s)];
}

void SetScale(forms::Form &frm, Series s) {
  const ExperimentSetup &x = Setup();
  const SeriesData &d = dataOf(s);
  Graph &graph = SeriesGraph(s);
  const double top = x.*d.axisTop;
  const double bottom = d.axisBottom ? x.*d.axisBottom : 0;
  if (UsesLoadedAxis(top, bottom)) {
    graph.labels = x.*d.labels;
    SetGraphScale(frm, graph, x.*d.marks, top, bottom);
    return;
  }
  DerivedAxis axis = d.derive(x.*d.marks);
  graph.labels = std::move(axis.labels);
  SetGraphScale(frm, graph, x.*d.marks, axis.top, axis.bottom);
}

constexpr int gridLines = 30; // Line6(0..29), ten per panel

} // namespace

Graph &SeriesGraph(Series s) {
  static std::array<Graph, 3> graphs = {
      NewGraph(0, series[0].segmentPrefix, series[0].value),
      NewGraph(1, series[1].segmentPrefix, series[1].value),
      NewGraph(2, series[2].segmentPrefix, series[2].value),
  };
  return graphs[size_t(s)];
}

Graph &AmountGraph() {
  return SeriesGraph(Series::Amount);
}
Graph &EmissionGraph() {
  return SeriesGraph(Series::Emission);
}
Graph &AbsorptionGraph() {
  return SeriesGraph(Series::Absorption);
}

void BuildSeries(forms::Form &frm, Series s) {
  const SeriesData &d = dataOf(s);
  Graph &graph = SeriesGraph(s);
  SetScale(frm, s);
  InitGraph(frm, graph, d.yearLabels());
  ClearGraph(frm, graph);
  PlaceGraphMarks(frm, graph, graph.markCount, graph.labels);
  if (d.afterMarks)
    d.afterMarks(frm, graph);
  PlotGraph(frm, graph);
}

void PlotSeries(forms::Form &frm, Series s) {
  PlotGraph(frm, SeriesGraph(s));
}

void DarkenGridLines(forms::Form &frm) {
  for (int i = 0; i < gridLines; ++i)
    GraphControl(frm, "Line6", i).borderColor = forms::rgb(64, 64, 64);
}
