// The participant details form.
#include "visit/frmNewSubject.h"

#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "database/Participants.h"
#include "database/Visit.h"
#include "platform/forms/Design.h"
#include "platform/forms/Input.h"
#include "visit/frmLogin.h"

#include <algorithm>

using forms::Kind;
using forms::design::place;

namespace {

const forms::Font Arial12 = forms::design::font("Arial", 12);

bool hasAnswer(const std::string &text) {
  return text.find_first_not_of(' ') != std::string::npos;
}

// A whole age the form can take: 1 to 99 (a box left holding "0" after a deletion is no age).
bool isAge(const std::string &text) {
  const double age = NumericValue(text);
  return hasAnswer(text) && age >= 1 && age <= 99;
}

// The combo boxes: name, prompt shown in the edit field, list entries, completion flag.
struct ComboSpec {
  const char *name;
  const char *prompt;
  std::vector<std::string> items;
  int flag;
};

const std::vector<ComboSpec> &combos() {
  static const std::vector<ComboSpec> specs = {
      {"cboMajor",
       "Major",
       {"Architecture",
        "Art",
        "Biological Sciences",
        "Business",
        "Chemical Engineering",
        "Chemistry",
        "Civil & Environmental Engineering",
        "Computer Science",
        "Design",
        "Drama",
        "Economics",
        "Electrical & Computer Engineering",
        "Engineering & Public Policy",
        "English",
        "History",
        "Industrial Management",
        "Materials Science & Engineering",
        "Mathematical Sciences",
        "Mechanical Engineering",
        "Music",
        "Modern Languages",
        "Philosophy",
        "Physics",
        "Psychology",
        "Social & Decision Sciences",
        "Statistics",
        "Other"},
       2},
      {"cboEducation",
       "Highest level of education",
       {"High School", "Bachelors", "Masters", "Ph.D.", "Other"},
       3},
      {"cboRace",
       "Race or ethnicity",
       {"Asian or Pacific Islander", "African American", "Hispanic",
        "Native American or Alaskan Native", "Caucasian", "Other"},
       4},
      {"cboNews",
       "Source of news on climate change",
       {"TV", "Movie", "Website", "Newspaper", "Magazine Article", "Book", "Other"},
       7},
      {"cboParty", "US political party", {"Republican", "Democrat", "Independent", "Other"}, 6},
  };
  return specs;
}

} // namespace

void frmNewSubject::Design() {
  width = 8100;
  height = 6480;
  font = Arial12;
  borderStyle = forms::BorderStyle::FixedSingle;
  controlBox = false;
  minButton = false;
  maxButton = false;
  movable = false;
  startUpPosition = forms::StartUpPosition::CenterOwner;

  auto add = [&](Kind kind, const char *name, double l, double t, double w, double h,
                 const std::string &caption = {}) -> forms::Control & {
    auto &c = place(*this, kind, name, l, t, w, h, caption);
    c.font = Arial12;
    return c;
  };

  add(Kind::Label, "tagAge", 360, 360, 615, 315, "Age:");
  auto &age = add(Kind::TextBox, "txtAge", 1020, 300, 735, 405);
  age.maxLength = 2;
  auto &gender = add(Kind::Frame, "fraGender", 3960, 120, 3735, 735, "Gender");
  auto &female = add(Kind::OptionButton, "optFemale", 240, 300, 1455, 330, "Female");
  auto &male = add(Kind::OptionButton, "optMale", 1920, 300, 1455, 330, "Male");
  female.container = &gender;
  male.container = &gender;

  add(Kind::ComboBox, "cboMajor", 360, 1080, 7335, 405);
  add(Kind::ComboBox, "cboEducation", 360, 1620, 7335, 405);
  add(Kind::ComboBox, "cboRace", 360, 2160, 7335, 405);
  add(Kind::Label, "lblOrigin", 360, 2760, 2055, 315, "Country of Origin:");
  auto &origin = add(Kind::TextBox, "txtOrigin", 2460, 2700, 5235, 405);
  add(Kind::Label, "lblParty", 360, 3300, 7335, 615,
      "What US political party more closely represents your political affiliation?");
  add(Kind::ComboBox, "cboParty", 360, 3960, 7335, 405);
  add(Kind::ComboBox, "cboNews", 360, 4500, 7335, 405);
  auto &begin = add(Kind::CommandButton, "btnBegin", 1680, 5160, 1935, 555, "Begin");
  begin.font.bold = true;
  begin.enabled = false;
  auto &cancel = add(Kind::CommandButton, "btnCancel", 4440, 5160, 1935, 555, "Cancel");

  for (const auto &combo : combos()) {
    forms::Control &box = control(combo.name);
    int flag = combo.flag;
    const std::string prompt = combo.prompt;
    box.onChange = [this, flag, prompt, &box] { answered(flag, isAnswer(box, prompt)); };
    box.onClick = box.onChange;
  }
  age.onChange = [this, &age] { answered(0, isAge(age.text())); };
  age.onKeyPress = [this](int &key) { AgeKeyPress(key); };
  origin.onChange = [this, &origin] { answered(5, hasAnswer(origin.text())); };
  female.onClick = [this] {
    Completed[1] = true;
    BeginRule();
  };
  male.onClick = female.onClick;
  begin.onClick = [this] { Begin(); };
  cancel.onClick = [this] { unload(); };
}

