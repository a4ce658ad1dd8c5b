// The simulator window frmTarnwell: design, Load, tank drawing, and the simulator contract.
#include "display/frmTarnwell.h"

#include "database/Resume.h"
#include "database/Records.h"
#include "database/Visit.h"
#include "database/VisitTexts.h"
#include "display/Graphs.h"
#include "display/Simulator.h"
#include "display/TarnwellPresenter.h"
#include "display/YearCycle.h"
#include "engine/Numbers.h"
#include "engine/Run.h"
#include "engine/YearStep.h"
#include "platform/forms/Design.h"
#include "platform/forms/Ui.h"
#include "platform/os/Clock.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>

namespace {

using forms::Control;
using forms::Kind;
using forms::rgb;

// The hooks installed by SetSimulatorHooks. Design reads controlBox from them, and Activate and
// QueryUnload consult them. The services built in Load forward EndExperiment, LaunchCalculator,
// ConfirmExit and Authenticate to them. Those lambdas read this variable when they are called, not
// when Load runs, so hooks replaced after Load still take effect. Design, however, reads
// controlBox only once.
SimulatorHooks hooks;

// The same factor turns the configured box sizes RWIDTH and RHEIGHT, given in pixels, into twips
// in DrawUnits. It is also the one-pixel floor that FillTank keeps when the level falls.
constexpr double TwipsPerPixel = 15; // the screen's twips per pixel both ways (96 dpi)
// DrawUnits subtracts this twice from Picture1's width and height. For the designed 9375 by 3615
// picture, that leaves 9315 by 3555 twips for the unit blocks.
constexpr double PictureBorder =
    2 * TwipsPerPixel; // the fixed single border of Picture1, each side

// Shared by the tank filling, the water line and the four pipe fillings.
const forms::Colour orange = rgb(255, 128, 0);
const forms::Colour goalGreen = rgb(0, 192, 0);

// Every font in the window comes from here, so the whole window uses one bold face; only the point
// size varies.
forms::Font bold(double size) {
  return forms::design::font("MS Sans Serif", size, /*bold=*/true);
}

// Controls created with add() carry no geometry, so it is set here in twips, the unit used
// throughout Design.
void place(Control *c, double left, double top, double width, double height) {
  c->left = left;
  c->top = top;
  c->width = width;
  c->height = height;
}

// An index of -1 makes a single control, reached later by control(name). A value of 0 or more puts
// the label into an indexed group reached by control(name, index). Labels start transparent and
// unwrapped; indicator, blockLabel and the year labels switch transparency back off to show a
// solid background.
Control *label(forms::Form &f, const char *name, int index, double l, double t, double w, double h,
               const std::string &caption, double size = 8.25) {
  Control *c = &forms::design::place(f, Kind::Label, name, l, t, w, h, caption, index);
  c->font = bold(size);
  c->transparent = true;
  c->wordWrap = false;
  return c;
}

// Empty and right-aligned, so the numbers that Load and the year cycle write into it line up on
// their right edge.
Control *valueLabel(forms::Form &f, const char *name, double l, double t, double w, double h,
                    double size = 8.25) {
  Control *c = label(f, name, -1, l, t, w, h, "", size);
  c->alignment = forms::Alignment::Right;
  return c;
}

// The 12-point right-aligned box used both for the decision entries and, through rangeBox, for the
// displayed limits.
Control *textBox(forms::Form &f, const char *name, double l, double t, double w, double h) {
  Control *c = &forms::design::place(f, Kind::TextBox, name, l, t, w, h);
  c->font = bold(12);
  c->alignment = forms::Alignment::Right;
  return c;
}

// A range box: yellow and disabled, so it only displays.
Control *rangeBox(forms::Form &f, const char *name, double l, double t, double w, double h,
                  const std::string &tip) {
  Control *c = textBox(f, name, l, t, w, h);
  c->backColor = forms::colours::yellow;
  c->enabled = false;
  c->tabStop = false;
  c->toolTip = tip;
  return c;
}

Control *line(forms::Form &f, const char *name, int index, double x1, double y1, double x2,
              double y2, forms::Colour colour, int width = 1) {
  return &forms::design::line(f, name, index, x1, y1, x2, y2, colour, width);
}

Control *shape(forms::Form &f, const char *name, int index, double l, double t, double w,
               double h) {
  return &forms::design::place(f, Kind::Shape, name, l, t, w, h, {}, index);
}

// All four pipe fillings share the name Water0 and differ only by index, which is how PipeWater
// and the two view methods reach them. They start hidden until a view shows them.
Control *pipeFilling(forms::Form &f, int index, double l, double t, double w, double h) {
  Control *c = shape(f, "Water0", index, l, t, w, h);
  c->filled = true;
  c->fillColor = orange;
  c->borderWidth = 0;
  c->borderColor = orange;
  c->visible = false;
  return c;
}

// A black box with yellow text. In decision-driven runs Load copies the inflow and outflow values
// into the captions of lblUsrInCon and lblEnvOutCon.
Control *indicator(forms::Form &f, const char *name, double l, double t, double w, double h,
                   const std::string &tip) {
  Control *c = label(f, name, -1, l, t, w, h, "", 8.25);
  c->transparent = false;
  c->backColor = forms::colours::black;
  c->foreColor = forms::colours::yellow;
  c->alignment = forms::Alignment::Center;
  c->toolTip = tip;
  return c;
}

// Fixed at 1500 by 285 twips and hidden. ShowUnitView shows only lblUserInput(1) and
// lblEnvOutput(0).
Control *blockLabel(forms::Form &f, const char *name, int index, double l, double t) {
  Control *c = label(f, name, index, l, t, 1500, 285, "", 8.25);
  c->transparent = false;
  c->backColor = forms::colours::black;
  c->foreColor = forms::colours::yellow;
  c->alignment = forms::Alignment::Center;
  c->visible = false;
  return c;
}

// Screen y grows downward, so heights in the tank are drawn by subtracting from this edge. For the
// designed tank, 3360 + 3585 = 6945, the same y at which the markY lines are placed before
// PlaceYMarks moves them.
double tankBottom(const Control &tank) {
  return tank.top + tank.height;
}

// The configured graphicalMode picks the number style, so each value label follows the run's
// display mode.
std::string format(double x) {
  return FormatMode(x, Setup().graphicalMode);
}

// An index below 0 or past the end gives 0 instead of reading outside the vector. For example, a
// vector of 5 entries with i = 5 gives 0. This lets Load show values for a resumed state whose
// per-year arrays are shorter than the index it asks for.
double entryOr0(const std::vector<double> &v, long long i) {
  return i >= 0 && i < (long long)v.size() ? v[size_t(i)] : 0.0;
}

} // namespace

