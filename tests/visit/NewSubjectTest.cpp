// The participant details form: the age filter, the Begin rule and what Begin records.
#include "tests/visit/VisitFixture.h"

namespace visittest {
namespace {

// Fixture for subject p9 under version A. The login form is loaded with its versions listed and A
// chosen before any details form is shown.
class NewSubject : public VisitTest {
protected:
  void SetUp() override {
    VisitTest::SetUp();
    Subject() = "p9";
    Version() = "A";
    FrmLogin().load();
    LoadVersions(login("cboVersion"));
    forms::choose(login("cboVersion"), "A");
  }
  // Runs `script` against the details form shown modally; the script must close it.
  void withForm(std::function<void()> script) {
    ui.then(std::move(script));
    // The form is shown modally, so run returns only after the script has closed it.
    ui.run([] { FrmNewSubject().show(forms::Modality::Modal); });
    EXPECT_TRUE(ui.scriptDone());
  }
};

TEST_F(NewSubject, AgeFilterTakesWholeYearsWithoutALeadingZero) {
  struct Case {
    std::string before; // the box's text before the keys
    std::string keys;
    std::string after;
  } cases[] = {
      {"", "0", ""}, {"", "07", "7"}, {"", "23", "23"}, {"", "123", "12"}, {"", "2a-b3", "23"},
      {"", " ", ""}, {"4", "\b", ""}, {"0", "5", "5"},  {"1", "0", "10"},
  };
  // Traces of the filter. "07" gives "7" because a leading 0 is refused. "123" gives "12" because
  // only two digits are taken. Letters, signs and blanks are dropped. "0" followed by 5 gives "5".
  // "1" followed by 0 gives "10", since a zero after a digit stays.
  withForm([&] {
    for (const auto &c : cases) {
      SCOPED_TRACE("'" + c.before + "' + '" + c.keys + "'");
      // The starting text is set directly, and the keys then pass through the filter one at a
      // time.
      forms::editText(details("txtAge"), c.before);
      forms::typeText(details("txtAge"), c.keys);
      EXPECT_EQ(details("txtAge").text(), c.after);
    }
    forms::click(details("btnCancel"));
  });
}

TEST_F(NewSubject, BeginNeedsAllEightAnswersAndPromptsDoNotCount) {
  struct Answer {
    const char *what;
    std::function<void()> give;
    std::function<void()> clear; // empty: the answer cannot be taken back
  };
  auto text = [](const char *box, const char *value) {
    return [box, value] { forms::editText(*FrmNewSubject().find(box), value); };
  };
  // A cleared answer is an empty text or blanks only, and blanks such as "   " count as no answer.
  std::vector<Answer> answers = {
      {"age", text("txtAge", "30"), text("txtAge", "")},
      {"gender", [] { forms::click(*FrmNewSubject().find("optMale")); }, {}},
      {"major typed", text("cboMajor", "Oceanography"), text("cboMajor", "   ")},
      {"education", [] { forms::choose(*FrmNewSubject().find("cboEducation"), "Masters"); },
       text("cboEducation", "")},
      {"race", [] { forms::choose(*FrmNewSubject().find("cboRace"), "Hispanic"); },
       text("cboRace", " ")},
      {"country", text("txtOrigin", "Peru"), text("txtOrigin", "  ")},
      {"party", [] { forms::choose(*FrmNewSubject().find("cboParty"), "Other"); },
       text("cboParty", "")},
      {"news", [] { forms::choose(*FrmNewSubject().find("cboNews"), "Book"); },
       text("cboNews", "")},
  };
  withForm([&] {
    EXPECT_EQ(details("cboMajor").text(), "Major");
    EXPECT_EQ(details("cboNews").text(), "Source of news on climate change");
    EXPECT_EQ(FrmNewSubject().caption, "Subject Info: p9");
    // Begin stays disabled before each answer and becomes enabled only after the eighth.
    for (size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE(answers[i].what);
      EXPECT_FALSE(details("btnBegin").enabled);
      answers[i].give();
    }
    EXPECT_TRUE(details("btnBegin").enabled);
    // Taking back any clearable answer disables Begin, and giving it again enables Begin. The
    // gender option cannot be unclicked, so it is skipped.
    for (const auto &a : answers) {
      if (!a.clear)
        continue;
      SCOPED_TRACE(std::string("clearing ") + a.what);
      a.clear();
      EXPECT_FALSE(details("btnBegin").enabled);
      a.give();
      EXPECT_TRUE(details("btnBegin").enabled);
    }
    forms::click(details("btnCancel"));
  });
  // Cancel leaves the form uncleared and records no subject.
  EXPECT_FALSE(FrmNewSubject().Cleared);
  EXPECT_TRUE(rows("SELECT * FROM datSubject").empty());
}

// A prompt left in (or typed back into) a box, or an age that is no age, is no answer: Begin
// stays disabled and Enter in the age box records nothing.
TEST_F(NewSubject, PromptsAndAnAgeOfZeroAreNoAnswers) {
  struct Case {
    const char *box;
    const char *text;
  } cases[] = {
      {"cboMajor", "Major"},
      {"cboEducation", "Highest level of education"},
      {"cboRace", "Race or ethnicity"},
      {"cboParty", "US political party"},
      {"cboNews", "Source of news on climate change"},
      {"txtAge", "0"}, // what deleting the 1 of 10 leaves
      {"txtAge", "00"},
  };
  // fillDetails gives all eight answers, so each case starts with Begin enabled.
  withForm([&] {
    fillDetails();
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.box) + " '" + c.text + "'");
      forms::Control &box = details(c.box);
      // Keeps the box's answer so it can be put back after the case.
      const std::string answer = box.text();
      forms::editText(box, c.text);
      EXPECT_FALSE(details("btnBegin").enabled);
      // Enter in the age box begins only when Begin would be enabled, so the form stays open here.
      forms::pressKey(details("txtAge"), forms::keys::Enter);
      EXPECT_TRUE(FrmNewSubject().visible());
      forms::editText(box, answer);
      EXPECT_TRUE(details("btnBegin").enabled);
    }
    forms::click(details("btnCancel"));
  });
  EXPECT_TRUE(rows("SELECT * FROM datSubject").empty());
}

