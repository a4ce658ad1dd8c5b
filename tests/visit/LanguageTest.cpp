// A version in another language: its rows of tblTexts reach the forms, the messages and the
// records; every name the language leaves out stays English.
#include "tests/visit/VisitFixture.h"

#include "engine/Numbers.h"

#include <string>
#include <vector>

namespace visittest {
namespace {

// Added to ui.now() to give the time limit for the whole run, from the login through the
// instruction pages.
constexpr double WindowOpenMs = 1000;

// The version's Language is spelled otherwise than its rows: languages compare without case.
const std::pair<const char *, const char *> Rows[] = {
    {"frmNewSubject.Caption", "Angaben zu {Login}"},
    {"frmNewSubject.Gender.1", "weiblich"},
    {"frmNewSubject.Gender.2", "männlich"},
    {"frmNewSubject.Gender.3", "divers"},
    {"frmNewSubject.lblParty", "Wo stehen Sie politisch?"},
    {"frmNewSubject.cboParty", "Politische Richtung"},
    {"frmNewSubject.cboParty.1", "links"},
    {"frmNewSubject.cboParty.2", "Mitte"},
    {"frmNewSubject.cboParty.3", "rechts"},
    {"frmInstructions.lblPara8", "Sie beginnen im Jahr {StartYear} und spielen bis {EndYear}."},
    {"frmInstructions.lblPage", "Seite {Page} von {Pages}"},
    {"frmInstructions.msgReady", "Fragen? Dann melden Sie sich."},
    {"Tasks1.Question.1", "Frage eins"},
    {"Tasks1.Question.2", "Frage zwei"},
    {"Tasks1.Question.3", "Frage drei: {GoalLower} bis {GoalUpper}, Ziel {Goal}"},
    {"Tasks1.Question.4", "Frage vier: {AbsorptionPercent} % im Jahr?"},
    {"Tasks1.msgAnswer", "Bitte beantworten Sie Frage {Number}"},
    {"modSetup.msgEarnings", "Sie haben {Amount} Euro verdient."},
};

// Gives version B the language XX and inserts the rows above under xx. Other versions keep an
// empty language.
class Language : public VisitTest {
protected:
  void SetUp() override {
    VisitTest::SetUp();
    exec("UPDATE tblSetup SET Language = 'XX' WHERE Version = 'B'");
    for (const auto &[name, text] : Rows)
      exec("INSERT INTO tblTexts (Language, Name, Text) VALUES ('xx', ?, ?)",
           {store::Value(name), store::Value(text)});
  }
  // The result of find is dereferenced without a check, so the named control must exist on Tasks1.
  forms::Control &question(const char *name) { return *Tasks1().find(name); }
};

TEST_F(Language, TheVersionsTextsReachTheDetailsThePagesAndTheRecords) {
  // Kept as labelled pairs so that the single comparison at the end reports every mismatch
  // together with its label.
  std::vector<std::pair<std::string, std::string>> shown; // what the forms showed, and where
  // Queues entering login p1 and choosing version B on the login form.
  scriptLogin("p1", "B");
  ui.when([] { return FrmNewSubject().visible(); },
          [&, this] {
            frmNewSubject &form = FrmNewSubject();
            shown.emplace_back("caption", form.caption);
            shown.emplace_back("third gender", details("optGender3").caption);
            shown.emplace_back("party question", details("lblParty").caption);
            // The combo's text is the prompt row until a party is chosen.
            shown.emplace_back("party prompt", details("cboParty").text());
            std::string parties;
            // A ";" is appended after each item, so the three rows give "links;Mitte;rechts;".
            for (const auto &item : details("cboParty").items)
              parties += item + ";";
            shown.emplace_back("parties", parties);
            // The language has no rows for lblOrigin or for the majors, so both stay English.
            shown.emplace_back("origin (English)", details("lblOrigin").caption);
            shown.emplace_back("majors (English)",
                               std::to_string(details("cboMajor").items.size()) + " from " +
                                   details("cboMajor").items[0]);
            // Three options take two rows: the frame holds them and the boxes start below it.
            const forms::Control &frame = details("fraGender");
            const forms::Control &third = details("optGender3");
            // The third option ends within the frame's height, and the next box below starts under
            // the frame.
            EXPECT_LE(third.top + third.height, frame.height);
            EXPECT_GE(details("cboMajor").top, frame.top + frame.height);
            // The form is tall enough to show the whole of Begin.
            EXPECT_GE(form.height, details("btnBegin").top + details("btnBegin").height);

            forms::typeText(details("txtAge"), "31");
            forms::click(details("optGender3"));
            forms::choose(details("cboMajor"), "Physics");
            forms::choose(details("cboEducation"), "Masters");
            forms::choose(details("cboRace"), "Other");
            forms::typeText(details("txtOrigin"), "Österreich");
            forms::choose(details("cboNews"), "Book");
            EXPECT_FALSE(details("btnBegin").enabled); // the party's prompt is no answer
            forms::choose(details("cboParty"), "Mitte");
            forms::click(details("btnBegin"));
          },
          "details");
  ui.when([] { return FrmInstructions().visible(); },
          [&, this] {
            // The page label comes from the template "Seite {Page} von {Pages}" filled with 1 and
            // 8.
            shown.emplace_back("page number", page("lblPage").caption);
            forms::click(page("cmdRight"));
            // Paragraph 8 is built from the language's row, with {StartYear} and {EndYear} filled
            // in.
            shown.emplace_back("paragraph", page("lblPara8").caption);
            // Six more clicks lead from page 2 to page 8.
            for (int i = 2; i < 8; ++i)
              forms::click(page("cmdRight"));
            forms::click(page("cmdContinue"));
          },
          "instructions");
  // Continue's message comes from the msgReady row, so it is matched by its German text.
  ui.answer("Fragen? Dann melden Sie sich.", forms::Answer::OK);
  // Main runs the login, the details and the instructions in turn, within the time limit.
  EXPECT_EQ(ui.run(Main, ui.now() + WindowOpenMs), -1);
  ASSERT_TRUE(ui.scriptDone());

  // The end year is formatted with GeneralText, so 2000 + 50 is expected in the program's own
  // number format.
  const std::string end = GeneralText(double(::Setup().StartYear) + ::Setup().MaxTrial);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"caption", "Angaben zu p1"},
      {"third gender", "divers"},
      {"party question", "Wo stehen Sie politisch?"},
      {"party prompt", "Politische Richtung"},
      {"parties", "links;Mitte;rechts;"},
      {"origin (English)", "Country of Origin:"},
      {"majors (English)", "27 from Architecture"},
      {"page number", "Seite 1 von 8"},
      {"paragraph", "Sie beginnen im Jahr 2000 und spielen bis " + end + "."},
  };
  EXPECT_EQ(shown, expected);
  // The subject's row records the language's words as they were chosen: "divers" and "Mitte", not
  // English words or positions in a list.
  auto recorded = rows("SELECT Gender, PoliticalParty, Country FROM datSubject");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0][0].asText(), "divers");
  EXPECT_EQ(recorded[0][1].asText(), "Mitte");
  EXPECT_EQ(recorded[0][2].asText(), "Österreich");
}

