// Pictures of runs: the stock against the goal band, the decisions and the running cost, year by
// year, drawn offscreen with Qt into a PNG file.
#pragma once

#include "results/Tidy.h"
#include "platform/support/Result.h"

#include <string>
#include <vector>

namespace admin {

struct PlotRun {
  std::string label;          // the legend's name of the run
  std::vector<YearRow> years; // in year order
};

// Draws the runs into one picture: with a few runs each in a colour of its own and named in the
// legend, with many all alike with their median. `unit` names the stock's unit on the axes.
// `subtitle`, when given, is a smaller line under the title (what made the runs, so that a
// picture passed on still says it).
support::Status DrawRuns(const std::vector<PlotRun> &runs, const std::string &title,
                         const std::string &unit, const std::string &path,
                         const std::string &subtitle = {});

} // namespace admin
