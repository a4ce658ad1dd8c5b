// The one design shared by the three time-series graphs, and the three graphs that use it.
#pragma once

#include "platform/forms/Form.h"

#include <cstdint>
#include <string>
#include <vector>

// A line graph over the years of the run, drawn on one black panel of the simulator window.
struct Graph {
  forms::Form *form = nullptr;            // window whose controls the pool and axes belong to
  std::vector<forms::Control *> segments; // segment pool; segment 0 only holds the first point
  std::int16_t poolSize = 0;              // segments in the pool: panel width / 5 (1059)
  std::int16_t nextSegment = 0;           // index of the segment the next point ends
  std::int16_t markCount = 0;             // value marks on the value axis
  double axisTop = 0;                     // value of the highest mark, label units
  double axisBottom = 0;                  // value at the panel's bottom edge, label units
  double valuePerMark = 0;                // label units between two marks
  double twipsPerMark = 0;                // twips between two marks (289.5 for ten)
  int panel = 0;                          // g: index of lblAmtScreen and of the control blocks
  std::string segmentPrefix;              // segment control name before its four digits
  double (*value)() = nullptr;            // value of the current year, label units
  std::vector<std::string> labels;        // texts of the value marks, lowest first
};

// A graph of panel g whose segments are named prefix + four digits.
Graph NewGraph(int panel, const char *segmentPrefix, double (*value)());

// Control blocks of panel g: value controls 10g.., time controls 7g.. (the window holds 30 and 21).
inline constexpr int valueBlock = 10;
inline constexpr int timeBlock = 7;

// The design's building blocks, used by the three modules.
void SetGraphScale(forms::Form &frm, Graph &graph, std::int16_t marks, double axisTop,
                   double axisBottom);
void InitGraph(forms::Form &frm, Graph &graph, int yearLabels);
void ClearGraph(forms::Form &frm, Graph &graph);
void PlaceGraphMarks(forms::Form &frm, Graph &graph, std::int16_t &marks,
                     std::vector<std::string> &labels);
void PlotGraph(forms::Form &frm, Graph &graph);
// Height in the window of a value on the graph's value axis; not clipped to the panel.
double GraphY(forms::Form &frm, const Graph &graph, double value);
// The control of the window under this name and index; a missing one is a design fault.
forms::Control &GraphControl(forms::Form &frm, const char *name, int index);

// Value axes of the unit-block mode, which loads no label lists: the axis is derived from the
// configuration's own range (see Graph.cpp for the choice of each range).
struct DerivedAxis {
  double top = 0;                  // value of the highest mark
  double bottom = 0;               // value at the panel's bottom edge
  std::vector<std::string> labels; // texts of the marks, lowest first
};
// Marks of a "nice" step (1, 2, 2.5 or 5 times a power of ten) from the step at or below
// `low`, reaching `high` to within one step.
DerivedAxis DeriveAxis(double low, double high, std::int16_t marks);
DerivedAxis DerivedAmountAxis(std::int16_t marks);
DerivedAxis DerivedEmissionAxis(std::int16_t marks);
DerivedAxis DerivedAbsorptionAxis(std::int16_t marks);
// True when the graphs use the loaded label lists and axis values: tank mode with a real axis.
bool UsesLoadedAxis(double axisTop, double axisBottom);
// The factor by which the stock and the goal are held: TankScale in tank mode, 1 otherwise.
double GraphTankScale();

// The three graphs, in panel order (GraphSeries.cpp holds what each one plots).
enum class Series { Amount, Emission, Absorption };
inline constexpr Series AllSeries[] = {Series::Amount, Series::Emission, Series::Absorption};
Graph &SeriesGraph(Series s);
Graph &AmountGraph();     // the concentration: the stock in label units, with the goal line
Graph &EmissionGraph();   // the total emissions reaching the stock each year
Graph &AbsorptionGraph(); // the environment's absorptions
// Scales, initialises, clears and labels one graph, then plots the current year's point.
void BuildSeries(forms::Form &frm, Series s);
// Adds the current year's point to one graph.
void PlotSeries(forms::Form &frm, Series s);
// The grid lines of all three panels turn dark grey once the graphs are built.
void DarkenGridLines(forms::Form &frm);
