// The graph panels of the simulator window and the building and plotting of the three graphs.
#include "display/Graphs.h"

#include "database/VisitTexts.h"
#include "engine/ExperimentSetup.h"
#include "display/Graph.h"
#include "platform/forms/Design.h"

#include <array>

using forms::Control;
using forms::Form;
using forms::Kind;

namespace {

constexpr std::array<double, 3> panelLeft = {480, 6480, 12480};
constexpr double panelTop = 7440, panelWidth = 5295, panelHeight = 2895;

// The panels reach the bottom of the window's client area, so the time axis runs along their
// top edge: the frame's title row, then the year labels, then the ticks down to the panel.
constexpr double frameTop = 6990;     // just below the tank
constexpr double frameBottom = 10395; // below the client area's bottom edge
constexpr double yearLabelTop = 7185; // the labels' lower part holds no glyph, only the ticks
constexpr double timeTickTop = 7380;
constexpr double valueTickLength = 90; // value ticks end at the panel's left edge
constexpr double valueLabelWidth = 375, valueLabelHeight = 255;
constexpr double yearLabelWidth = 495, yearLabelHeight = 255;

const forms::Colour tickGrey = forms::colours::grey;
const forms::Colour darkGrey = forms::rgb(64, 64, 64);

// The value axis's caption is about as wide as its English text, so the frame's outline shows
// beside it; twips.
constexpr std::array<double, 3> valueAxisWidths = {1905, 2070, 2250};

std::string panelText(const char *control, int g) {
  return Text(std::string("frmTarnwell.") + control + "(" + std::to_string(g) + ")");
}

Control *Label(Form &frm, const char *name, int index, double left, double top, double width,
               double height) {
  return &forms::design::place(frm, Kind::Label, name, left, top, width, height, {}, index);
}

Control *Line(Form &frm, const char *name, int index, double x1, double y1, double x2, double y2,
              forms::Colour colour) {
  return &forms::design::line(frm, name, index, x1, y1, x2, y2, colour);
}

void DesignPanel(Form &frm, int g) {
  const double left = panelLeft[std::size_t(g)];
  const double bottom = panelTop + panelHeight;

  // Frames first, so everything of the graph lies in front of them.
  Control *frame = frm.add(Kind::Frame, "lblAmtBorder", g);
  frame->left = left - 480;
  frame->top = frameTop;
  frame->width = panelWidth + 480 + 105;
  frame->height = frameBottom - frameTop;
  frame->caption = panelText("lblAmtBorder", g);
  frame->font.bold = true;

  Control *screen = Label(frm, "lblAmtScreen", g, left, panelTop, panelWidth, panelHeight);
  screen->backColor = forms::colours::black;

  // Grid lines at the ten-mark heights; hidden until the graph places its marks, so that a
  // graph with fewer marks shows no line without a label.
  for (int i = 0; i < valueBlock; ++i) {
    const double y = bottom - (i + 1) * panelHeight / valueBlock;
    const int index = valueBlock * g + i;
    Control *grid = Line(frm, "Line6", index, left, y, left + panelWidth, y,
                         index == 0 ? darkGrey : forms::colours::white);
    grid->visible = false;
  }
  if (g == 0) {
    const double y = panelTop + panelHeight / 2;
    Line(frm, "Line7", -1, left, y, left + panelWidth, y, forms::rgb(0, 255, 0));
  }

  for (int i = 0; i < valueBlock; ++i) {
    const double y = bottom - (i + 1) * panelHeight / valueBlock;
    const int index = valueBlock * g + i;
    Control *tick = Line(frm, "linAmtScale", index, left - valueTickLength, y, left, y, tickGrey);
    tick->visible = false;
    Control *label = Label(frm, "lblAmtScale", index, left - valueTickLength - valueLabelWidth,
                           y - valueLabelHeight / 2, valueLabelWidth, valueLabelHeight);
    label->alignment = forms::Alignment::Center;
    label->transparent = true;
    label->wordWrap = false;
    label->visible = false;
  }

  // Ticks and year labels at the spacing of seven ticks; the graph moves and shows them.
  const double spacing = panelWidth / (timeBlock + 1);
  for (int j = 0; j < timeBlock; ++j) {
    const double x = left + (j + 1) * spacing;
    const int index = timeBlock * g + j;
    Control *tick = Line(frm, "linTimeScale", index, x, timeTickTop, x, panelTop, tickGrey);
    tick->visible = false;
    Control *label =
        Label(frm, "lblX", index, x - 200, yearLabelTop, yearLabelWidth, yearLabelHeight);
    label->transparent = true;
    label->wordWrap = false;
    label->visible = false;
  }

  // The value axis's caption sits on the frame's top edge at the right, like a second title;
  // the time axis's caption follows the last year label.
  const double valueAxisWidth = valueAxisWidths[std::size_t(g)];
  Control *valueAxis = Label(frm, "lblMonitorY", g, left + panelWidth - valueAxisWidth, frameTop,
                             valueAxisWidth, yearLabelTop - frameTop);
  valueAxis->caption = panelText("lblMonitorY", g);
  valueAxis->alignment = forms::Alignment::Right;
  valueAxis->wordWrap = false;
  Control *timeAxis = Label(frm, "lblMonitorX", g, left + 4965, yearLabelTop, 570, yearLabelHeight);
  timeAxis->caption = Text("frmTarnwell.lblMonitorX");
  timeAxis->transparent = true;
  timeAxis->wordWrap = false;
}

} // namespace

void DesignGraphPanels(Form &frm) {
  for (int g = 0; g < 3; ++g)
    DesignPanel(frm, g);
}

// The window's load builds the graphs in both kinds of run: researchers expect to see them in
// a time-driven run as well, and the engine's plot requests then find their pools.
// In the unit-block mode no label lists are loaded and the stock is held unscaled; each
// graph then derives its axis from the configuration (Graph.cpp).
void BuildGraphs(Form &frm) {
  for (Series s : AllSeries)
    BuildSeries(frm, s);
  DarkenGridLines(frm);
}

// Called at the end of every year in which the engine asks for a plot, in either kind of run.
void PlotGraphs(Form &frm) {
  for (Series s : AllSeries)
    PlotSeries(frm, s);
}