TEST_F(Language, FourQuestionsAreAskedInTheLanguageAndRecordedByNumber) {
  Subject() = "p2";
  Version() = "B";
  // Reads version B together with its language; the lines below then override the settings the
  // database gave.
  ASSERT_TRUE(ReadVersionConfiguration().ok());
  ::Setup().AbsorptionRate = 0.02;
  ::Setup().BaseMoney = 5;
  // The simulator window of a tank-mode version holds the goal in the tank's drawing units;
  // the questions state it in the participant's.
  ASSERT_TRUE(::Setup().graphicalMode);
  ::Setup().GoalLinePoisition = 938;
  ::Setup().LowerBoundFromGoal = ::Setup().UpperBoundFromGoal = 15;
  ::State().TankScale = 358.5;
  ::Setup().GoalLinePoisition *= ::State().TankScale;
  ui.when([] { return Tasks1().visible(); },
          [this] {
            // Bounds of 15 on either side of 938 give 923 and 953.
            EXPECT_EQ(question("Label8").caption, "Frage drei: 923 bis 953, Ziel 938");
            // An AbsorptionRate of 0.02 shows as 2.
            EXPECT_EQ(question("lblQuestion4").caption, "Frage vier: 2 % im Jahr?");
            // The language has no row for this heading, so it stays English.
            EXPECT_EQ(question("lblHeading4").caption, "Question 4"); // English heading
            EXPECT_LE(Tasks1().height, 11520);                        // a 768 pixel high screen
            EXPECT_GE(Tasks1().height, question("Command1").top + question("Command1").height);
            // Text3 is left blank, so Command1 raises the request that names question 3.
            forms::typeText(question("Text1"), "a");
            forms::typeText(question("Text2"), "b");
            forms::typeText(question("Text4"), "d");
            forms::click(question("Command1"));
          });
  ui.answer("Bitte beantworten Sie Frage 3", forms::Answer::OK);
  // After that request is answered, the blank is filled and Command1 is pressed again.
  ui.then([this] {
    forms::typeText(question("Text3"), "c");
    forms::click(question("Command1"));
  });
  // Only the start of the earnings message is matched; the amount it names is not fixed here.
  ui.answer("Sie haben", forms::Answer::OK);
  EXPECT_EQ(ui.run([] { EndExperiment(); }), 0);
  EXPECT_TRUE(ui.scriptDone());
  // " Euro verdient." is 15 characters long, so finding it at size − 15 proves the message ends
  // with it.
  EXPECT_EQ(ui.messages().back().text.rfind(" Euro verdient."),
            ui.messages().back().text.size() - 15);

  auto answers =
      rows("SELECT QuestionNumber, QuestionAnswer FROM datQuestionnaire WHERE Subject = 'p2' "
           "ORDER BY QuestionNumber");
  // One row per question, numbered 1 to 4, each holding the letter typed for it: a, b, c, d in
  // turn.
  ASSERT_EQ(answers.size(), 4u);
  for (int q = 0; q < 4; ++q) {
    EXPECT_EQ(answers[size_t(q)][0].asInteger(), q + 1);
    EXPECT_EQ(answers[size_t(q)][1].asText(), std::string(1, char('a' + q)));
  }
}

