// The design shared by the three time-series graphs: scale, axes, segment pool and plotting.
#include "display/Graph.h"

#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "engine/SimulationState.h"
#include "platform/support/Number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using forms::Control;
using forms::Form;

namespace {

struct Panel {
  double left, top, width, height; // twips
};

Panel PanelOf(Form &frm, const Graph &graph) {
  const Control &c = GraphControl(frm, "lblAmtScreen", graph.panel);
  return {c.left, c.top, c.width, c.height};
}

// Twelve significant digits are far more than a label needs and drop the binary noise of
// repeated steps (0.1 * 3 reads 0.3).
double Clean(double v) {
  return support::RoundToSignificant(v, 12);
}

// The smallest of 1, 2, 2.5, 5 times a power of ten that is at least x (x > 0).
double NiceAtLeast(double x) {
  const double power = std::pow(10.0, std::floor(std::log10(x)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * power >= x * (1 - 1e-12))
      return m * power;
  return 10 * power;
}

} // namespace

Graph NewGraph(int panel, const char *segmentPrefix, double (*value)()) {
  Graph graph;
  graph.panel = panel;
  graph.segmentPrefix = segmentPrefix;
  graph.value = value;
  return graph;
}

Control &GraphControl(Form &frm, const char *name, int index) {
  return frm.control(name, index);
}

double GraphTankScale() {
  // The unit-block mode holds the stock and the goal unscaled; a tank scale that was never set
  // would only turn every point into infinity.
  if (!Setup().graphicalMode || State().TankScale <= 0)
    return 1;
  return State().TankScale;
}

bool UsesLoadedAxis(double axisTop, double axisBottom) {
  // The lists exist only in tank mode; a label table without rows leaves a zero-height axis,
  // which would divide by zero, so such a graph falls back to the derived axis too.
  return Setup().graphicalMode && axisTop != axisBottom;
}

DerivedAxis DeriveAxis(double low, double high, std::int16_t marks) {
  const int n = std::max<int>(marks, 1);
  double span = high - low;
  if (!(span > 0) || !std::isfinite(span))
    span = n; // a degenerate range still gets an axis of unit steps
  // Starting at the step below `low` may leave the top short of `high` by less than a step;
  // a coarser step would waste far more of the panel.
  const double step = NiceAtLeast(span / n);
  const double bottom = std::floor(low / step) * step;
  DerivedAxis axis;
  axis.bottom = Clean(bottom);
  axis.top = Clean(bottom + n * step);
  for (int i = 1; i <= n; ++i)
    axis.labels.push_back(ShortestText(Clean(bottom + i * step)));
  return axis;
}

DerivedAxis DerivedAmountAxis(std::int16_t marks) {
  // Half to one and a half times the larger of the starting stock and the goal: the start, the
  // goal band and a generous way off in either direction stay on the panel.
  const double scale = GraphTankScale();
  const double reference =
      std::max(Setup().InitialAmountInTank / scale, Setup().GoalLinePoisition / scale);
  return DeriveAxis(0.5 * reference, 1.5 * reference, marks);
}

DerivedAxis DerivedEmissionAxis(std::int16_t marks) {
  // Twice the highest total the first decision allows, as it reaches the stock: the allowed
  // range moves with every decision, and doubling leaves room for several years of growth at
  // the highest rate (points above the top are still drawn, above the panel).
  const ExperimentSetup &s = Setup();
  const double retention = s.RetentionFactor;
  const double fossil =
      (1 + s.PercentUpFossilEmissions / 100) * s.InitialFossilEmissions * retention;
  const double landUse =
      (1 + s.PercentUpLandUseEmissions / 100) * s.InitialLandUseEmissions * retention;
  return DeriveAxis(0, 2 * retention * (fossil + landUse), marks);
}

DerivedAxis DerivedAbsorptionAxis(std::int16_t marks) {
  // The absorption of the highest stock the concentration axis shows.
  const DerivedAxis amount = DerivedAmountAxis(Setup().numAmtMarks);
  return DeriveAxis(0, (amount.top - Setup().PreIndustryLevel) * Setup().AbsorptionRate, marks);
}

void SetGraphScale(Form &frm, Graph &graph, std::int16_t marks, double axisTop, double axisBottom) {
  graph.markCount = marks;
  graph.axisTop = axisTop;
  graph.axisBottom = axisBottom;
  graph.valuePerMark = (axisTop - axisBottom) / marks;
  graph.twipsPerMark = PanelOf(frm, graph).height / marks;
}

void InitGraph(Form &frm, Graph &graph, int yearLabels) {
  const ExperimentSetup &s = Setup();
  const Panel p = PanelOf(frm, graph);
  const int marks = s.ScaleXMarks;
  const std::int16_t yearsPerDivision = std::int16_t(s.MaxTrial / s.NumSegments);
  const std::int16_t spacing = RoundToInt16(p.width / (marks + 1));
  const std::int16_t firstTick = RoundToInt16(p.left + spacing);
  graph.poolSize = RoundToInt16(p.width / 5);

  for (int j = 0; j < marks; ++j) {
    const int x = firstTick + j * spacing;
    Control &tick = GraphControl(frm, "linTimeScale", timeBlock * graph.panel + j);
    tick.x1 = tick.x2 = x;
    tick.visible = true;
    Control &label = GraphControl(frm, "lblX", timeBlock * graph.panel + j);
    label.left = x - 200;
    label.visible = true;
  }

  graph.form = &frm;
  graph.segments.assign(std::size_t(std::max<int>(graph.poolSize, 0)), nullptr);
  for (std::size_t i = 0; i < graph.segments.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d", int(i));
    Control *segment = frm.createControl(forms::Kind::Line, graph.segmentPrefix + name);
    segment->borderColor = forms::colours::yellow;
    segment->borderWidth = 2;
    // A value beyond the axis runs out of the panel's top or bottom edge, not over the labels.
    segment->clipTo = &GraphControl(frm, "lblAmtScreen", graph.panel);
    graph.segments[i] = segment;
  }

  // Label j sits under tick j and names the year at the end of division j + 1.
  for (int j = 0; j < yearLabels; ++j)
    GraphControl(frm, "lblX", timeBlock * graph.panel + j).caption =
        std::to_string(s.StartYear + (j + 1) * yearsPerDivision);
}

void ClearGraph(Form &frm, Graph &graph) {
  const Panel p = PanelOf(frm, graph);
  for (Control *segment : graph.segments) {
    segment->x1 = segment->x2 = p.left;
    segment->y1 = segment->y2 = p.top + p.height;
    segment->visible = false;
  }
  graph.nextSegment = 0;
}

double GraphY(Form &frm, const Graph &graph, double value) {
  const Panel p = PanelOf(frm, graph);
  return p.top + p.height - (value - graph.axisBottom) * graph.twipsPerMark / graph.valuePerMark;
}

void PlaceGraphMarks(Form &frm, Graph &graph, std::int16_t &marks,
                     std::vector<std::string> &labels) {
  const Panel p = PanelOf(frm, graph);
  for (int i = 0; i < marks; ++i) {
    const int index = valueBlock * graph.panel + i;
    const double y = p.top + p.height - (i + 1) * graph.twipsPerMark;
    Control &tick = GraphControl(frm, "linAmtScale", index);
    tick.visible = true;
    tick.y1 = tick.y2 = y;
    Control &label = GraphControl(frm, "lblAmtScale", index);
    label.visible = true;
    label.top = y - label.height / 2;
    label.caption = std::size_t(i) < labels.size() ? labels[std::size_t(i)] : std::string();
    Control &grid = GraphControl(frm, "Line6", index);
    grid.y1 = grid.y2 = y;
    grid.visible = true;
  }
}

void PlotGraph(Form &frm, Graph &graph) {
  // A plot before the graph was built on this window has no pool to draw into.
  if (graph.form != &frm || graph.segments.empty())
    return;
  const Panel p = PanelOf(frm, graph);
  const double x = p.left + RoundToInt16(p.width * State().Trial / Setup().MaxTrial);
  const double y = GraphY(frm, graph, graph.value());

  const int k = graph.nextSegment;
  Control &segment = *graph.segments[std::size_t(k)];
  segment.x2 = x;
  segment.y2 = y;
  if (k > 0) {
    const Control &previous = *graph.segments[std::size_t(k - 1)];
    segment.x1 = previous.x2;
    segment.y1 = previous.y2;
    segment.bringToFront();
    segment.visible = true;
  }
  // Once the pool is used up the last segment keeps moving its end to the newest point.
  if (k + 1 < graph.poolSize)
    graph.nextSegment = std::int16_t(k + 1);
}
