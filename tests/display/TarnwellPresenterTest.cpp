// What the presenter shows for the run's values: number formats per mode, the ranges whose totals
// add the limits as shown, and the colours that mark a flow until it arrives.
#include "display/TarnwellPresenter.h"

#include "platform/forms/Form.h"
#include "platform/headless/HeadlessUi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using forms::Control;

// Every control the presenter draws on, as plain labels and boxes of one form.
struct PresenterForm : forms::Form {
  PresenterForm() : Form("frmPresenter") {}
  TarnwellControls c;

  // Gives each control pointer of c a control of this form. The ten boxes and 21 labels get
  // distinct names from one running counter. Each of the four unit-block label arrays gets one
  // shared name with indexes 0 and 1, so lblUserInput[1], which the flow test reads, exists.
  void Design() override {
    Control *TarnwellControls::*boxes[] = {
        &TarnwellControls::txtUsrInflowVal,    &TarnwellControls::txtUsrInflowValDefor,
        &TarnwellControls::txtUsrOutflowVal,   &TarnwellControls::txtTotEmmVal,
        &TarnwellControls::txtEmmFossFromVal,  &TarnwellControls::txtEmmFossToVal,
        &TarnwellControls::txtEmmDeforFromVal, &TarnwellControls::txtEmmDeforToVal,
        &TarnwellControls::txtEmmTotalFromVal, &TarnwellControls::txtEmmTotalToVal};
    Control *TarnwellControls::*labels[] = {
        &TarnwellControls::lblCurrTimePeriod,      &TarnwellControls::lblUsrInCon,
        &TarnwellControls::lblUsrOutCon,           &TarnwellControls::lblEnvInCon,
        &TarnwellControls::lblEnvOutCon,           &TarnwellControls::lblInFlowStatusEnvVal,
        &TarnwellControls::lblOutFlowStatusEnvVal, &TarnwellControls::lblInFlowStatusVal,
        &TarnwellControls::lblFossEmmVal,          &TarnwellControls::lblLandUseEmmVal,
        &TarnwellControls::lblOutFlowStatusVal,    &TarnwellControls::lblGoalStatusVal,
        &TarnwellControls::lblLowerBoundGoalVal,   &TarnwellControls::lblUpperBoundGoalVal,
        &TarnwellControls::lblAmountStatusVal,     &TarnwellControls::lblPreIndustrialVal,
        &TarnwellControls::lblBackOrderVal,        &TarnwellControls::lblForwardOrderVal,
        &TarnwellControls::lblCurrBonusVal,        &TarnwellControls::lblAccuBonusVal,
        &TarnwellControls::lblAbsorptionDisplay};
    // n is not reset between the two loops, so the boxes are box0 to box9 and the labels label10
    // to label30.
    int n = 0;
    for (auto member : boxes)
      c.*member = add(forms::Kind::TextBox, "box" + std::to_string(n++));
    for (auto member : labels)
      c.*member = add(forms::Kind::Label, "label" + std::to_string(n++));
    for (int i = 0; i < 2; ++i) {
      c.lblUserInput[size_t(i)] = add(forms::Kind::Label, "lblUserInput", i);
      c.lblUserOutput[size_t(i)] = add(forms::Kind::Label, "lblUserOutput", i);
      c.lblEnvInput[size_t(i)] = add(forms::Kind::Label, "lblEnvInput", i);
      c.lblEnvOutput[size_t(i)] = add(forms::Kind::Label, "lblEnvOutput", i);
    }
  }
};

// Each test gets its own UI and form, and members are built in declaration order, so ui exists
// before form.
struct Presenter : testing::Test {
  headless::HeadlessUi ui;
  PresenterForm form;
  void SetUp() override { form.load(); }
  // Each call makes a new presenter over the same controls, so what one call shows stays on the
  // form for the next. True gives the three-decimal texts and false the two-digit whole ones, as
  // the status test shows for the stock 938.25.
  TarnwellPresenter presenter(bool tankMode) { return TarnwellPresenter(form.c, tankMode); }
};