void frmTarnwell::Design() {
  caption = Text("frmTarnwell.Caption");
  const ExperimentSetup &setup = Setup();
  // Shared as the tooltip of the goal and of both bound labels. It is built once from the
  // configuration as it stands when Design runs, so a later change to GoalLinePoisition, such as
  // the scaling in PlaceYMarks, does not alter this text.
  const std::string goalTip =
      Text("frmTarnwell.GoalToolTip",
           {{"Goal", setup.GoalLinePoisition},
            {"GoalLower", setup.GoalLinePoisition - setup.LowerBoundFromGoal},
            {"GoalUpper", setup.GoalLinePoisition + setup.UpperBoundFromGoal}});
  // At 15 twips per pixel this is 1272 by 727 pixels.
  width = 19080;
  height = 10905;
  startUpPosition = forms::StartUpPosition::CenterScreen;
  borderStyle = forms::BorderStyle::FixedSingle;
  maxButton = false;
  // Read once here, so hooks set after Design do not change the control box.
  controlBox = hooks.controlBox;
  font = bold(8.25);

  // Year and costs, top left.
  label(*this, "lblTimePeriod", -1, 240, 150, 735, 330, Text("frmTarnwell.lblTimePeriod"), 12);
  Control *year = label(*this, "lblCurrTimePeriod", -1, 1020, 120, 915, 360, "", 12);
  label(*this, "lblOf", -1, 2010, 150, 375, 330, Text("frmTarnwell.lblOf"), 12);
  Control *last = label(*this, "lblTotTimePeriod", -1, 2400, 120, 915, 360, "", 12);
  year->toolTip = Text("frmTarnwell.lblCurrTimePeriod.ToolTip");
  last->toolTip = Text("frmTarnwell.lblTotTimePeriod.ToolTip");
  // The year labels get a solid dark background, so the yellow text stays readable over the
  // window.
  for (Control *c : {year, last}) {
    c->transparent = false;
    c->foreColor = forms::colours::yellow;
    c->backColor = forms::colours::menuText;
    c->alignment = forms::Alignment::Center;
  }
  label(*this, "lblCurrBonus", -1, 240, 600, 1935, 330, Text("frmTarnwell.lblCurrBonus"), 12);
  label(*this, "lblDollar", 0, 2190, 600, 240, 330, Text("frmTarnwell.lblDollar(0)"), 12);
  Control *cur = valueLabel(*this, "lblCurrBonusVal", 2430, 600, 1200, 330, 12);
  label(*this, "lblDollar", 2, 3660, 600, 240, 330, Text("frmTarnwell.lblDollar(2)"), 12);
  cur->toolTip = Text("frmTarnwell.lblCurrBonusVal.ToolTip");
  label(*this, "lblAccuBonus", -1, 240, 990, 1935, 330, Text("frmTarnwell.lblAccuBonus"), 12);
  label(*this, "lblDollar", 1, 2190, 990, 240, 330, Text("frmTarnwell.lblDollar(1)"), 12);
  Control *acc = valueLabel(*this, "lblAccuBonusVal", 2430, 990, 1200, 330, 12);
  label(*this, "lblDollar", 3, 3660, 990, 240, 330, Text("frmTarnwell.lblDollar(3)"), 12);
  acc->toolTip = Text("frmTarnwell.lblAccuBonusVal.ToolTip");

  // Status values.
  label(*this, "lblAmountStatus", -1, 240, 1470, 3900, 330, "", 12)->toolTip =
      Text("frmTarnwell.lblAmountStatus.ToolTip");
  // Ends short of the back-order caption that may stand to its right.
  valueLabel(*this, "lblAmountStatusVal", 4140, 1470, 1020, 330, 12);
  // The three emission labels on the left share one tooltip text.
  label(*this, "lblFossEmm", -1, 240, 1890, 3480, 255, "")->toolTip =
      Text("frmTarnwell.EmissionsToolTip");
  valueLabel(*this, "lblFossEmmVal", 2760, 1890, 960, 255);
  label(*this, "lblLandUseEmm", -1, 240, 2160, 3480, 255, "")->toolTip =
      Text("frmTarnwell.EmissionsToolTip");
  valueLabel(*this, "lblLandUseEmmVal", 2760, 2160, 960, 255);
  label(*this, "lblInFlowStatus", -1, 240, 2430, 3480, 255, "")->toolTip =
      Text("frmTarnwell.EmissionsToolTip");
  valueLabel(*this, "lblInFlowStatusVal", 2760, 2430, 960, 255);

  label(*this, "lblGoalStatus", -1, 5280, 630, 2640, 255, "")->toolTip = goalTip;
  valueLabel(*this, "lblGoalStatusVal", 7740, 630, 1080, 255);
  label(*this, "lblUpperBoundGoal", -1, 5280, 900, 2640, 255, "")->toolTip = goalTip;
  valueLabel(*this, "lblUpperBoundGoalVal", 7740, 900, 1080, 255);
  label(*this, "lblLowerBoundGoal", -1, 5280, 1170, 2640, 255, "")->toolTip = goalTip;
  valueLabel(*this, "lblLowerBoundGoalVal", 7740, 1170, 1080, 255);
  label(*this, "lblBackOrder", -1, 5280, 1500, 2640, 255, Text("frmTarnwell.lblBackOrder"));
  valueLabel(*this, "lblBackOrderVal", 7740, 1500, 1080, 255)->foreColor = forms::colours::blue;
  label(*this, "lblForwardOrder", -1, 5280, 1770, 2640, 255, Text("frmTarnwell.lblForwardOrder"));
  valueLabel(*this, "lblForwardOrderVal", 7740, 1770, 1080, 255)->foreColor = forms::colours::blue;
  // Values the engine keeps up to date but the participant never sees.
  for (auto [name, value, top] :
       {std::tuple{"lblInFlowStatusEnv", "lblInFlowStatusEnvVal", 2040.0},
        std::tuple{"lblOutFlowStatusEnv", "lblOutFlowStatusEnvVal", 2310.0},
        std::tuple{"lblOutFlowStatus", "lblOutFlowStatusVal", 2040.0},
        std::tuple{"lblPreIndustrial", "lblPreIndustrialVal", 2310.0}}) {
    label(*this, name, -1, 5280, top, 2640, 255, "")->visible = false;
    valueLabel(*this, value, 7740, top, 1080, 255)->visible = false;
  }
  control("lblOutFlowStatusEnv").toolTip = Text("frmTarnwell.lblOutFlowStatusEnv.ToolTip");

  // Decision panel, top right.
  Control *sug =
      label(*this, "lblEmmSug", -1, 14400, 120, 4500, 330, Text("frmTarnwell.lblEmmSug"), 12);
  sug->alignment = forms::Alignment::Center;
  label(*this, "lblFromEmm", -1, 14640, 480, 2040, 300, Text("frmTarnwell.lblFromEmm"), 12)
      ->alignment = forms::Alignment::Center;
  label(*this, "lblEmmTo", -1, 16860, 480, 2040, 300, Text("frmTarnwell.lblEmmTo"), 12)->alignment =
      forms::Alignment::Center;
  // The three decision rows: fossil emissions, deforestation emissions and their total. The labels
  // sit 30 twips lower than the boxes, so their 330-high text falls inside the 390-high box beside
  // them.
  const double rows[] = {840, 1320, 1800};
  // Group indices do not follow row order: index 1 labels the fossil row and index 0 the
  // deforestation row. Load sets the captions by these indices.
  label(*this, "lblInFlow", 1, 8940, rows[0] + 30, 4380, 330, "", 12)->alignment =
      forms::Alignment::Right;
  label(*this, "lblInFlow", 0, 8940, rows[1] + 30, 4380, 330, "", 12)->alignment =
      forms::Alignment::Right;
  label(*this, "lblTotals", 0, 8940, rows[2] + 30, 4380, 330, "", 12)->alignment =
      forms::Alignment::Right;
  // The two boxes the participant types in. Their key presses go to txtDecision_KeyPress, and
  // their changes to txtDecision_Change.
  textBox(*this, "txtUsrInflowVal", 13440, rows[0], 1140, 390);
  textBox(*this, "txtUsrInflowValDefor", 13440, rows[1], 1140, 390);
  // The total is a range box, so the participant cannot type in it. Load sets it to 0, and the
  // trial summary reads its text.
  Control *total = rangeBox(*this, "txtTotEmmVal", 13440, rows[2], 1140, 390,
                            Text("frmTarnwell.txtTotEmmVal.ToolTip"));
  (void)total;
  rangeBox(*this, "txtEmmFossFromVal", 14880, rows[0], 1560, 390,
           Text("frmTarnwell.txtEmmFossFromVal.ToolTip"));
  rangeBox(*this, "txtEmmFossToVal", 17100, rows[0], 1560, 390,
           Text("frmTarnwell.txtEmmFossToVal.ToolTip"));
  rangeBox(*this, "txtEmmDeforFromVal", 14880, rows[1], 1560, 390,
           Text("frmTarnwell.txtEmmDeforFromVal.ToolTip"));
  rangeBox(*this, "txtEmmDeforToVal", 17100, rows[1], 1560, 390,
           Text("frmTarnwell.txtEmmDeforToVal.ToolTip"));
  rangeBox(*this, "txtEmmTotalFromVal", 14880, rows[2], 1560, 390,
           Text("frmTarnwell.txtEmmTotalFromVal.ToolTip"));
  rangeBox(*this, "txtEmmTotalToVal", 17100, rows[2], 1560, 390,
           Text("frmTarnwell.txtEmmTotalToVal.ToolTip"));
  Control *next = add(Kind::CommandButton, "cmdNextTrial");
  place(next, 13440, 2370, 3060, 495);
  next->caption = Text("frmTarnwell.cmdNextTrial");
  next->toolTip = Text("frmTarnwell.cmdNextTrial.ToolTip");
  next->font = bold(12);
  Control *calc = add(Kind::CommandButton, "cmdCalc");
  place(calc, 16740, 2370, 1860, 495);
  calc->caption = Text("frmTarnwell.cmdCalc");
  calc->toolTip = Text("frmTarnwell.cmdCalc.ToolTip");
  calc->font = bold(8.25);
  // Makes cmdNextTrial the window's default button.
  defaultButton = next;
  // The outflow entry row stays hidden. Load still sets its box to 0, and the trial summary still
  // records its text.
  label(*this, "lblOutflow", -1, 9240, 2880, 3900, 330, "", 12)->visible = false;
  textBox(*this, "txtUsrOutflowVal", 13440, 2880, 1140, 390)->visible = false;

  // Tank, pipes, goal line and level marks.
  Control *tank = shape(*this, "Tank", 0, 3840, 3360, 9375, 3585);
  tank->borderWidth = 3;
  Control *fill = shape(*this, "TankFill", 0, 3840, 3360, 9360, 3615);
  fill->filled = true;
  fill->fillColor = orange;
  fill->borderColor = forms::colours::blue;
  fill->visible = false;
  // FillTank hides this line whenever it draws the filling in tank mode.
  line(*this, "WaterLine", 0, 3840, 3360, 13200, 3360, orange);
  // PlaceGoalLine moves the line's y, and the lblGoal label with it, to the scaled goal height.
  line(*this, "lineGoal", -1, 2760, 5040, 14400, 5040, goalGreen, 3);
  label(*this, "lblGoal", -1, 2280, 5040, 480, 255, Text("frmTarnwell.lblGoal"));
  // At most ten marks exist, so PlaceYMarks and both view methods stop at index 9 whatever
  // numMarks says.
  for (int i = 0; i < 10; ++i) {
    line(*this, "markY", i, 3480, 6945, 3840, 6945, forms::colours::black)->visible = false;
    Control *mark = label(*this, "lblMarkY", i, 2880, 6945, 495, 255, "");
    mark->alignment = forms::Alignment::Right;
    mark->visible = false;
  }
  label(*this, "lblUnits", -1, 2880, 2970, 900, 255, "")->alignment = forms::Alignment::Right;
  // Index 0 is the vertical inflow pipe over the tank's left side and index 3 is the horizontal
  // outflow pipe on the right. PipeWater only ever shows these two; indices 1 and 2 always stay
  // hidden.
  pipeFilling(*this, 0, 3960, 2520, 150, 900);
  pipeFilling(*this, 1, 13200, 6720, 1110, 180);
  pipeFilling(*this, 2, 5520, 2520, 135, 900);
  pipeFilling(*this, 3, 13200, 6240, 1110, 180);
  const forms::Colour wall = forms::colours::black;
  // Borders 0 and 1 enclose Water0(0), and borders 6 and 7 enclose Water0(3). Only these four are
  // shown by ShowTankView; ShowUnitView hides all eight.
  line(*this, "PipeBorder", 0, 3945, 2520, 3945, 3360, wall);
  line(*this, "PipeBorder", 1, 4125, 2520, 4125, 3360, wall);
  line(*this, "PipeBorder", 2, 13215, 6705, 14310, 6705, wall)->visible = false;
  line(*this, "PipeBorder", 3, 13215, 6915, 14310, 6915, wall)->visible = false;
  line(*this, "PipeBorder", 4, 5505, 2520, 5505, 3360, wall)->visible = false;
  line(*this, "PipeBorder", 5, 5670, 2520, 5670, 3360, wall)->visible = false;
  line(*this, "PipeBorder", 6, 13215, 6225, 14310, 6225, wall);
  line(*this, "PipeBorder", 7, 13215, 6435, 14310, 6435, wall);
  // Tank view shows lblUser(0) and lblEnvironment(1). Unit view shows lblUser(3) and
  // lblEnvironment(2) instead.
  label(*this, "lblUser", 0, 4260, 2550, 1200, 255, Text("frmTarnwell.lblUser(0)"));
  label(*this, "lblUser", 1, 14400, 6720, 1500, 255, Text("frmTarnwell.lblUser(1)"))->visible =
      false;
  label(*this, "lblUser", 2, 15000, 6720, 1500, 255, Text("frmTarnwell.lblUser(2)"))->visible =
      false;
  label(*this, "lblUser", 3, 5460, 2670, 1200, 255, Text("frmTarnwell.lblUser(3)"))->visible =
      false;
  label(*this, "lblEnvironment", 0, 5760, 2550, 1800, 255, Text("frmTarnwell.lblEnvironment(0)"))
      ->visible = false;
  label(*this, "lblEnvironment", 1, 14400, 6210, 1320, 255, Text("frmTarnwell.lblEnvironment(1)"));
  label(*this, "lblEnvironment", 2, 15060, 6270, 1320, 255, Text("frmTarnwell.lblEnvironment(2)"))
      ->visible = false;
  label(*this, "lblEnvironment", 3, 5760, 2820, 1800, 255, Text("frmTarnwell.lblEnvironment(3)"))
      ->visible = false;
  // Covers the tank's rectangle. DrawUnits paints the unit blocks here, in coordinates relative to
  // the picture, and only the unit view makes it visible.
  Control *picture = add(Kind::PictureBox, "Picture1");
  place(picture, 3840, 3360, 9375, 3615);
  picture->border = true;
  picture->autoRedraw = true;
  picture->backColor = forms::colours::white;
  picture->visible = false;
  picture->tabStop = false;
  label(*this, "lblStore", -1, 6900, 2940, 3300, 330, Text("frmTarnwell.lblStore"), 12)->visible =
      false;
  // In unit mode FillTank writes the stock into MissedFB(tank) and the goal into MissedFB(tank +
  // 1). With tank 0, these are this label and the next.
  Control *stock = label(*this, "MissedFB", 0, 600, 4260, 2880, 375, "", 13.5);
  stock->foreColor = rgb(0, 192, 192);
  Control *goal = label(*this, "MissedFB", 1, 600, 4800, 2880, 375, "", 13.5);
  goal->foreColor = rgb(192, 0, 0);
  for (Control *c : {stock, goal}) {
    c->alignment = forms::Alignment::Right;
    c->visible = false;
  }

  // Flow indicators.
  indicator(*this, "lblUsrInCon", 4260, 2850, 1200, 300, Text("frmTarnwell.lblUsrInCon.ToolTip"));
  indicator(*this, "lblEnvOutCon", 13320, 5850, 1200, 300,
            Text("frmTarnwell.lblEnvOutCon.ToolTip"));
  indicator(*this, "lblEnvInCon", 5760, 3000, 1200, 300, "")->visible = false;
  indicator(*this, "lblUsrOutCon", 13320, 7020, 1200, 300, "")->visible = false;
  blockLabel(*this, "lblUserInput", 0, 2160, 2580);
  blockLabel(*this, "lblUserInput", 1, 3840, 2580);
  blockLabel(*this, "lblUserOutput", 0, 13440, 6720);
  blockLabel(*this, "lblUserOutput", 1, 15000, 6720);
  blockLabel(*this, "lblEnvInput", 0, 7560, 2580);
  blockLabel(*this, "lblEnvInput", 1, 9120, 2580);
  blockLabel(*this, "lblEnvOutput", 0, 13440, 6240);
  blockLabel(*this, "lblEnvOutput", 1, 15000, 6240);
  // Four short lines, at y 6600, 6660, 6720 and 6780, stacked 60 twips apart; both views keep them
  // hidden.
  for (int i = 0; i < 4; ++i)
    line(*this, "Line1", i, 13215, 6600 + 60 * i, 13440, 6600 + 60 * i, wall)->visible = false;
  line(*this, "Line2", -1, 4590, 2865, 4590, 3360, wall, 2)->visible = false;
  line(*this, "Line3", -1, 8310, 2865, 8310, 3360, wall)->visible = false;
  line(*this, "Line4", -1, 13215, 6870, 13440, 6870, wall)->visible = false;
  line(*this, "Line5", -1, 13215, 6383, 13440, 6383, wall, 2)->visible = false;

  // SetAbsorptionDisplay writes the absorption formula line here.
  label(*this, "lblAbsorptionDisplay", -1, 13320, 6600, 4695, 255, "");

  DesignGraphPanels(*this);

  // All six timers start disabled. Load gives Timer1 and Timer2 their intervals and enables Timer2
  // only for a time-driven run; the other timers start from the year cycle's handlers.
  for (const char *name :
       {"Timer1", "Timer2", "tmrUserDelay", "tmrEnvDelay", "tmrUserMv", "tmrEnvMv"}) {
    Control *t = add(Kind::Timer, name);
    t->enabled = false;
  }

  // Events.
  for (const char *box : {"txtUsrInflowVal", "txtUsrInflowValDefor", "txtUsrOutflowVal"}) {
    Control *c = &control(box);
    c->onKeyPress = [c](int &key) { txtDecision_KeyPress(*c, key); };
  }
  // Only the fossil and deforestation boxes react to changes; the hidden outflow box has a key
  // handler but no change handler.
  control("txtUsrInflowVal").onChange = [] { txtDecision_Change(); };
  control("txtUsrInflowValDefor").onChange = [] { txtDecision_Change(); };
  next->onClick = [] { cmdNextTrial_Click(); };
  next->onKeyPress = [](int &key) { cmdNextTrial_KeyPress(key); };
  calc->onClick = [] { cmdCalc_Click(); };
  control("Timer1").onTimer = [] { Timer1_Timer(); };
  control("Timer2").onTimer = [] { Timer2_Timer(); };
  control("tmrUserDelay").onTimer = [] { tmrUserDelay_Timer(); };
  control("tmrEnvDelay").onTimer = [] { tmrEnvDelay_Timer(); };
  control("tmrUserMv").onTimer = [] { tmrUserMv_Timer(); };
  control("tmrEnvMv").onTimer = [] { tmrEnvMv_Timer(); };
}

