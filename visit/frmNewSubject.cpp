// The participant details form.
#include "visit/frmNewSubject.h"

#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "database/Participants.h"
#include "database/Visit.h"
#include "database/VisitTexts.h"
#include "platform/forms/Design.h"
#include "platform/forms/Input.h"
#include "platform/support/Utf8.h"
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

// The combo boxes and their completion flags. Prompt ("frmNewSubject.cboMajor") and entries
// ("frmNewSubject.cboMajor.1", ...) come from the visit's texts.
struct ComboSpec {
  const char *name;
  int flag;
};
constexpr ComboSpec Combos[] = {
    {"cboMajor", 2}, {"cboEducation", 3}, {"cboRace", 4}, {"cboNews", 7}, {"cboParty", 6},
};

std::string prompt(const char *combo) {
  return Text(std::string("frmNewSubject.") + combo);
}

// The gender options: the first two keep the names they always had, so that scripts and
// researchers' notes that name them still work.
std::string genderOption(size_t i) {
  if (i == 0)
    return "optFemale";
  if (i == 1)
    return "optMale";
  return "optGender" + std::to_string(i + 1);
}

// Twips of a line of Arial 12 as the forms draw it, roughly: the form cannot measure its
// fonts, so an option's text that may not fit half the frame gets the whole width.
double roughWidth(const std::string &text) {
  return 135.0 * double(utf8::length(text));
}

constexpr double OptionRow = 375;  // twips from one row of gender options to the next
constexpr double FrameLeft = 3960; // the gender frame, as it stands with one row
constexpr double FrameWidth = 3735;
constexpr double FrameHeight = 735;
constexpr double FormHeight = 6480;

} // namespace

void frmNewSubject::Design() {
  // As many gender options as the language gives: two to a row while their texts fit, else one
  // to a row; what lies below the frame moves down by the rows it gains.
  const std::vector<std::string> genders = TextList("frmNewSubject.Gender");
  const bool twoColumns = std::all_of(genders.begin(), genders.end(), [](const std::string &g) {
    return roughWidth(g) + 300 <= 1455;
  });
  const size_t columns = twoColumns ? 2 : 1;
  const size_t rows = std::max<size_t>(1, (genders.size() + columns - 1) / columns);
  const double extra = double(rows - 1) * OptionRow;

  width = 8100;
  height = FormHeight + extra;
  font = Arial12;
  borderStyle = forms::BorderStyle::FixedSingle;
  controlBox = false;
  minButton = false;
  maxButton = false;
  movable = false;
  startUpPosition = forms::StartUpPosition::CenterOwner;

  auto add = [&](Kind kind, const std::string &name, double l, double t, double w, double h,
                 const std::string &caption = {}) -> forms::Control & {
    auto &c = place(*this, kind, name, l, t, w, h, caption);
    c.font = Arial12;
    return c;
  };
  // Below the gender frame.
  auto below = [&](Kind kind, const char *name, double l, double t, double w, double h,
                   const std::string &caption = {}) -> forms::Control & {
    return add(kind, name, l, t + extra, w, h, caption);
  };

  add(Kind::Label, "tagAge", 360, 360, 615, 315, Text("frmNewSubject.tagAge"));
  auto &age = add(Kind::TextBox, "txtAge", 1020, 300, 735, 405);
  age.maxLength = 2;
  auto &gender = add(Kind::Frame, "fraGender", FrameLeft, 120, FrameWidth, FrameHeight + extra,
                     Text("frmNewSubject.fraGender"));
  std::vector<forms::Control *> options;
  for (size_t i = 0; i < genders.size(); ++i) {
    const double left = twoColumns ? (i % 2 == 0 ? 240 : 1920) : 240;
    const double optionWidth = twoColumns ? 1455 : FrameWidth - 480;
    auto &option = add(Kind::OptionButton, genderOption(i), left,
                       300 + double(i / columns) * OptionRow, optionWidth, 330, genders[i]);
    option.container = &gender;
    options.push_back(&option);
  }

  below(Kind::ComboBox, "cboMajor", 360, 1080, 7335, 405);
  below(Kind::ComboBox, "cboEducation", 360, 1620, 7335, 405);
  below(Kind::ComboBox, "cboRace", 360, 2160, 7335, 405);
  below(Kind::Label, "lblOrigin", 360, 2760, 2055, 315, Text("frmNewSubject.lblOrigin"));
  auto &origin = below(Kind::TextBox, "txtOrigin", 2460, 2700, 5235, 405);
  below(Kind::Label, "lblParty", 360, 3300, 7335, 615, Text("frmNewSubject.lblParty"));
  below(Kind::ComboBox, "cboParty", 360, 3960, 7335, 405);
  below(Kind::ComboBox, "cboNews", 360, 4500, 7335, 405);
  auto &begin =
      below(Kind::CommandButton, "btnBegin", 1680, 5160, 1935, 555, Text("frmNewSubject.btnBegin"));
  begin.font.bold = true;
  begin.enabled = false;
  auto &cancel = below(Kind::CommandButton, "btnCancel", 4440, 5160, 1935, 555,
                       Text("frmNewSubject.btnCancel"));

  for (const auto &combo : Combos) {
    forms::Control &box = control(combo.name);
    int flag = combo.flag;
    const std::string shown = prompt(combo.name);
    box.onChange = [this, flag, shown, &box] { answered(flag, isAnswer(box, shown)); };
    box.onClick = box.onChange;
  }
  age.onChange = [this, &age] { answered(0, isAge(age.text())); };
  age.onKeyPress = [this](int &key) { AgeKeyPress(key); };
  origin.onChange = [this, &origin] { answered(5, hasAnswer(origin.text())); };
  for (forms::Control *option : options)
    option->onClick = [this] {
      Completed[1] = true;
      BeginRule();
    };
  begin.onClick = [this] { Begin(); };
  cancel.onClick = [this] { unload(); };
}

void frmNewSubject::Load() {
  for (const auto &combo : Combos) {
    forms::Control &box = control(combo.name);
    box.items = TextList(std::string("frmNewSubject.") + combo.name);
    box.setText(prompt(combo.name));
  }
  caption = Text("frmNewSubject.Caption", {{"Login", Subject()}});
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
  const bool combosAnswered = std::all_of(std::begin(Combos), std::end(Combos), [&](auto &combo) {
    return isAnswer(control(combo.name), prompt(combo.name));
  });
  return combosAnswered && isAge(control("txtAge").text()) && given("txtOrigin") &&
         !chosenGender().empty();
}

std::string frmNewSubject::chosenGender() const {
  for (size_t i = 0;; ++i) {
    const forms::Control *option = find(genderOption(i));
    if (!option)
      return {};
    if (option->value())
      return option->caption;
  }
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
  answers.Gender = chosenGender();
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