void frmNewSubject::Load() {
  for (const auto &combo : combos()) {
    forms::Control &box = control(combo.name);
    box.items = combo.items;
    box.setText(combo.prompt);
  }
  caption = "Subject Info: " + Subject();
  // After the prompts, which count as no answer.
  Completed.fill(false);
  Cleared = false;
  BeginRule();
}

bool frmNewSubject::isAnswer(const forms::Control &box, const std::string &prompt) {
  return hasAnswer(box.text()) && box.text() != prompt;
}

bool frmNewSubject::AllAnswered() const {
  auto given = [this](const char *name) { return hasAnswer(control(name).text()); };
  const bool combosAnswered = std::all_of(combos().begin(), combos().end(), [&](auto &combo) {
    return isAnswer(control(combo.name), combo.prompt);
  });
  return combosAnswered && isAge(control("txtAge").text()) && given("txtOrigin") &&
         (control("optMale").value() || control("optFemale").value());
}

void frmNewSubject::answered(int index, bool given) {
  Completed[size_t(index)] = given;
  BeginRule();
}

void frmNewSubject::BeginRule() {
  control("btnBegin").enabled =
      std::all_of(Completed.begin(), Completed.end(), [](bool b) { return b; });
}

// Whole years from 1 to 99, typed without a leading zero; Enter begins when Begin is enabled.
void frmNewSubject::AgeKeyPress(int &key) {
  forms::Control &age = control("txtAge");
  if (key >= '0' && key <= '9') {
    if (age.text().empty() && key == '0') {
      key = 0;
      return;
    }
    if (age.text() == "0")
      age.setText("");
    return;
  }
  if (key == forms::keys::Backspace)
    return;
  bool enter = key == forms::keys::Enter;
  key = 0;
  if (enter && control("btnBegin").enabled)
    Begin();
}

void frmNewSubject::Begin() {
  // The flags follow the person's edits; the register takes only what the boxes hold now, so
  // a prompt or a missing age never becomes a participant's answer, whatever led here.
  if (!AllAnswered()) {
    BeginRule();
    return;
  }
  Visit().Condition = Setup().graphicalMode ? "continuous" : "discrete";
  Demographics answers;
  answers.Version = FrmLogin().control("cboVersion").text();
  answers.Condition = Visit().Condition;
  answers.Major = control("cboMajor").text();
  answers.Gender = control("optMale").value() ? "Male" : "Female";
  answers.Age = NumericValue(control("txtAge").text());
  answers.Education = control("cboEducation").text();
  answers.Race = control("cboRace").text();
  answers.Country = control("txtOrigin").text();
  answers.PoliticalParty = control("cboParty").text();
  answers.SourceOfNews = control("cboNews").text();
  RecordDemographics(answers);
  Cleared = true;
  unload();
}

frmNewSubject &FrmNewSubject() {
  static frmNewSubject form;
  return form;
}