// Collects pointers to the window's named controls for the year cycle and the presenter. They
// point into this form, so they are only good while its controls exist; Load fetches them again
// after each design.
TarnwellControls frmTarnwell::Controls() const {
  TarnwellControls c;
  auto p = [this](const char *name, int index = -1) { return &control(name, index); };
  c.txtUsrInflowVal = p("txtUsrInflowVal");
  c.txtUsrInflowValDefor = p("txtUsrInflowValDefor");
  c.txtUsrOutflowVal = p("txtUsrOutflowVal");
  c.txtTotEmmVal = p("txtTotEmmVal");
  c.txtEmmFossFromVal = p("txtEmmFossFromVal");
  c.txtEmmFossToVal = p("txtEmmFossToVal");
  c.txtEmmDeforFromVal = p("txtEmmDeforFromVal");
  c.txtEmmDeforToVal = p("txtEmmDeforToVal");
  c.txtEmmTotalFromVal = p("txtEmmTotalFromVal");
  c.txtEmmTotalToVal = p("txtEmmTotalToVal");
  c.cmdNextTrial = p("cmdNextTrial");
  c.cmdCalc = p("cmdCalc");
  c.lblCurrTimePeriod = p("lblCurrTimePeriod");
  c.lblUsrInCon = p("lblUsrInCon");
  c.lblUsrOutCon = p("lblUsrOutCon");
  c.lblEnvInCon = p("lblEnvInCon");
  c.lblEnvOutCon = p("lblEnvOutCon");
  for (int i = 0; i < 2; ++i) {
    c.lblUserInput[i] = p("lblUserInput", i);
    c.lblUserOutput[i] = p("lblUserOutput", i);
    c.lblEnvInput[i] = p("lblEnvInput", i);
    c.lblEnvOutput[i] = p("lblEnvOutput", i);
  }
  c.lblInFlowStatusEnvVal = p("lblInFlowStatusEnvVal");
  c.lblOutFlowStatusEnvVal = p("lblOutFlowStatusEnvVal");
  c.lblInFlowStatusVal = p("lblInFlowStatusVal");
  c.lblFossEmmVal = p("lblFossEmmVal");
  c.lblLandUseEmmVal = p("lblLandUseEmmVal");
  c.lblOutFlowStatusVal = p("lblOutFlowStatusVal");
  c.lblGoalStatusVal = p("lblGoalStatusVal");
  c.lblLowerBoundGoalVal = p("lblLowerBoundGoalVal");
  c.lblUpperBoundGoalVal = p("lblUpperBoundGoalVal");
  c.lblAmountStatusVal = p("lblAmountStatusVal");
  c.lblPreIndustrialVal = p("lblPreIndustrialVal");
  c.lblBackOrderVal = p("lblBackOrderVal");
  c.lblForwardOrderVal = p("lblForwardOrderVal");
  c.lblCurrBonusVal = p("lblCurrBonusVal");
  c.lblAccuBonusVal = p("lblAccuBonusVal");
  c.lblAbsorptionDisplay = p("lblAbsorptionDisplay");
  c.Timer1 = p("Timer1");
  c.Timer2 = p("Timer2");
  c.tmrUserDelay = p("tmrUserDelay");
  c.tmrEnvDelay = p("tmrEnvDelay");
  c.tmrUserMv = p("tmrUserMv");
  c.tmrEnvMv = p("tmrEnvMv");
  return c;
}

