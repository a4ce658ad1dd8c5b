// The three time-series graphs of the simulator window (concentration, total emissions,
// absorptions), each a panel with axes and a curve of line segments created at run time.
#pragma once

#include "platform/forms/Form.h"

// Creates the graph panels and their axis controls; part of the window's design.
void DesignGraphPanels(forms::Form &frm);
// Scales, initialises, clears and labels the three graphs, plots the current year's point and
// darkens the grid lines; run by the window's load.
void BuildGraphs(forms::Form &frm);
// Adds the current year's point to each graph.
void PlotGraphs(forms::Form &frm);