// Cancel leads back to the login; Start there opens a fresh form whose Begin waits for all eight
// answers again, so Enter in its age box registers nobody.
TEST_F(NewSubject, AfterCancelTheFormComesBackEmptyAndEnterRegistersNobody) {
  FrmLogin().VersionsLoaded();
  // Start opens the details form, which is answered and cancelled. Enter on the login then opens
  // it again, and there it must be empty again.
  ui.then([this] {
    forms::editText(login("txtName"), "p9");
    forms::click(login("cmdStart"));
  });
  ui.when([] { return FrmNewSubject().visible(); },
          [this] {
            fillDetails();
            ASSERT_TRUE(details("btnBegin").enabled);
            forms::click(details("btnCancel"));
          },
          "answers, then Cancel");
  // Enter in the login box starts just as Start does.
  ui.when([] { return FrmLogin().visible(); },
          [this] { forms::pressKey(login("txtName"), forms::keys::Enter); }, "Enter on the login");
  ui.when([] { return FrmNewSubject().visible(); },
          [this] {
            // The new form has no age and shows the major's prompt, so Begin is disabled.
            EXPECT_FALSE(details("btnBegin").enabled);
            EXPECT_EQ(details("txtAge").text(), "");
            EXPECT_EQ(details("cboMajor").text(), "Major");
            forms::pressKey(details("txtAge"), forms::keys::Enter);
            EXPECT_TRUE(FrmNewSubject().visible());
            forms::click(details("btnCancel"));
          },
          "the form again, and Enter");
  ui.when([] { return FrmLogin().visible(); }, [] { FrmLogin().unload(); }, "leaving");
  EXPECT_EQ(ui.run([] { FrmLogin().show(forms::Modality::Modal); }), -1);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_TRUE(rows("SELECT * FROM datSubject").empty());
}

TEST_F(NewSubject, EnterInTheAgeBoxBeginsAndRecordsTheAnswersAsGiven) {
  ::Setup().graphicalMode = false;
  // With graphicalMode false, the subject is recorded under the condition "discrete".
  withForm([&] {
    fillDetails();
    forms::click(details("optMale"));
    // Clicking Male and then Female records Female, the option clicked last.
    forms::click(details("optFemale"));
    // A typed major replaces the one fillDetails chose.
    forms::editText(details("cboMajor"), "Oceanography");
    forms::pressKey(details("txtAge"), forms::keys::Enter);
  });
  // Begin sets Cleared and unloads the form.
  EXPECT_TRUE(FrmNewSubject().Cleared);
  EXPECT_FALSE(FrmNewSubject().loaded());
  auto r = rows("SELECT Subject, Version, Condition, Major, Gender, Age, Education, Race, "
                "Country, PoliticalParty, SourceOfNews FROM datSubject");
  ASSERT_EQ(r.size(), 1u);
  std::vector<std::string> texts;
  for (auto &v : r[0])
    texts.push_back(v.asText());
  // Apart from gender and major, the values are the answers fillDetails gave, stored as text in
  // column order.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"p9", "A", "discrete", "Oceanography", "Female", "23",
                                      "Bachelors", "Other", "Chile", "Independent", "Website"}));
}

} // namespace
} // namespace visittest
