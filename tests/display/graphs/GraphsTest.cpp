// Tests of the three time-series graphs: axes, mapping of points, the segment pool and the
// axes of the unit-block mode, on a plain form that carries only the graph panels.
#include "display/Graphs.h"
#include "display/Graph.h"

#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "engine/SimulationState.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using forms::Control;

// A form with the expected name, caption and size, whose Design adds only the graph panels. The
// size of 19080 by 10905 twips, less 240 and 570, is the client area the last test checks the
// labels against.
class GraphForm final : public forms::Form {
public:
  GraphForm() : Form("frmTarnwell") {
    caption = "Ondrava";
    width = 19080;
    height = 10905;
  }
  void Design() override { DesignGraphPanels(*this); }
};

// Builds count axis labels in %g form: first, first + step, and so on. Labels(800, 20, 10) gives
// 800 to 980, and Labels(0.5, 0.5, 10) gives 0.5 to 5.
std::vector<std::string> Labels(double first, double step, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", first + i * step);
    out.push_back(text);
  }
  return out;
}

// The panels' bottom edge: top 7440 plus height 2895, both checked in the last test.
constexpr double panelBottom = 7440 + 2895;
// The three panels' left edges, each 6000 twips right of the one before.
constexpr double panelLefts[3] = {480, 6480, 12480};
constexpr double tankScale = 2; // stock and goal held in tank twips, as in tank mode

class GraphsTest : public ::testing::Test {
protected:
  // Resets the program's shared setup and state, then sets an 80-year tank-mode run with 8 time
  // divisions, 10 marks per axis and explicit labels, so every test starts from the same values.
  void SetUp() override {
    ResetProgramState();
    ExperimentSetup &s = ::Setup();
    s.MaxTrial = 80;
    s.NumSegments = 8;
    s.ScaleXMarks = 7;
    s.StartYear = 2000;
    s.graphicalMode = true;
    s.numAmtMarks = s.numEmmMarks = s.numAbsMarks = 10;
    // With bottom 780 and top 980 over 10 marks, the amount axis moves 20 per mark, and 2895 / 10
    // = 289.5 twips per mark.
    s.AmountLabels = Labels(800, 20, 10);
    s.AmountAxisTop = 980;
    s.AmountAxisBottom = 780;
    s.EmissionLabels = Labels(2, 2, 10);
    s.EmissionAxisTop = 20;
    s.AbsorptionLabels = Labels(0.5, 0.5, 10);
    s.AbsorptionAxisTop = 5;
    // Held in tank twips like the stock, so once divided by TankScale the goal line plots at 900
    // and the stock at 850.
    s.GoalLinePoisition = 900 * tankScale;
    SimulationState &st = State();
    st.TankScale = tankScale;
    st.AmountInTank = 850 * tankScale;
    st.UserInflowTP = 3;
    // Both histories cover indexes 0 to MaxTrial + 1, so any year of the run can be read or set.
    st.UserInFlowTotal.assign(std::size_t(s.MaxTrial + 2), 0.0);
    st.EnvOutFlow.assign(std::size_t(s.MaxTrial + 2), 0.0);
    form.load();
  }

  // Index -1 looks up a control that is not part of an array, such as Line7.
  Control &At(const char *name, int index = -1) { return GraphControl(form, name, index); }
  // at() makes an index past the segment pool throw instead of reading outside it.
  Control &Segment(const Graph &graph, int k) { return *graph.segments.at(std::size_t(k)); }
  int VisibleSegments(const Graph &graph) {
    int n = 0;
    for (const Control *c : graph.segments)
      n += c->visible ? 1 : 0;
    return n;
  }
  // Sets the year first, since PlotGraphs plots the point of State().Trial.
  void PlotYear(int trial) {
    State().Trial = trial;
    PlotGraphs(form);
  }

  GraphForm form;
};

