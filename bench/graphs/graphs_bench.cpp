// Times a full offscreen repaint of the simulator window with all three segment pools in use,
// against the same window with its graphs empty; optionally saves both pictures.
#include "engine/ExperimentSetup.h"
#include "display/Graph.h"
#include "display/Graphs.h"
#include "engine/Numbers.h"
#include "engine/SimulationState.h"
#include "display/frmTarnwell.h"
#include "bench/RepaintTiming.h"
#include "platform/qt/FormWindow.h"
#include "platform/qt/Render.h"

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Enough years for one point per year to use up every pool (1059 segments a graph).
constexpr int years = 1100;

std::vector<std::string> Labels(double first, double step) {
  std::vector<std::string> out;
  for (int i = 0; i < 10; ++i)
    out.push_back(ShortestText(first + i * step));
  return out;
}

// The sample tank-mode version, stretched over enough years to fill the pools.
void Configure() {
  ResetProgramState();
  ExperimentSetup &s = Setup();
  s.MaxTrial = years;
  s.MaxNumberOfAScenarioType = years;
  s.numMarks = s.numAmtMarks = s.numEmmMarks = s.numAbsMarks = 10;
  s.InitialFossilEmissions = 6.88;
  s.InitialLandUseEmissions = 1.30;
  s.PercentDownFossilEmissions = 14;
  s.PercentUpFossilEmissions = 22;
  s.PercentDownLandUseEmissions = 51;
  s.PercentUpLandUseEmissions = 55;
  s.InitialAmountInTank = 783;
  s.GoalLinePoisition = 938;
  s.AbsorptionRate = 0.01;
  s.RetentionFactor = 1;
  s.TimePeriodForEnvMvt = 1;
  s.StartYear = 2000;
  s.PreIndustryLevel = 590;
  s.NumSegments = 8;
  s.ScaleXMarks = 7;
  s.YUnits = "GtC";
  s.graphicalMode = true;
  s.UpperBoundFromGoal = s.LowerBoundFromGoal = 15;
  s.ShowTimePeriods = true;
  s.TimeBetweenEnvTries = 10000;
  s.TankLabels = s.AmountLabels = Labels(650, 50);
  s.EmissionLabels = Labels(2, 2);
  s.AbsorptionLabels = Labels(0.5, 0.5);
  s.TankTopValue = 1100;
  s.TankBottomValue = 600;
  s.AmountAxisTop = 1100;
  s.AmountAxisBottom = 600;
  s.EmissionAxisTop = 20;
  s.AbsorptionAxisTop = 5;
  SimulationState &st = State();
  st.UserInflowTP = 3;
  st.UserInFlow.assign(years + 2, 0.0);
  st.UserInFlowDefor.assign(years + 2, 0.0);
  st.UserInFlowTotal.assign(years + 2, 0.0);
  AllocateEnvironmentArrays();
}

// One point per year of a wandering run, as the year cycle would leave them.
void PlayYears(forms::Form &window, int last) {
  SimulationState &st = State();
  for (int t = 1; t <= last; ++t) {
    st.Trial = t;
    const double amount = 850 + 150 * std::sin(t * 0.013) + 20 * std::sin(t * 0.21);
    st.AmountInTank = amount * st.TankScale;
    st.UserInFlowTotal[std::size_t(t)] = 10 + 7 * std::sin(t * 0.031);
    st.EnvOutFlow[std::size_t(t)] = (amount - Setup().PreIndustryLevel) * Setup().AbsorptionRate;
    PlotGraphs(window);
  }
}

void ShowSegments(bool on) {
  for (Graph *graph : {&AmountGraph(), &EmissionGraph(), &AbsorptionGraph()})
    for (std::size_t k = 1; k < graph->segments.size(); ++k)
      graph->segments[k]->visible = on;
}

int VisibleSegments() {
  int n = 0;
  for (Graph *graph : {&AmountGraph(), &EmissionGraph(), &AbsorptionGraph()})
    for (forms::Control *c : graph->segments)
      n += c->visible ? 1 : 0;
  return n;
}

} // namespace

// graphs_bench [rounds] [picture prefix]: the prefix, when given, receives -full.png, -empty.png.
int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::string pictures = argc > 2 ? argv[2] : "";

  Configure();
  frmTarnwell form;
  form.load(); // designs the panels and builds the graphs
  PlayYears(form, years);

  qtui::FormWindow window(form, 1.0 / 15.0);
  window.sync();
  const int segments = VisibleSegments();
  const double full = meanRepaintMs(window, rounds);
  if (!pictures.empty())
    qtui::saveFormPng(form, pictures + "-full.png");

  ShowSegments(false);
  window.sync();
  const double empty = meanRepaintMs(window, rounds);
  if (!pictures.empty())
    qtui::saveFormPng(form, pictures + "-empty.png");

  std::printf("window %dx%d px, %d controls, %d segments visible, %d rounds\n", window.width(),
              window.height(), int(form.controls().size()), segments, rounds);
  std::printf("full repaint, pools full:  %.3f ms\n", full);
  std::printf("full repaint, pools empty: %.3f ms\n", empty);
  std::printf("ratio: %.2f\n", empty > 0 ? full / empty : 0.0);
  window.detach();
  return 0;
}