void frmTarnwell::Load() {
  CycleServices s;
  // FillTank and PipeWater take references, so each lambda hands over its own copy of the
  // argument.
  s.FillTank = [this](std::int16_t tank, double amount) { FillTank(tank, amount); };
  s.PipeWater = [this](std::int16_t pipe, bool visible) { PipeWater(pipe, visible); };
  s.PlotGraphs = [this] { ::PlotGraphs(*this); };
  s.RecordEvent = [](const std::string &type) { ::RecordEvent(type); };
  // The box texts are read when the summary is recorded, not when Load runs, so the row carries
  // whatever the participant has typed by then.
  s.RecordTrialSummary = [this] {
    DecisionBoxTexts b;
    b.txtUsrInflowValDefor = control("txtUsrInflowValDefor").text();
    b.txtTotEmmVal = control("txtTotEmmVal").text();
    b.txtUsrInflowVal = control("txtUsrInflowVal").text();
    b.txtUsrOutflowVal = control("txtUsrOutflowVal").text();
    b.txtEmmFossFromVal = control("txtEmmFossFromVal").text();
    b.txtEmmFossToVal = control("txtEmmFossToVal").text();
    b.txtEmmDeforFromVal = control("txtEmmDeforFromVal").text();
    b.txtEmmDeforToVal = control("txtEmmDeforToVal").text();
    ::RecordTrialSummary(b);
  };
  s.RecordAmount = [] { ::RecordAmount(); };
  s.RecordUserTimes = [] { ::RecordUserTimes(); };
  // The hooks are looked up at call time, so SetSimulatorHooks can still change what happens at
  // the end of the run.
  s.EndExperiment = [] { hooks.EndExperiment(); };
  s.LaunchCalculator = [] { hooks.LaunchCalculator(); };
  s.ConfirmExit = [] { return hooks.ConfirmExit(); };
  s.Authenticate = [] { return hooks.Authenticate(); };
  // A run whose formulas fail cannot be scored; it ends the way an authorised early exit does,
  // without questionnaire and earnings, once the experimenter has read the message.
  s.StopRun = [](const std::string &message) {
    forms::MsgBox(Text("frmTarnwell.msgStopped", {{"Version", Version()}, {"Message", message}}),
                  forms::Buttons::OK, Text("frmTarnwell.msgStopped.Caption"),
                  forms::Icon::Critical);
    // Both flags are set before EndExperiment, so the end of the visit already sees that the run
    // stopped early through a failure.
    Visit().IsEarlyExit = true;
    Visit().EndedByFailure = true;
    hooks.EndExperiment();
  };
  // Installed before the try block, so a failure inside it can reach StopRun through these
  // services and disable the timers of this window.
  InstallYearCycle(Controls(), std::move(s));

  try {
    ExperimentSetup &x = Setup();
    SimulationState &st = State();
    const bool tankMode = x.graphicalMode;
    // Trial 0 means a fresh run. Any other value means a restored state, whose stock and emissions
    // come from its per-year arrays.
    const bool newRun = st.Trial == 0;

    // 1. Timers.
    control("Timer1").setInterval(1);
    control("Timer2").setInterval(RoundToInt32(x.TimeBetweenEnvTries));
    control("Timer1").setTimerEnabled(false);
    control("Timer2").setTimerEnabled(false);
    // 2 to 6.
    control("lblPreIndustrial").toolTip = Text("frmTarnwell.lblPreIndustrial.ToolTip",
                                               {{"AbsorptionPercent", x.AbsorptionRate * 100}});
    st.startTime = os::TimeOfDay();
    // For example, StartYear 2000 and Trial 3 show 2003; with MaxTrial 50 the last year shows
    // 2050.
    control("lblCurrTimePeriod").caption = ShortestText(double(st.Trial) + x.StartYear);
    control("lblTotTimePeriod").caption = ShortestText(double(x.StartYear) + x.MaxTrial);
    control("lblUnits").caption = x.YUnits;
    control("lblCurrBonusVal").caption = Format000(st.CurrentBonus);
    control("lblAccuBonusVal").caption = Format000(st.TotBonus);
    control("lblBackOrderVal").caption = Format000(st.TotalBackOrder);
    control("lblForwardOrderVal").caption = Format000(st.TotalForwardDischarge);
    // 7. Visibility.
    for (const char *name : {"lblTimePeriod", "lblCurrTimePeriod", "lblOf", "lblTotTimePeriod"})
      control(name).visible = x.ShowTimePeriods;
    // One chained assignment shows or hides both caption and value together.
    control("lblBackOrder").visible = control("lblBackOrderVal").visible = x.ShowBackOrder;
    control("lblForwardOrder").visible = control("lblForwardOrderVal").visible =
        x.ShowDischargeOrder;
    // 8. Entry boxes.
    for (const char *name :
         {"txtUsrInflowVal", "txtUsrOutflowVal", "txtUsrInflowValDefor", "txtTotEmmVal"})
      control(name).setText("0");
    // 9. Captions.
    const std::initializer_list<TextValue> units = {{"Units", x.YUnits}};
    control("lblInFlowStatusEnv").caption = Text("frmTarnwell.lblInFlowStatusEnv", units);
    control("lblOutFlowStatusEnv").caption = Text("frmTarnwell.lblOutFlowStatusEnv", units);
    control("lblInFlowStatus").caption = Text("frmTarnwell.lblInFlowStatus", units);
    control("lblFossEmm").caption = Text("frmTarnwell.lblFossEmm", units);
    control("lblLandUseEmm").caption = Text("frmTarnwell.lblLandUseEmm", units);
    control("lblOutFlowStatus").caption = Text("frmTarnwell.lblOutFlowStatus", units);
    control("lblGoalStatus").caption = Text("frmTarnwell.lblGoalStatus", units);
    control("lblUpperBoundGoal").caption = Text("frmTarnwell.lblUpperBoundGoal", units);
    control("lblLowerBoundGoal").caption = Text("frmTarnwell.lblLowerBoundGoal", units);
    control("lblAmountStatus").caption = Text("frmTarnwell.lblAmountStatus", units);
    control("lblPreIndustrial").caption = Text("frmTarnwell.lblPreIndustrial", units);
    control("lblInFlow", 1).caption = Text("frmTarnwell.lblInFlow(1)", units);
    control("lblInFlow", 0).caption = Text("frmTarnwell.lblInFlow(0)", units);
    control("lblTotals", 0).caption = Text("frmTarnwell.lblTotals(0)", units);
    control("lblOutflow").caption = Text("frmTarnwell.lblOutflow", units);
    // 10. Scale. The unit-block mode holds the stock unscaled; a scale of 1 keeps every
    // division by TankScale (absorption, captions, records) in the same unit.
    if (tankMode)
      PlaceYMarks(x.numMarks, x.TankLabels);
    else
      st.TankScale = 1;
    // 11. Stock.
    if (newRun) {
      FillTank(st.TankId, x.InitialAmountInTank);
      st.AmountInTank = x.InitialAmountInTank;
    } else {
      FillTank(st.TankId, st.AmountInTank);
    }
    // Runs after the stock is set and inside the try block, so a failing formula stops the run
    // instead of leaving the window half loaded.
    CalculateEnvOutflow();
    // 12. Emissions and their ranges.
    double F = 0, D = 0, T = 0;
    if (newRun) {
      // A fresh run shows the initial emissions after retention. For example, fossil 8 and land
      // use 2 with a factor of 0.5 give F = 4, D = 1 and T = 5.
      F = x.InitialFossilEmissions * x.RetentionFactor;
      D = x.InitialLandUseEmissions * x.RetentionFactor;
      T = (x.InitialLandUseEmissions + x.InitialFossilEmissions) * x.RetentionFactor;
    } else {
      // k is the year whose inflow reaches the tank now, after the user delay. Trial 5 with
      // UserInflowTP 2 gives k = 4. When k is below 1, no inflow has arrived yet, and F, D and T
      // stay 0.
      long long k = (long long)st.Trial - st.UserInflowTP + 1;
      if (k >= 1) {
        // The fossil and deforestation references are the recorded emissions divided by the
        // retention factor, so with a factor other than 1 the resumed ranges are not those the
        // running program would show (it multiplies by the factor).
        F = entryOr0(st.UserInFlow, k) / x.RetentionFactor;
        D = entryOr0(st.UserInFlowDefor, k) / x.RetentionFactor;
        // The resume restores the total already retained, as the running program holds it;
        // retaining it again here would show less than the running program showed.
        T = entryOr0(st.UserInFlowTotal, k);
      }
    }
    control("lblFossEmmVal").caption = format(F);
    control("lblLandUseEmmVal").caption = format(D);
    control("lblInFlowStatusVal").caption = format(T);
    control("lblInFlowStatusEnvVal").caption = format(entryOr0(st.EnvInFlow, st.Trial));
    control("lblOutFlowStatusEnvVal").caption = format(entryOr0(st.EnvOutFlow, st.Trial));
    // Limits show three decimals in tank mode and whole numbers in unit mode. Totals are whole
    // only for a fresh run in unit mode.
    NumberFormat limits = tankMode ? NumberFormat::ThreeDecimals : NumberFormat::Whole;
    NumberFormat totals = newRun && !tankMode ? NumberFormat::Whole : NumberFormat::ThreeDecimals;
    TarnwellPresenter(Controls(), tankMode).ShowRanges(AllowedRanges(F, D, x), limits, totals);
    // 13. The mode's drawing.
    std::int16_t pipes[] = {st.PipeUserIn, st.PipeUserOut, st.PipeEnvIn, st.PipeEnvOut};
    if (tankMode) {
      ShowTankView();
      for (std::int16_t &pipe : pipes) {
        bool off = false;
        PipeWater(pipe, off);
      }
      // Both terms are in twips after PlaceYMarks, so the result is the goal's height above the
      // tank bottom. Top 10, bottom 0, 5 marks and a tank height of 3585 give TankScale 717 and
      // UnitsPerMark 2. A goal of 6, scaled to 4302, then lands at 4302 / 2 = 2151 twips, which is
      // 6/10 of the tank.
      double goalHeight =
          (x.GoalLinePoisition - st.TankScale * x.TankBottomValue) / st.UnitsPerMark;
      PlaceGoalLine(goalHeight);
      control("Picture1").visible = false;
    } else {
      ShowUnitView();
      for (std::int16_t &pipe : pipes) {
        bool off = false;
        PipeWater(pipe, off);
      }
    }
    // 14. Indicators.
    control("lblEnvInCon").visible = false;
    control("lblUsrOutCon").visible = false;
    control("lblEnvOutCon").visible = tankMode;
    control("lblUsrInCon").visible = tankMode;
    control("lblUnits").visible = tankMode;
    control("lblStore").visible = !tankMode;
    // 15. Goal band and stock.
    double G = x.GoalLinePoisition / st.TankScale;
    control("lblGoalStatusVal").caption = format(tankMode ? G : x.GoalLinePoisition);
    control("lblLowerBoundGoalVal").caption = format(G - x.LowerBoundFromGoal);
    control("lblUpperBoundGoalVal").caption = format(G + x.UpperBoundFromGoal);
    // StockInUnits throws EngineFailure for a zero scale or a non-finite result, and the catch
    // block below turns that into a stopped run.
    control("lblAmountStatusVal").caption = format(tankMode ? StockInUnits() : st.AmountInTank);
    control("lblPreIndustrialVal").caption = format(x.PreIndustryLevel);
    control("lblBackOrderVal").caption = format(st.TotalBackOrder);
    control("lblForwardOrderVal").caption = format(st.TotalForwardDischarge);
    // 16. Run kind. Researchers watch the graphs in both kinds of run, so both build them.
    BuildGraphs(*this);
    if (x.IsTimeDriven) {
      // An interval that rounds below 1, for example 0.4 rounding to 0, becomes 1 ms, so the timer
      // still runs.
      int ms = RoundToInt32(x.TimeBetweenEnvTries);
      control("Timer2").setInterval(ms < 1 ? 1 : ms);
      control("Timer2").setTimerEnabled(true);
      // Nothing to decide for before the first year starts (Timer2 enables the button then).
      if (newRun)
        control("cmdNextTrial").enabled = false;
    } else {
      // Decision-driven runs show the absorption line and copy the current inflow and outflow
      // values into the tank's indicators at once. Time-driven runs leave this to Timer2's steps.
      SetAbsorptionDisplay();
      control("lblUsrInCon").caption = control("lblInFlowStatusVal").caption;
      control("lblEnvOutCon").caption = control("lblOutFlowStatusEnvVal").caption;
    }
  } catch (const EngineFailure &failure) {
    StopRun(failure);
  }
}