// However many gender options a language gives and however long, each lies whole inside the
// frame, none over another, and the boxes below the frame start below it.
TEST_F(Language, GenderOptionsOfAnyNumberAndLengthFitTheirFrame) {
  // Lists of 2, 3, 4 and 7 options, the last with one long entry, so that the layout is checked
  // for growing counts and lengths.
  const std::vector<std::vector<std::string>> lists = {
      {"f", "m"},
      {"weiblich", "männlich", "divers"},
      {"weiblich", "männlich", "divers", "keine Angabe"},
      {"Frau", "Mann", "nicht-binär", "anders", "möchte ich nicht sagen", "x", "y"},
  };
  for (const auto &list : lists) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (size_t i = 0; i < list.size(); ++i)
      rows.emplace_back("frmNewSubject.Gender." + std::to_string(i + 1), list[i]);
    // Sets the xx gender rows for this list before the form is loaded.
    UseTexts("xx", rows);
    frmNewSubject &form = FrmNewSubject();
    form.load();
    const forms::Control &frame = details("fraGender");
    std::vector<const forms::Control *> options;
    // The options are the controls whose container is the frame, and their count must equal the
    // list's.
    for (const auto &control : form.controls())
      if (control->container == &frame)
        options.push_back(control.get());
    ASSERT_EQ(options.size(), list.size()) << list.back();
    for (const forms::Control *a : options) {
      EXPECT_GE(a->left, 0) << a->caption;
      EXPECT_LE(a->left + a->width, frame.width) << a->caption;
      EXPECT_LE(a->top + a->height, frame.height) << a->caption;
      for (const forms::Control *b : options) {
        // Two boxes are apart when one lies wholly left of, right of, above or below the other; a
        // box compared with itself counts as apart.
        const bool apart = a == b || a->left + a->width <= b->left ||
                           b->left + b->width <= a->left || a->top + a->height <= b->top ||
                           b->top + b->height <= a->top;
        EXPECT_TRUE(apart) << a->caption << " lies over " << b->caption;
      }
    }
    EXPECT_GE(details("cboMajor").top, frame.top + frame.height) << list.back();
    EXPECT_LE(form.height, 11520) << list.back(); // a 768 pixel high screen
    // Discarded so that the next list's rows build a fresh form.
    form.discard();
  }
}

// Another version of the same database keeps the built-in English.
TEST_F(Language, AVersionWithoutALanguageStaysEnglish) {
  Subject() = "p3";
  Version() = "A";
  ASSERT_TRUE(ReadVersionConfiguration().ok());
  FrmNewSubject().load();
  // Without a language, the two built-in gender options are shown and no third is created.
  EXPECT_EQ(details("optFemale").caption, "Female");
  EXPECT_EQ(details("optMale").caption, "Male");
  EXPECT_EQ(FrmNewSubject().find("optGender3"), nullptr);
  EXPECT_EQ(details("fraGender").height, 735);
  // The party list keeps its four built-in items, and Tasks1 has no fourth answer box.
  EXPECT_EQ(details("cboParty").items.size(), 4u);
  Tasks1().load();
  EXPECT_EQ(Tasks1().find("Text4"), nullptr);
  EXPECT_EQ(Tasks1().height, 8520);
}

} // namespace
} // namespace visittest
