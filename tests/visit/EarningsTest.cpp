// The earnings at the end of a run.
#include "tests/visit/VisitFixture.h"

namespace visittest {
namespace {

TEST(Earnings, BasePayPlusAPaymentThatShrinksWithTheTotalCost) {
  struct Case {
    double totBonus, baseMoney, amount;
  } cases[] = {
      {0, 5, 9},    // x = 3.1169: the largest payment is 4
      {100, 5, 8},  // x = 2.3377
      {385, 5, 6},  // x = 0.1169
      {399, 5, 6},  // x = 0.0078, still a whole dollar
      {400, 5, 5},  // x = 0
      {1000, 5, 5}, // a negative payment gives the base pay alone
      {0, 2.5, 6.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.totBonus);
    EXPECT_DOUBLE_EQ(Earnings(c.totBonus, c.baseMoney), c.amount);
  }
}

class EarningsMessage : public VisitTest {};

TEST_F(EarningsMessage, FinishedParticipantIsToldTheAmount) {
  Visit().IsRunComplete = true;
  State().TotBonus = 100;
  ::Setup().BaseMoney = 5;
  ui.answer("", forms::Answer::OK);
  EXPECT_EQ(ui.run([] { EndExperiment(); }), 0);
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].caption, "Calderon");
  EXPECT_EQ(ui.messages()[0].text,
            "The game is over and you have earned 8 dollars. Thank you for your participation. "
            "Please call the experimenter for further instructions.");
}

} // namespace
} // namespace visittest
