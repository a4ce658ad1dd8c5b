// The questionnaire at the end of a finished run and the end of the program around it.
#include "tests/visit/VisitFixture.h"

namespace visittest {
namespace {

class Questionnaire : public VisitTest {
protected:
  void SetUp() override {
    VisitTest::SetUp();
    Subject() = "p7";
    Version() = "A";
    ::Setup().BaseMoney = 5;
    ::Setup().AbsorptionRate = 0.02;
  }
  forms::Control &box(const char *name) { return *Tasks1().find(name); }
  void answer(const std::string &a1, const std::string &a2, const std::string &a3) {
    forms::editText(box("Text1"), a1);
    forms::editText(box("Text2"), a2);
    forms::editText(box("Text3"), a3);
    forms::click(box("Command1"));
  }
};

// Each case leaves Tasks1 open after its prompt, so the next case's `when` fires on the same form;
// the prompt names the first blank question, so all blanks still asks for Question 1.
TEST_F(Questionnaire, AsksForMissingAnswersInOrderThenWritesThreeRows) {
  struct Case {
    const char *a1, *a2, *a3;
    const char *message;
  } cases[] = {
      {"", "two", "", "Please answer Question 1"},
      {"one", "", "three", "Please answer Question 2"},
      {"one", "two", "", "Please answer Question 3"},
      {"", "", "", "Please answer Question 1"},
  };
  for (const auto &c : cases) {
    ui.when([] { return Tasks1().visible(); }, [=, this] { answer(c.a1, c.a2, c.a3); });
    ui.answer(c.message, forms::Answer::OK);
  }
  // A single blank and line breaks are answers.
  ui.then([this] { answer(" ", "less\r\nof it", "8"); });
  ui.answer("you have earned 9 dollars", forms::Answer::OK);
  // Only the fifth submission, with no blank box, is accepted; the earnings message then closes
  // the run and `run` returns 0.
  EXPECT_EQ(ui.run([] { EndExperiment(); }), 0);
  EXPECT_TRUE(ui.scriptDone());
  // Only the four prompts are checked for the caption; the earnings message is the fifth and is
  // not.
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(ui.messages()[i].caption, "Questionnaire");
  EXPECT_FALSE(Tasks1().loaded());

  auto answers = rows("SELECT Subject, Version, QuestionNumber, QuestionAnswer FROM "
                      "datQuestionnaire ORDER BY ID");
  ASSERT_EQ(answers.size(), 3u);
  const char *expected[] = {" ", "less\r\nof it", "8"};
  // Rows come back in ID order, so row q is question q + 1, and each answer is stored as typed,
  // leading blank and CR LF included.
  for (int q = 0; q < 3; ++q) {
    SCOPED_TRACE(q);
    EXPECT_EQ(answers[q][0].asText(), "p7");
    EXPECT_EQ(answers[q][1].asText(), "A");
    EXPECT_EQ(answers[q][2].asInteger(), q + 1);
    EXPECT_EQ(answers[q][3].asText(), expected[q]);
  }
}

TEST_F(Questionnaire, ThirdQuestionQuotesTheAbsorptionAndOffersTheCalculator) {
  ui.when([] { return Tasks1().visible(); },
          [this] {
            // The 0.02 AbsorptionRate set in SetUp is quoted here as 2%.
            EXPECT_NE(box("Label8").caption.find("absorption by plants and oceans were 2% of"),
                      std::string::npos);
            EXPECT_EQ(Tasks1().activeControl(), &box("Command1"));
            EXPECT_EQ(box("cmdCalc").toolTip, "Click to use calculator");
            forms::click(box("cmdCalc"));
            answer("a", "b", "c");
          });
  ui.answer("you have earned", forms::Answer::OK);
  EXPECT_EQ(ui.run([] { EndExperiment(); }), 0);
  EXPECT_EQ(commands, std::vector<std::string>{"galculator"});
}

// Each flag ends a program run of its own.
class EarlyEnd : public Questionnaire, public ::testing::WithParamInterface<bool VisitValues::*> {};

TEST_P(EarlyEnd, SkipsTheQuestionnaireAndTheEarnings) {
  // The parameter is a pointer to a member, so each instance sets one flag of the visit.
  Visit().*GetParam() = true;
  EXPECT_EQ(ui.run([] { EndExperiment(); }), 0);
  // Neither the questionnaire prompts nor the earnings message appear when either flag is set.
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_FALSE(Tasks1().loaded());
}

INSTANTIATE_TEST_SUITE_P(Flags, EarlyEnd,
                         ::testing::Values(&VisitValues::IsEarlyExit, &VisitValues::IsQuitAtLogin),
                         [](const auto &info) {
                           return info.param == &VisitValues::IsEarlyExit ? "EarlyExit"
                                                                          : "QuitAtLogin";
                         });

} // namespace
} // namespace visittest
