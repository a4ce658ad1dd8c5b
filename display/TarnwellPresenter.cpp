// Draws the run's values on frmTarnwell.
#include "display/TarnwellPresenter.h"

#include "database/VisitTexts.h"
#include "engine/Numbers.h"
#include "platform/forms/Control.h"

namespace {

// Whole gives the "00" format of Format00, and ThreeDecimals gives the "00.000" format of
// Format000.
std::string format(double x, NumberFormat f) {
  return f == NumberFormat::ThreeDecimals ? Format000(x) : Format00(x);
}

// Changes only the caption. Each caller sets the block's colour itself.
void setBlock(forms::Control *block, const std::string &text) {
  block->caption = text;
}

void mark(forms::Control *indicator, forms::Colour colour, const std::string &text) {
  indicator->backColor = colour;
  indicator->caption = text;
}

// Black with an empty caption is how an indicator looks at rest. mark and unmark restore or change
// both properties together.
void unmark(forms::Control *indicator) {
  indicator->backColor = forms::colours::black;
  indicator->caption.clear();
}

} // namespace

// The mode's format depends on tank_ alone, so every caption written through this reads the same
// way for the whole run.
std::string TarnwellPresenter::modeText(double x) const {
  return FormatMode(x, tank_);
}

void TarnwellPresenter::ShowYear(double calendarYear) {
  c_.lblCurrTimePeriod->caption = ShortestText(calendarYear);
}

void TarnwellPresenter::ShowStatus(const StatusValues &v) {
  c_.lblInFlowStatusEnvVal->caption = modeText(v.envInflow);
  c_.lblOutFlowStatusEnvVal->caption = modeText(v.absorption);
  // Without the user flows, only the environment, goal, stock and pipeline captions change. The
  // emission and outflow captions keep their last text.
  if (v.userFlowsShown) {
    // Before any decision reaches the stock, the emissions read zero in the mode's format, and the
    // range boxes are reset to 0 to 0 as well.
    if (!v.inflowArrived) {
      c_.lblInFlowStatusVal->caption = modeText(0);
      c_.lblFossEmmVal->caption = modeText(0);
      c_.lblLandUseEmmVal->caption = modeText(0);
      ShowZeroRanges();
    } else {
      // Emissions that have arrived always show three decimals, whatever the mode.
      c_.lblInFlowStatusVal->caption = Format000(v.totalInflow);
      c_.lblFossEmmVal->caption = Format000(v.fossilInflow);
      c_.lblLandUseEmmVal->caption = Format000(v.deforInflow);
    }
    c_.lblOutFlowStatusVal->caption = modeText(v.outflow);
  }
  c_.lblGoalStatusVal->caption = modeText(v.goal);
  c_.lblLowerBoundGoalVal->caption = modeText(v.lowerBound);
  c_.lblUpperBoundGoalVal->caption = modeText(v.upperBound);
  c_.lblAmountStatusVal->caption = modeText(v.stock);
  // The pre-industrial level is always shown with three decimals, unlike the other status values.
  c_.lblPreIndustrialVal->caption = Format000(v.preIndustryLevel);
  c_.lblBackOrderVal->caption = modeText(v.backOrder);
  c_.lblForwardOrderVal->caption = modeText(v.dischargeOrder);
}

// Both costs are always shown with three decimals.
void TarnwellPresenter::ShowCosts(double current, double total) {
  c_.lblCurrBonusVal->caption = Format000(current);
  c_.lblAccuBonusVal->caption = Format000(total);
}

void TarnwellPresenter::ShowRanges(const AllowedRange &r, NumberFormat limits,
                                   NumberFormat totals) {
  c_.txtEmmFossFromVal->setText(format(r.fossilFrom, limits));
  c_.txtEmmFossToVal->setText(format(r.fossilTo, limits));
  c_.txtEmmDeforFromVal->setText(format(r.deforFrom, limits));
  c_.txtEmmDeforToVal->setText(format(r.deforTo, limits));
  // The totals are read back from the boxes just written, so they add the limits as rounded by
  // `limits`. If the boxes show 1.234 and 2.000, the total is 3.234, whatever the unrounded limits
  // were.
  double from =
      NumericValue(c_.txtEmmFossFromVal->text()) + NumericValue(c_.txtEmmDeforFromVal->text());
  double to = NumericValue(c_.txtEmmFossToVal->text()) + NumericValue(c_.txtEmmDeforToVal->text());
  c_.txtEmmTotalFromVal->setText(format(from, totals));
  c_.txtEmmTotalToVal->setText(format(to, totals));
}