void frmTarnwell::Activate() {
  // A hook that handles activation replaces the default focus on the fossil entry box.
  if (hooks.OnActivate) {
    hooks.OnActivate(*this);
    return;
  }
  setFocus(&control("txtUsrInflowVal"));
}

void frmTarnwell::QueryUnload(bool &cancel, forms::UnloadMode mode) {
  // The program's own unloading (the end of the run) needs no authorisation.
  if (cancel || mode == forms::UnloadMode::FromCode)
    return;
  // UnattendedHooks answer false here, so in an unattended run every close that did not come from
  // the program itself is cancelled.
  if (!hooks.Authenticate())
    cancel = true;
}

// ---- Tank, pipes, goal line and level marks ----------------------------------------------

void frmTarnwell::PlaceYMarks(std::int16_t &count, std::vector<std::string> &labels) {
  ExperimentSetup &x = Setup();
  SimulationState &st = State();
  const Control &tank = control("Tank", 0);
  // UnitsPerMark is in configuration units and TankScale in twips per mark. A tank 3585 high with
  // 5 marks gives 717 twips per mark. The conversion goes through float, so the value can differ
  // slightly from the exact double quotient.
  st.UnitsPerMark = (x.TankTopValue - x.TankBottomValue) / x.numMarks;
  // The scale is worked out in single precision, as the tank's drawing units are.
  st.TankScale = double(float(tank.height) / float(x.numMarks));
  // From here on, goal and stock are held in twips. Calling this twice would scale them twice,
  // which is why Load calls it once per load on a configuration restored by ShowSimulatorWindow
  // when the window loads again.
  x.GoalLinePoisition *= st.TankScale;
  x.InitialAmountInTank *= st.TankScale;
  st.AmountInTank *= st.TankScale;
  const double bottom = tankBottom(tank);
  for (int i = 0; i < count && i < 10; ++i) {
    Control &mark = control("markY", i);
    mark.visible = true;
    // Mark i sits i + 1 steps above the bottom. With bottom 6945 and scale 717, mark 0 lies at
    // 6228 and mark 1 at 5511.
    mark.y1 = mark.y2 = bottom - (i + 1) * st.TankScale;
    Control &text = control("lblMarkY", i);
    text.visible = true;
    // The label is centred vertically on its mark. A mark with no configured label gets an empty
    // caption.
    text.top = bottom - (i + 1) * st.TankScale - text.height / 2;
    text.caption = size_t(i) < labels.size() ? labels[size_t(i)] : std::string();
  }
}

