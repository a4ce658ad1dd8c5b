// The questionnaire after a finished run.
#include "visit/Tasks1.h"

#include "engine/ExperimentSetup.h"
#include "platform/forms/Design.h"
#include "engine/Numbers.h"
#include "database/Visit.h"
#include "platform/forms/Ui.h"
#include "database/modDatabase.h"
#include "visit/modSetup.h"

using forms::Kind;
using forms::design::place;

namespace {

const char *const AnswerBoxes[] = {"Text1", "Text2", "Text3"};

} // namespace

void Tasks1Form::Design() {
  caption = "Department Store Task Questionnaire";
  width = 9600;
  height = 8520;
  borderStyle = forms::BorderStyle::FixedSingle;
  controlBox = false;
  minButton = false;
  maxButton = false;
  movable = false;
  startUpPosition = forms::StartUpPosition::CenterScreen;

  const forms::Font bold = forms::design::font("MS Sans Serif", 8.25, /*bold=*/true);
  auto label = [&](const char *name, double top, double height, const std::string &caption) {
    place(*this, Kind::Label, name, 240, top, 9015, height, caption).font = bold;
  };
  auto answer = [&](const char *name, double left, double top, double width) {
    auto &box = place(*this, Kind::TextBox, name, left, top, width, 1215);
    box.multiLine = true;
    box.verticalScrollBar = true;
  };

  label("Label1", 240, 255, "Question 1");
  label("Label2", 540, 435,
        "Were you surprised by the development of the simulator? In case you were surprised, "
        "what surprised you?");
  answer("Text1", 240, 1020, 9015);
  label("Label6", 2400, 255, "Question 2");
  label("Label5", 2700, 435,
        "If you were to do the experiment over again, would you change your decisions on "
        "emissions? If yes, how would you change it?");
  answer("Text2", 240, 3180, 9015);
  label("Label7", 4560, 255, "Question 3");
  label("Label8", 4860, 855, "");
  auto &calc =
      place(*this, Kind::CommandButton, "cmdCalc", 240, 5820, 1935, 495, "Require Calculator?");
  calc.toolTip = "Click to use calculator";
  answer("Text3", 2400, 5820, 6855);
  auto &submit = place(*this, Kind::CommandButton, "Command1", 3840, 7260, 1815, 495, "Submit");
  submit.font = bold;

  calc.onClick = [] { LaunchCalculator(); };
  submit.onClick = [this] { Submit(); };
}

void Tasks1Form::Load() {
  control("Label8").caption =
      "How large must yearly emissions be for the amount of carbon dioxide in the atmosphere to "
      "stay constant 938 GtC? (Recall that the absorption by plants and oceans were " +
      GeneralText(Setup().AbsorptionRate * 100) +
      "% of the amount in the atmosphere each year). You can use a screen calculator for "
      "calculating the emissions.";
}

void Tasks1Form::Activate() {
  setFocus(&control("Command1"));
}

void Tasks1Form::Submit() {
  for (int q = 0; q < 3; ++q) {
    // Blanks or line breaks are an answer; only an untouched box is missing.
    if (control(AnswerBoxes[q]).text().empty()) {
      forms::MsgBox("Please answer Question " + std::to_string(q + 1), forms::Buttons::OK,
                    "Questionnaire");
      return;
    }
  }
  for (std::int16_t q = 0; q < 3; ++q)
    recordAnswersForQuestions(q);
  hide();
}

void Tasks1Form::recordAnswersForQuestions(std::int16_t q) {
  const char *const context = "Recording Questionnaire";
  Recordset rs = OpenTable(Source::table("datQuestionnaire"), false, context);
  RequireStep(
      rs, [&] { return rs.AddNew(); }, context);
  const std::pair<const char *, Value> columns[] = {
      {"Subject", Value(Subject())},
      {"Version", Value(Version())},
      {"QuestionNumber", Value(int(q) + 1)},
      {"QuestionAnswer", Value(control(AnswerBoxes[q]).text())},
  };
  for (const auto &column : columns)
    RequireStep(
        rs, [&] { return rs.SetField(column.first, column.second); }, context);
  UpdateRecord(rs, context);
  rs.Close();
  CloseDatabase();
}

Tasks1Form &Tasks1() {
  static Tasks1Form form;
  return form;
}