void TarnwellPresenter::ShowZeroRanges() {
  // Only the four limits follow the mode. The two totals below are fixed at three decimals.
  for (forms::Control *box :
       {c_.txtEmmFossFromVal, c_.txtEmmFossToVal, c_.txtEmmDeforFromVal, c_.txtEmmDeforToVal})
    box->setText(modeText(0));
  c_.txtEmmTotalFromVal->setText(Format000(0));
  c_.txtEmmTotalToVal->setText(Format000(0));
}

void TarnwellPresenter::ShowAbsorptionFormula(const std::string &units, double rate,
                                              double stockUnits, double preIndustryLevel) {
  // The rate is passed as a percentage, so a rate of 0.02 fills AbsorptionPercent with 2.
  c_.lblAbsorptionDisplay->caption = Text("frmTarnwell.lblAbsorptionDisplay",
                                          {{"Units", units},
                                           {"AbsorptionPercent", rate * 100},
                                           {"Concentration", Format000(stockUnits)},
                                           {"PreIndustrialLevel", Format000(preIndustryLevel)}});
}

void TarnwellPresenter::AnnounceUserInflow(double amount) {
  // An inflow fills the second input block in red. An outflow fills the first output block in
  // green.
  setBlock(c_.lblUserInput.at(1), Text("frmTarnwell.UserBlock", {{"Amount", amount}}));
  c_.lblUserInput.at(1)->backColor = forms::colours::red;
  mark(c_.lblUsrInCon, forms::colours::red, Format000(amount));
}

void TarnwellPresenter::AnnounceUserOutflow(double amount) {
  setBlock(c_.lblUserOutput.at(0), Text("frmTarnwell.UserBlock", {{"Amount", amount}}));
  c_.lblUserOutput.at(0)->backColor = forms::colours::green;
  mark(c_.lblUsrOutCon, forms::colours::green, Format000(amount));
}

// Arrival clears only the indicator. The unit block keeps its text and colour until
// ClearUserBlocks.
void TarnwellPresenter::UserInflowArrived() {
  unmark(c_.lblUsrInCon);
}
void TarnwellPresenter::UserOutflowArrived() {
  unmark(c_.lblUsrOutCon);
}

void TarnwellPresenter::ClearUserBlocks() {
  // The captions are blanked first, then the colours. Both entries of both arrays end empty and
  // black.
  for (auto *blocks : {&c_.lblUserInput, &c_.lblUserOutput})
    for (forms::Control *block : *blocks)
      setBlock(block, "");
  for (auto *blocks : {&c_.lblUserInput, &c_.lblUserOutput})
    for (forms::Control *block : *blocks)
      block->backColor = forms::colours::black;
}

void TarnwellPresenter::AnnounceEnvironmentMove(double inflow, double absorption, double timeStep) {
  c_.lblEnvInCon->backColor = forms::colours::red;
  c_.lblEnvOutCon->backColor = forms::colours::green;
  // The indicators show each flow over the time step. For example, an inflow of 2.5 with a
  // timeStep of 0.5 shows 1.25 in three decimals.
  c_.lblEnvInCon->caption = Format000(timeStep * inflow);
  c_.lblEnvOutCon->caption = Format000(timeStep * absorption);
}

// The same products as AnnounceEnvironmentMove: absorption goes in the first output block in
// green, inflow in the second input block in red.
void TarnwellPresenter::ShowEnvironmentBlocks(double inflow, double absorption, double timeStep) {
  setBlock(c_.lblEnvOutput.at(0),
           Text("frmTarnwell.EnvironmentBlock", {{"Amount", timeStep * absorption}}));
  c_.lblEnvOutput.at(0)->backColor = forms::colours::green;
  setBlock(c_.lblEnvInput.at(1),
           Text("frmTarnwell.EnvironmentBlock", {{"Amount", timeStep * inflow}}));
  c_.lblEnvInput.at(1)->backColor = forms::colours::red;
}

// The blocks stay as they are; ClearEnvironmentBlocks clears them separately.
void TarnwellPresenter::ClearEnvironmentIndicators() {
  unmark(c_.lblEnvInCon);
  unmark(c_.lblEnvOutCon);
}

void TarnwellPresenter::ClearEnvironmentBlocks() {
  for (auto *blocks : {&c_.lblEnvInput, &c_.lblEnvOutput})
    for (forms::Control *block : *blocks)
      setBlock(block, "");
  for (auto *blocks : {&c_.lblEnvInput, &c_.lblEnvOutput})
    for (forms::Control *block : *blocks)
      block->backColor = forms::colours::black;
}

// These captions are copied from what ShowStatus last wrote, so they are only current after a
// ShowStatus call.
void TarnwellPresenter::RepeatStatusInIndicators() {
  c_.lblUsrInCon->caption = c_.lblInFlowStatusVal->caption;
  c_.lblEnvOutCon->caption = c_.lblOutFlowStatusEnvVal->caption;
}