// The height is in twips above the tank's lower edge, as Load computes it.
void frmTarnwell::PlaceGoalLine(double &height) {
  const double bottom = tankBottom(control("Tank", 0));
  Control &goal = control("lineGoal");
  goal.y1 = goal.y2 = bottom - height;
  control("lblGoal").top = bottom - height;
}

void frmTarnwell::FillTank(std::int16_t &tank, double &amount) {
  const ExperimentSetup &x = Setup();
  const SimulationState &st = State();
  Control &fill = control("TankFill", tank);
  if (!x.graphicalMode) {
    fill.visible = false;
    // In unit mode the stock and the goal are written as text, and the picture is cleared before
    // the blocks are redrawn, so blocks from a larger earlier stock do not remain.
    control("MissedFB", tank).caption = GeneralText(amount);
    control("MissedFB", tank + 1).caption = GeneralText(x.GoalLinePoisition);
    ClearUnits();
    if (amount > 0)
      DrawUnits(amount);
    else
      ClearUnits();
    return;
  }
  // This is the same twips conversion as the goal line. The floor below makes the filling grow or
  // shrink in whole twips.
  const double level = (amount - st.TankScale * x.TankBottomValue) / st.UnitsPerMark;
  control("WaterLine", tank).visible = false;
  fill.visible = true;
  const Control &outline = control("Tank", tank);
  // A stock below the tank bottom empties the filling and parks its top on the lower edge.
  if (level < 0) {
    fill.height = 0;
    fill.top = tankBottom(outline);
    return;
  }
  // The filling grows by d while its top rises by d, so its lower edge stays fixed. For example,
  // height 100 and level 250.7 give d = 150, a new height of 250, and a top 150 twips higher.
  const double d = std::floor(level) - fill.height;
  // One pixel of filling stays when the level falls, so the tank never looks empty by rounding.
  if (fill.height == TwipsPerPixel && d < 0)
    return;
  fill.height += d;
  fill.top -= d;
  fill.visible = true;
}