TEST_F(Presenter, TheRangeTotalsAddTheLimitsAsShown) {
  // The fields run fossil from, fossil to, defor from, defor to, so the exact totals are 8.6 + 0.6
  // = 9.2 and 12.2 + 3.4 = 15.6.
  const AllowedRange range{8.6, 12.2, 0.6, 3.4};
  struct Case {
    const char *what;
    NumberFormat limits, totals;
    const char *fossilFrom, *deforFrom, *totalFrom, *totalTo;
  } cases[] = {
      // 09 + 01 as shown, not 8.6 + 0.6 = 9.2 rounded; 12 + 03, not 15.6 rounded.
      {"whole limits and totals", NumberFormat::Whole, NumberFormat::Whole, "09", "01", "10", "15"},
      {"whole limits, exact totals", NumberFormat::Whole, NumberFormat::ThreeDecimals, "09", "01",
       "10.000", "15.000"},
      {"exact limits and totals", NumberFormat::ThreeDecimals, NumberFormat::ThreeDecimals,
       "08.600", "00.600", "09.200", "15.600"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The presenter's mode does not decide these texts; the limits and totals follow the two
    // formats passed, so the second case shows whole limits summed into three-decimal totals, 9 +
    // 1 = 10.000.
    presenter(false).ShowRanges(range, c.limits, c.totals);
    EXPECT_EQ(form.c.txtEmmFossFromVal->text(), c.fossilFrom);
    EXPECT_EQ(form.c.txtEmmDeforFromVal->text(), c.deforFrom);
    EXPECT_EQ(form.c.txtEmmTotalFromVal->text(), c.totalFrom);
    EXPECT_EQ(form.c.txtEmmTotalToVal->text(), c.totalTo);
  }
}

TEST_F(Presenter, BeforeTheFirstDecisionArrivesTheStatusAndTheRangeShowZero) {
  // Fills the range boxes first, so the zeros checked below are written by ShowStatus and not left
  // over from an empty form: the fossil upper limit goes from 12.200 to 00.000.
  presenter(true).ShowRanges(AllowedRange{8.6, 12.2, 0.9, 3.02}, NumberFormat::ThreeDecimals,
                             NumberFormat::ThreeDecimals);
  StatusValues v;
  v.userFlowsShown = true;
  v.inflowArrived = false;
  v.totalInflow = 7; // not shown: it has not arrived
  v.stock = 938.25;
  // With inflowArrived false, the inflow label and the upper ends of the range show zero in place
  // of the 7 set above, while the stock still shows.
  presenter(true).ShowStatus(v);
  EXPECT_EQ(form.c.lblInFlowStatusVal->caption, "00.000");
  EXPECT_EQ(form.c.txtEmmFossToVal->text(), "00.000");
  EXPECT_EQ(form.c.txtEmmTotalToVal->text(), "00.000");
  EXPECT_EQ(form.c.lblAmountStatusVal->caption, "938.250");

  // Without tank mode the stock and the fossil limit drop to two-digit whole text, so 938.25 shows
  // as 938.
  presenter(false).ShowStatus(v);
  EXPECT_EQ(form.c.lblAmountStatusVal->caption, "938");
  EXPECT_EQ(form.c.txtEmmFossToVal->text(), "00");
  EXPECT_EQ(form.c.txtEmmTotalToVal->text(), "00.000"); // totals keep three decimals
}

TEST_F(Presenter, TheEnvironmentsPhaseLeavesTheUserFlowsAsTheyWere) {
  StatusValues v;
  v.userFlowsShown = true;
  v.inflowArrived = true;
  v.totalInflow = 7.5;
  // The first call, with the user flows shown, displays the arrived inflow 7.5.
  presenter(true).ShowStatus(v);
  v.userFlowsShown = false;
  v.totalInflow = 0;
  v.absorption = 2;
  // With userFlowsShown false the call writes the absorption 2 to the environment's outflow label
  // but leaves the inflow label at 07.500 rather than showing the new 0.
  presenter(true).ShowStatus(v);
  EXPECT_EQ(form.c.lblInFlowStatusVal->caption, "07.500");
  EXPECT_EQ(form.c.lblOutFlowStatusEnvVal->caption, "02.000");
}

TEST_F(Presenter, AFlowIsMarkedUntilItArrives) {
  TarnwellPresenter p = presenter(true);
  // Announcing marks the connector red with the three-decimal value, and the unit block at index 1
  // with the shortest-form value.
  p.AnnounceUserInflow(6.88);
  EXPECT_EQ(form.c.lblUsrInCon->backColor, forms::colours::red);
  EXPECT_EQ(form.c.lblUsrInCon->caption, "06.880");
  EXPECT_EQ(form.c.lblUserInput[1]->caption, "USER: 6.88");
  // Arrival blanks the connector and turns it black, while the unit block stays as it was.
  p.UserInflowArrived();
  EXPECT_EQ(form.c.lblUsrInCon->backColor, forms::colours::black);
  EXPECT_EQ(form.c.lblUsrInCon->caption, "");
  // The unit block keeps its mark until the user's phase ends.
  EXPECT_EQ(form.c.lblUserInput[1]->backColor, forms::colours::red);
  p.ClearUserBlocks();
  EXPECT_EQ(form.c.lblUserInput[1]->backColor, forms::colours::black);
  EXPECT_EQ(form.c.lblUserInput[1]->caption, "");

  // The environment's move shows 3.5 times 2 = 7 in green on its outflow connector.
  p.AnnounceEnvironmentMove(0, 3.5, 2);
  EXPECT_EQ(form.c.lblEnvOutCon->caption, "07.000");
  EXPECT_EQ(form.c.lblEnvOutCon->backColor, forms::colours::green);
  // Clearing blanks the environment's connector and turns it black again.
  p.ClearEnvironmentIndicators();
  EXPECT_EQ(form.c.lblEnvOutCon->caption, "");
  EXPECT_EQ(form.c.lblEnvOutCon->backColor, forms::colours::black);
}

} // namespace