TEST_F(GraphsTest, TimeAxisDividesEachPanelIntoEqualPartsAndNamesTheYears) {
  BuildGraphs(form);
  // 80 years in 8 divisions put 10 years between ticks, so tick j names 2000 + 10 × (j + 1).
  const std::vector<std::string> years = {"2010", "2020", "2030", "2040", "2050", "2060", "2070"};
  for (int g = 0; g < 3; ++g) {
    SCOPED_TRACE("panel " + std::to_string(g));
    for (int j = 0; j < 7; ++j) {
      SCOPED_TRACE("tick " + std::to_string(j));
      const double x = panelLefts[g] + 662 * (j + 1); // 5295 / 8 = 661.875
      EXPECT_EQ(At("linTimeScale", 7 * g + j).x1, x);
      EXPECT_EQ(At("linTimeScale", 7 * g + j).x2, x);
      EXPECT_EQ(At("lblX", 7 * g + j).left, x - 200);
      EXPECT_EQ(At("lblX", 7 * g + j).caption, years[std::size_t(j)]);
    }
  }
  // The rounded step adds up, so the seventh tick of the first panel sits at 480 + 7 × 662 = 5114,
  // not at 5113.125.
  EXPECT_EQ(At("linTimeScale", 6).x1, 5114);

  // The point of year 10 lies on the first tick.
  PlotYear(10);
  // 480 + round(5295 × 10 / 80) = 480 + round(661.875) = 1142, the x of the first tick.
  EXPECT_EQ(Segment(AmountGraph(), 1).x2, 1142);
}

TEST_F(GraphsTest, ValueMarksCarryTheLabelsAndTheGoalLineSitsAtTheGoal) {
  // With the stock at the goal, the first point shares the goal line's height.
  State().AmountInTank = 900 * tankScale;
  BuildGraphs(form);
  const Graph &amount = AmountGraph();
  EXPECT_DOUBLE_EQ(amount.valuePerMark, 20);
  EXPECT_DOUBLE_EQ(amount.twipsPerMark, 289.5);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("mark " + std::to_string(i));
    // Mark i sits (i + 1) marks above the bottom, so mark 0 is one step up, at 780 + 20 = 800, as
    // its label says.
    const double y = panelBottom - (i + 1) * 289.5;
    EXPECT_TRUE(At("linAmtScale", i).visible);
    EXPECT_EQ(At("linAmtScale", i).y1, y);
    // Each label's top is 127.5 above its mark, which centres the label on the mark.
    EXPECT_EQ(At("lblAmtScale", i).top, y - 127.5);
    EXPECT_EQ(At("lblAmtScale", i).caption, std::to_string(800 + 20 * i));
    EXPECT_EQ(At("Line6", i).y1, y);
  }
  EXPECT_EQ(At("lblAmtScale", 9).top + 127.5, 7440); // the top mark on the panel's top edge
  // (900 − 780) / 20 × 289.5 = 1737 twips above 10335 gives 8598.
  EXPECT_DOUBLE_EQ(At("Line7").y1, 8598);
  EXPECT_DOUBLE_EQ(At("Line7").y2, 8598);
  EXPECT_DOUBLE_EQ(Segment(amount, 0).y2, 8598); // 1737 twips above the bottom edge

  // The 30 labels run ten per panel: index 10 is the emission panel's lowest, 2, and index 29 is
  // the absorption panel's highest, 5.
  EXPECT_EQ(At("lblAmtScale", 10).caption, "2");
  EXPECT_EQ(At("lblAmtScale", 29).caption, "5");
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(At("Line6", i).borderColor, forms::rgb(64, 64, 64)) << "Line6(" << i << ")";
}

