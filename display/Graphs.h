// The three time-series graphs of the simulator window: concentration, total emissions and
// absorptions, built when the window loads and extended by one point per year.
#pragma once

#include "forms/Form.h"

// Creates the graph panels and their axis controls with their design-time geometry.
void DesignGraphPanels(forms::Form &frm);
// Sets the scales, places the axes and marks, creates the segment pools and plots the first
// point of each graph; then darkens the grid lines.
void BuildGraphs(forms::Form &frm);
// Adds the point of the current year to each graph (concentration, emissions, absorptions).
void PlotGraphs(forms::Form &frm);