// Only pipes 0 and 3 follow the flag; pipes 1 and 2 are always hidden, and other indices change
// nothing. Unit mode has no pipes to show.
void frmTarnwell::PipeWater(std::int16_t &pipe, bool &visible) {
  if (!Setup().graphicalMode)
    return;
  switch (pipe) {
  case 0:
    control("Water0", 0).visible = visible;
    break;
  case 1:
    control("Water0", 1).visible = false;
    break;
  case 2:
    control("Water0", 2).visible = false;
    break;
  case 3:
    control("Water0", 3).visible = visible;
    break;
  default:
    break;
  }
}

// Paints one blue box per whole unit, from the bottom row upward and left to right, with a
// one-pixel gap between boxes. A row wraps when the next box would cross the inner right edge. An
// amount of 3.7 draws 3 boxes, and 0.5 draws none. With RWIDTH 10, a box is 150 twips wide and
// each step is 165.
void frmTarnwell::DrawUnits(double amount) {
  const ExperimentSetup &x = Setup();
  Control &picture = control("Picture1");
  const double tx = TwipsPerPixel, ty = TwipsPerPixel;
  const double L = picture.left, T = picture.top;
  const double W = picture.width - 2 * PictureBorder, H = picture.height - 2 * PictureBorder;
  // The first row starts one box height plus one pixel above the inner bottom of the picture.
  double y = H + T - (x.RHEIGHT + 1) * ty;
  double xPos = L;
  for (double count = 1; count <= amount; ++count) {
    if (std::floor(xPos) < L || xPos >= L + W - x.RWIDTH * tx) {
      xPos = L;
      y = y - (x.RHEIGHT + 1) * ty;
    }
    // fillBox takes coordinates relative to the picture, hence the subtraction of L and T.
    picture.fillBox(xPos - L, y - T, xPos - L + x.RWIDTH * tx, y - T + x.RHEIGHT * ty,
                    forms::colours::blue);
    xPos = xPos + (x.RWIDTH + 1) * tx;
  }
}

void frmTarnwell::ClearUnits() {
  control("Picture1").clearDrawing();
}