TEST_F(GraphsTest, FirstPointIsHiddenAndTheSecondDrawsTheFirstSegment) {
  struct Case {
    const char *name;
    int startTrial; // 0 in a new run, the resumed year otherwise
  };
  const Case cases[] = {{"new run", 0}, {"resumed run", 37}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Unloading and loading again gives each case a newly loaded form before the graphs are built.
    form.unload();
    form.load();
    State().Trial = c.startTrial;
    State().AmountInTank = 850 * tankScale;
    BuildGraphs(form);
    const Graph &amount = AmountGraph();
    // Each graph gets a pool of 1059 segments, named with four digits from 0000 to 1058.
    ASSERT_EQ(amount.segments.size(), 1059u);
    EXPECT_EQ(amount.segments.front()->name(), "linAmt0000");
    EXPECT_EQ(amount.segments.back()->name(), "linAmt1058");
    EXPECT_EQ(EmissionGraph().segments.front()->name(), "linEmm0000");
    EXPECT_EQ(AbsorptionGraph().segments.front()->name(), "linAbs0000");
    // For the resumed year 37, 5295 × 37 / 80 = 2448.94 rounds to 2449, so the first point is at x
    // 2929.
    const double firstX = 480 + RoundToInt16(5295.0 * c.startTrial / 80);
    const double y850 = panelBottom - 70 * 289.5 / 20;
    EXPECT_EQ(Segment(amount, 0).x2, firstX);
    EXPECT_DOUBLE_EQ(Segment(amount, 0).y2, y850);
    // Segment 0 only carries the starting point and stays hidden.
    EXPECT_EQ(VisibleSegments(amount), 0);

    // The next year's stock of 870 draws segment 1 from the stored point to (870 − 780) / 20 ×
    // 289.5 above the bottom.
    State().AmountInTank = 870 * tankScale;
    PlotYear(c.startTrial + 1);
    const Control &first = Segment(amount, 1);
    EXPECT_TRUE(first.visible);
    EXPECT_EQ(first.x1, firstX);
    EXPECT_DOUBLE_EQ(first.y1, y850);
    EXPECT_EQ(first.x2, 480 + RoundToInt16(5295.0 * (c.startTrial + 1) / 80));
    EXPECT_DOUBLE_EQ(first.y2, panelBottom - 90 * 289.5 / 20);
    EXPECT_EQ(first.borderColor, forms::colours::yellow);
    EXPECT_EQ(first.borderWidth, 2);
    EXPECT_EQ(VisibleSegments(amount), 1);
    // The segment's z-order is above the panel's background label, so the segment is drawn on top
    // of it.
    EXPECT_GT(first.zOrder, At("lblAmtScreen", 0).zOrder);
  }
}

TEST_F(GraphsTest, EmissionsGraphPlotsTheDecisionThatReachesTheStock) {
  // Decision of year t (total 10 + t) reaches the stock UserInflowTP - 1 = 2 years later.
  for (std::size_t t = 0; t < State().UserInFlowTotal.size(); ++t)
    State().UserInFlowTotal[t] = 10 + double(t);
  BuildGraphs(form);
  struct Case {
    int trial;
    double value;
  };
  // Year 1 shows 0 because the first decision arrives in year 2, and year 80 shows the decision of
  // year 78, 10 + 78 = 88.
  const Case cases[] = {{1, 0}, {2, 10}, {3, 11}, {80, 88}};
  const Graph &emission = EmissionGraph();
  for (const Case &c : cases) {
    SCOPED_TRACE("year " + std::to_string(c.trial));
    PlotYear(c.trial);
    // nextSegment − 1 is the segment drawn by the last PlotYear.
    const Control &end = Segment(emission, emission.nextSegment - 1);
    // The emission axis runs 0 to 20 over 10 marks, 2 per mark, hence 289.5 / 2 twips per unit.
    EXPECT_DOUBLE_EQ(end.y2, panelBottom - c.value * 289.5 / 2);
    EXPECT_EQ(end.x2, 6480 + RoundToInt16(5295.0 * c.trial / 80));
  }
  EXPECT_DOUBLE_EQ(Segment(emission, 0).y2, panelBottom); // year 0: nothing has arrived
}

TEST_F(GraphsTest, ValuesOutsideTheAxisAreDrawnOutsideThePanel) {
  BuildGraphs(form);
  struct Case {
    const char *name;
    double amount;
    double absorption;
    double amountY;
    double absorptionY;
  };
  // 1100 lies 320 above the axis bottom 780, and 6 lies 6 above the absorption bottom 0, both
  // beyond the tops 980 and 5. 700 and −1 lie below the bottoms. The y values follow the same
  // formula and are not clipped to the panel.
  const Case cases[] = {
      {"above the top", 1100, 6, panelBottom - 320 * 289.5 / 20, panelBottom - 6 * 289.5 / 0.5},
      {"below the bottom", 700, -1, panelBottom + 80 * 289.5 / 20, panelBottom + 289.5 / 0.5},
  };
  int year = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    State().AmountInTank = c.amount * tankScale;
    // EnvOutFlow is read at the plotted year, which is year + 1 before PlotYear increments year.
    State().EnvOutFlow[std::size_t(year + 1)] = c.absorption;
    PlotYear(++year);
    EXPECT_DOUBLE_EQ(Segment(AmountGraph(), year).y2, c.amountY);
    EXPECT_DOUBLE_EQ(Segment(AbsorptionGraph(), year).y2, c.absorptionY);
  }
  // 1100 ends above the panel's top edge and 700 below its bottom edge.
  EXPECT_LT(Segment(AmountGraph(), 1).y2, 7440);
  EXPECT_GT(Segment(AmountGraph(), 2).y2, panelBottom);
}

TEST_F(GraphsTest, AnExhaustedPoolKeepsMovingItsLastSegment) {
  ::Setup().MaxTrial = 1200;
  State().UserInFlowTotal.assign(1202, 0.0);
  State().EnvOutFlow.assign(1202, 0.0);
  // A run of 1200 years plots more points than the 1059 segments of the pool.
  BuildGraphs(form);
  const Graph &amount = AmountGraph();
  for (int t = 1; t <= 1060; ++t) {
    // 800 + t % 7 keeps the stock inside the axis while each year's point differs from the one
    // before.
    State().AmountInTank = (800 + t % 7) * tankScale;
    PlotYear(t);
  }
  // Point 1058 still had its own segment; 1059 and 1060 went to the last one in turn.
  EXPECT_EQ(amount.nextSegment, 1058);
  EXPECT_EQ(VisibleSegments(amount), 1058);
  const Control &last = Segment(amount, 1058);
  const Control &before = Segment(amount, 1057);
  // The reused segment keeps its start where segment 1057 ends, at year 1057's point, and only its
  // end follows the newest year, so the line stays joined.
  EXPECT_EQ(last.x1, before.x2);
  EXPECT_EQ(last.y1, before.y2);
  EXPECT_EQ(before.x2, 480 + RoundToInt16(5295.0 * 1057 / 1200));
  EXPECT_EQ(last.x2, 480 + RoundToInt16(5295.0 * 1060 / 1200));
  // 1060 % 7 = 3, so the end is (803 − 780) / 20 × 289.5 above the bottom.
  EXPECT_DOUBLE_EQ(last.y2, panelBottom - (800 + 1060 % 7 - 780) * 289.5 / 20);
}

TEST_F(GraphsTest, EachPanelAddressesItsOwnControlsWhateverTheMarkCounts) {
  ::Setup().numAmtMarks = 4;
  ::Setup().AmountLabels = Labels(820, 40, 4);
  ::Setup().numEmmMarks = 5;
  ::Setup().EmissionLabels = Labels(4, 4, 5);
  ::Setup().numAbsMarks = 3;
  ::Setup().AbsorptionLabels = Labels(1, 1, 3);
  ::Setup().AbsorptionAxisTop = 3;
  ::Setup().ScaleXMarks = 4;
  ::Setup().NumSegments = 5;
  // Each panel has ten label slots and seven tick slots whatever its mark count. Only the first
  // marks[g] labels and the first four ticks are visible.
  BuildGraphs(form);
  const int marks[3] = {4, 5, 3};
  for (int g = 0; g < 3; ++g) {
    SCOPED_TRACE("panel " + std::to_string(g));
    const double left = panelLefts[g];
    for (int i = 0; i < 10; ++i) {
      const Control &label = At("lblAmtScale", 10 * g + i);
      EXPECT_EQ(label.visible, i < marks[g]) << "mark " << i;
      EXPECT_LT(label.left, left);
      // Every slot, hidden or not, lies left of its own panel, with its right edge within 705
      // twips of the panel's left edge.
      EXPECT_GT(label.left + label.width, left - 705);
      if (i < marks[g]) {
        // The panel's height is split into as many steps as it has marks, for example 2895 / 4 for
        // the amounts.
        EXPECT_DOUBLE_EQ(label.top + 127.5, panelBottom - (i + 1) * 2895.0 / marks[g]);
      }
    }
    for (int j = 0; j < 7; ++j) {
      const Control &tick = At("linTimeScale", 7 * g + j);
      EXPECT_EQ(tick.visible, j < 4) << "tick " << j;
      if (j < 4) {
        EXPECT_EQ(tick.x1, left + 1059 * (j + 1)); // 5295 / 5
      }
    }
    EXPECT_EQ(At("lblX", 7 * g).caption, "2016"); // 80 / 5 = 16 years a division
    EXPECT_EQ(At("lblX", 7 * g + 3).caption, "2064");
  }
  // Label 14 is the emission panel's fifth, 4 + 4 × 4 = 20, and label 22 is the absorption panel's
  // third, 3.
  EXPECT_EQ(At("lblAmtScale", 10).caption, "4");
  EXPECT_EQ(At("lblAmtScale", 14).caption, "20");
  EXPECT_EQ(At("lblAmtScale", 22).caption, "3");
}