// Shows the tank view's pipes, labels, goal line and marks, and hides everything the unit view
// shows. ShowUnitView does the reverse, so calling one of them sets the whole scene.
void frmTarnwell::ShowTankView() {
  for (int i : {0, 1, 6, 7})
    control("PipeBorder", i).visible = true;
  for (int i : {2, 3, 4, 5})
    control("PipeBorder", i).visible = false;
  control("Water0", 0).visible = control("Water0", 3).visible = true;
  control("Water0", 1).visible = control("Water0", 2).visible = false;
  control("lblUser", 0).visible = true;
  control("lblUser", 1).visible = false;
  control("lblEnvironment", 0).visible = false;
  control("lblEnvironment", 1).visible = true;
  for (const char *name : {"lblUserInput", "lblUserOutput", "lblEnvInput", "lblEnvOutput"})
    for (int i = 0; i < 2; ++i)
      control(name, i).visible = false;
  for (int i = 0; i < 4; ++i)
    control("Line1", i).visible = false;
  control("Line2").visible = control("Line3").visible = control("Line4").visible = false;
  control("MissedFB", 0).visible = control("MissedFB", 1).visible = false;
  control("lineGoal").visible = control("lblGoal").visible = true;
  control("Picture1").visible = false;
  for (int i = 0; i < Setup().numMarks && i < 10; ++i)
    control("markY", i).visible = control("lblMarkY", i).visible = true;
}

void frmTarnwell::ShowUnitView() {
  for (int i = 0; i < 8; ++i)
    control("PipeBorder", i).visible = false;
  for (int i = 0; i < 4; ++i)
    control("Water0", i).visible = false;
  for (int i = 0; i < 3; ++i)
    control("lblUser", i).visible = false;
  control("lblUser", 3).visible = true;
  control("lblEnvironment", 0).visible = control("lblEnvironment", 1).visible = false;
  control("lblEnvironment", 2).visible = true;
  control("lblEnvironment", 3).visible = false;
  for (const char *name : {"lblUserInput", "lblUserOutput", "lblEnvInput", "lblEnvOutput"})
    for (int i = 0; i < 2; ++i) {
      control(name, i).visible = false;
      control(name, i).backColor = forms::colours::black;
    }
  // Of the eight block labels, the unit view shows only the user's input and the environment's
  // output, both on black.
  control("lblUserInput", 1).visible = control("lblEnvOutput", 0).visible = true;
  for (int i = 0; i < 4; ++i)
    control("Line1", i).visible = false;
  control("Line3").visible = control("Line4").visible = false;
  control("Line2").visible = control("Line5").visible = true;
  control("MissedFB", 0).visible = control("MissedFB", 1).visible = true;
  control("lineGoal").visible = control("lblGoal").visible = false;
  control("Picture1").visible = true;
  for (int i = 0; i < Setup().numMarks && i < 10; ++i)
    control("markY", i).visible = control("lblMarkY", i).visible = false;
}

// ---- The contract with the visit flow ----------------------------------------------------

void SetSimulatorHooks(SimulatorHooks h) {
  hooks = std::move(h);
}

// For runs without a participant: the calculator does nothing and both questions are answered No,
// so QueryUnload cancels any close the program did not start. The end of the run calls ended.
SimulatorHooks UnattendedHooks(std::function<void()> ended) {
  SimulatorHooks unattended;
  unattended.EndExperiment = std::move(ended);
  unattended.LaunchCalculator = [] {};
  unattended.ConfirmExit = [] { return false; };
  unattended.Authenticate = [] { return false; };
  return unattended;
}

// A single window per process, built on its first call. ShowSimulatorWindow discards and shows it
// again for each run.
forms::Form &SimulatorWindow() {
  static frmTarnwell window;
  return window;
}

namespace {

// A time-driven run is repeated on a virtual clock. Its rows do not say where a submission fell
// among timer steps that wrote nothing, and where that mattered a row comes out differently:
// the replay then starts again with that submission (or an earlier one) a step later. Rows the
// replay cannot repeat at all leave the run to go on from its newest rows.
void ReplayTimeDrivenRun(const std::function<void(bool again)> &reopen) {
  // MaxAttempts bounds the number of replays. MaxDefer is the largest number of extra timer steps
  // a single submission is moved by.
  constexpr int MaxAttempts = 64;
  constexpr int MaxDefer = 3;
  const std::vector<TimedSubmission> submissions = RecordedSubmissions();
  std::vector<int> defer(submissions.size(), 0);
  // ReplayDivergedAt returns 0 when no row has diverged, so that value doubles as the "not
  // diverged" test.
  const ReplayProgress progress{RecordedRowsPassed, [] { return ReplayDivergedAt() != 0; },
                                [] { return (long long)ReplayDivergedAt(); }, ReplayAppendedRows};
  for (int attempt = 1;; ++attempt) {
    TimedReplayResult r = ReplayTimedRun(submissions, defer, progress);
    // Rows written past the recorded ones cannot be taken back: the run goes on from there.
    if (r.caughtUp || r.appended || RunStopped())
      return;
    // Picks the last submission placed before the diverging row. For example, placed {10, 25, 40}
    // with the row at 30 gives j = 1.
    int j = -1;
    for (size_t k = 0; k < r.placed.size(); ++k)
      if (r.placed[k] < r.divergedAt)
        j = int(k);
    // Works like a counter: a submission already moved MaxDefer steps goes back to 0, and the
    // search moves to the one before it. For example, defer {0, 3} with j = 1 becomes {1, 0}.
    while (j >= 0 && defer[size_t(j)] >= MaxDefer)
      defer[size_t(j--)] = 0;
    // If no submission is left to move, or the attempts are used up, the state is rebuilt without
    // replay and the run goes on from its newest rows.
    if (j < 0 || attempt >= MaxAttempts) {
      reopen(/*again=*/false);
      return;
    }
    // Submissions after j go back to 0, so every combination is tried in order, earliest
    // submissions counting slowest.
    ++defer[size_t(j)];
    std::fill(defer.begin() + j + 1, defer.end(), 0);
    // The state and the recorded rows are restored, and the window loads again for the next
    // attempt.
    reopen(/*again=*/true);
  }
}

} // namespace

void ShowSimulatorWindow() {
  forms::Form &window = SimulatorWindow();
  const bool replay = TakeReplayPending();
  // Loading the window scales the configuration and the stock to the tank; a replay that starts
  // again needs them as they were.
  const ExperimentSetup setup = Setup();
  const SimulationState state = State();
  // A window left loaded by an earlier run of the same process (tests) starts afresh.
  window.discard();
  window.show(forms::Modality::Modeless);
  if (!replay)
    return;
  if (Setup().IsTimeDriven) {
    // Each reopen restores the configuration. A further attempt also restores the state and
    // rewinds the recorded rows. Giving up instead rebuilds the state with replay off. Discarding
    // and showing the window again then runs Load on those values.
    ReplayTimeDrivenRun([&](bool again) {
      Setup() = setup;
      if (again) {
        State() = state;
        RewindRecordedRows();
      } else {
        PrepareRunState(/*allowReplay=*/false);
      }
      window.discard();
      window.show(forms::Modality::Modeless);
    });
    return;
  }
  // Decision-driven runs are replayed once, with no second attempt. When ReplayRecordedRun
  // returns, the window carries on live.
  ReplayRecordedRun(
      [](int year, double &fossil, double &defor) { return RecordedDecision(year, fossil, defor); },
      RecordedRowsPassed);
}