TEST_F(GraphsTest, UnitBlockModeDerivesItsAxesFromTheConfiguration) {
  // Starts again from a reset, so none of SetUp's tank-mode values remain; only the form loaded by
  // SetUp is kept.
  ResetProgramState();
  ExperimentSetup &s = ::Setup();
  s.MaxTrial = 50;
  s.NumSegments = 8;
  s.ScaleXMarks = 7;
  s.StartYear = 2000;
  s.graphicalMode = false;
  s.numAmtMarks = s.numEmmMarks = s.numAbsMarks = 10;
  s.InitialAmountInTank = 783;
  s.GoalLinePoisition = 938;
  s.PreIndustryLevel = 590;
  s.AbsorptionRate = 0.01;
  s.InitialFossilEmissions = 6.88;
  s.InitialLandUseEmissions = 1.30;
  s.PercentUpFossilEmissions = 22;
  s.PercentUpLandUseEmissions = 55;
  s.RetentionFactor = 1;
  State().AmountInTank = 783; // unscaled; TankScale was never set
  State().UserInflowTP = 3;
  State().UserInFlowTotal.assign(52, 0.0);
  State().EnvOutFlow.assign(52, 0.0);
  State().EnvOutFlow[0] = 1.93;
  BuildGraphs(form);

  struct Case {
    const char *name;
    const Graph &graph;
    double bottom, top;
    const char *lowest;
    const char *highest;
  };
  // Concentration: 0.5 to 1.5 times the goal 938 in steps of 100; emissions: twice the first
  // year's upper total limit 10.41; absorptions: (1400 - 590) * 0.01 = 8.1.
  const Case cases[] = {
      {"concentration", AmountGraph(), 400, 1400, "500", "1400"},
      {"emissions", EmissionGraph(), 0, 25, "2.5", "25"},
      {"absorptions", AbsorptionGraph(), 0, 10, "1", "10"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(c.graph.axisBottom, c.bottom);
    EXPECT_DOUBLE_EQ(c.graph.axisTop, c.top);
    ASSERT_EQ(c.graph.labels.size(), 10u);
    EXPECT_EQ(c.graph.labels.front(), c.lowest);
    EXPECT_EQ(c.graph.labels.back(), c.highest);
    // Slot 10 × panel + 9 is the panel's top label, which shows the derived highest label.
    EXPECT_EQ(At("lblAmtScale", 10 * c.graph.panel + 9).caption, c.highest);
  }
  // The stock 783 lies 383 above the bottom 400 at 100 per mark, and the goal 938 lies 538 above
  // it. The first absorption, 1.93, is plotted at 1 per mark.
  EXPECT_DOUBLE_EQ(Segment(AmountGraph(), 0).y2, panelBottom - 383 * 289.5 / 100);
  EXPECT_DOUBLE_EQ(At("Line7").y1, panelBottom - 538 * 289.5 / 100);
  EXPECT_DOUBLE_EQ(Segment(AbsorptionGraph(), 0).y2, panelBottom - 1.93 * 289.5);
}

TEST_F(GraphsTest, TankModeWithoutLabelRowsFallsBackToTheDerivedAxis) {
  ::Setup().EmissionLabels.assign(10, "");
  ::Setup().EmissionAxisTop = 0;
  ::Setup().InitialFossilEmissions = 4;
  ::Setup().RetentionFactor = 1;
  // Only the emission graph, whose label row is blank and whose top is 0, derives its axis; the
  // other graphs keep their configured labels.
  BuildGraphs(form);
  EXPECT_DOUBLE_EQ(EmissionGraph().axisTop, 10); // twice 4, in steps of 1
  EXPECT_EQ(At("lblAmtScale", 19).caption, "10");
  EXPECT_EQ(At("lblAmtScale", 9).caption, "980"); // the other graphs keep their lists
}

// Each case takes low, high and a mark count, and gives bottom, top and lowest label. Labels name
// the marks above the bottom, so the first label is bottom + step: 469 to 1407 over 10 marks steps
// by 100 from 400, labelled 500 to 1400.
TEST(DeriveAxisTest, StepsAreRoundAndStartAtOrBelowTheLowValue) {
  struct Case {
    double low, high;
    std::int16_t marks;
    double bottom, top;
    const char *firstLabel;
  };
  const Case cases[] = {
      {469, 1407, 10, 400, 1400, "500"},   {0, 0.9, 10, 0, 1, "0.1"},
      {0, 0.75, 3, 0, 0.75, "0.25"},       {0, 0, 5, 0, 5, "1"}, // a degenerate range: unit steps
      {1234, 1250, 1, 1220, 1240, "1240"}, // short of the high value by less than a step
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
    const DerivedAxis axis = DeriveAxis(c.low, c.high, c.marks);
    EXPECT_DOUBLE_EQ(axis.bottom, c.bottom);
    EXPECT_DOUBLE_EQ(axis.top, c.top);
    ASSERT_EQ(axis.labels.size(), std::size_t(c.marks));
    EXPECT_EQ(axis.labels.front(), c.firstLabel);
  }
}

TEST_F(GraphsTest, DesignKeepsLabelsOffThePanelsAndInsideTheClientArea) {
  BuildGraphs(form);
  // The client area is the form's size less 240 twips across and 570 down.
  const double clientWidth = 19080 - 240, clientHeight = 10905 - 570;
  auto overlaps = [](const Control &a, const Control &b) {
    return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
           b.top < a.top + a.height;
  };
  for (int g = 0; g < 3; ++g) {
    const Control &screen = At("lblAmtScreen", g);
    EXPECT_EQ(screen.left, panelLefts[g]);
    EXPECT_EQ(screen.top, 7440);
    EXPECT_EQ(screen.width, 5295);
    EXPECT_EQ(screen.height, 2895);
    EXPECT_EQ(screen.backColor, forms::colours::black);
    EXPECT_LE(screen.top + screen.height, clientHeight);
  }
  for (const auto &c : form.controls()) {
    // Only visible labels are checked, apart from the panels' own background labels, which the
    // loop above places.
    if (c->kind() != forms::Kind::Label || c->name() == "lblAmtScreen" || !c->visible)
      continue;
    SCOPED_TRACE(c->displayName());
    EXPECT_GE(c->left, 0);
    EXPECT_LE(c->left + c->width, clientWidth);
    EXPECT_GE(c->top, 6975); // below the tank
    for (int g = 0; g < 3; ++g)
      EXPECT_FALSE(overlaps(*c, At("lblAmtScreen", g))) << "panel " << g;
  }
  // Captions of the panel titles and the goal line's colour, looked up by panel index.
  EXPECT_EQ(At("lblAmtBorder", 1).caption, "CO2 Total Emissions");
  EXPECT_EQ(At("lblMonitorY", 2).caption, "Absorptions (TonC/Year)");
  EXPECT_EQ(At("lblMonitorX", 0).caption, "Years");
  EXPECT_EQ(At("Line7").borderColor, forms::rgb(0, 255, 0));
}

} // namespace
