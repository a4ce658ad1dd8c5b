// The questionnaire after a finished run.
#include "visit/Tasks1.h"

#include "engine/ExperimentSetup.h"
#include "engine/SimulationState.h"
#include "platform/forms/Design.h"
#include "engine/Numbers.h"
#include "database/Visit.h"
#include "database/VisitTexts.h"
#include "platform/forms/Ui.h"
#include "database/modDatabase.h"
#include "platform/support/Utf8.h"
#include "visit/modSetup.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using forms::Kind;
using forms::design::place;

namespace {

// The first three questions keep the names their controls always had.
struct QuestionNames {
  std::string heading, question, answer;
};
QuestionNames namesOf(size_t q) {
  static const QuestionNames first[] = {
      {"Label1", "Label2", "Text1"}, {"Label6", "Label5", "Text2"}, {"Label7", "Label8", "Text3"}};
  if (q < std::size(first))
    return first[q];
  const std::string n = std::to_string(q + 1);
  return {"lblHeading" + n, "lblQuestion" + n, "Text" + n};
}

// At most this many questions: five fit a 1024 by 768 screen.
constexpr size_t MostQuestions = 5;

std::vector<std::string> questions() {
  std::vector<std::string> list = TextList("Tasks1.Question");
  if (list.size() > MostQuestions)
    list.resize(MostQuestions);
  const ExperimentSetup &s = Setup();
  // Once the simulator window has drawn its tank it holds the goal in the tank's drawing units
  // (TankScale); the participant reads it in the configuration's.
  const double scale = State().TankScale > 0 ? State().TankScale : 1;
  const double goal = s.GoalLinePoisition / scale;
  for (auto &question : list)
    question = FillText(question, {{"AbsorptionPercent", s.AbsorptionRate * 100},
                                   {"Goal", goal},
                                   {"GoalLower", goal - s.LowerBoundFromGoal},
                                   {"GoalUpper", goal + s.UpperBoundFromGoal}});
  return list;
}

// The lines a question takes in the bold 8.25 point font across the form, roughly (the form
// cannot measure its fonts): at least two, as the form has always given each question.
int linesOf(const std::string &text) {
  const double twips = 105.0 * double(utf8::length(text));
  return std::max(2, int(std::ceil(twips / 9015.0)));
}

constexpr double Screen = 11520; // a 768 pixel high screen, in twips

} // namespace

void Tasks1Form::Design() {
  caption = Text("Tasks1.Caption");
  width = 9600;
  borderStyle = forms::BorderStyle::FixedSingle;
  controlBox = false;
  minButton = false;
  maxButton = false;
  movable = false;
  startUpPosition = forms::StartUpPosition::CenterScreen;

  const forms::Font bold = forms::design::font("MS Sans Serif", 8.25, /*bold=*/true);
  auto label = [&](const std::string &name, double top, double height, const std::string &caption) {
    place(*this, Kind::Label, name, 240, top, 9015, height, caption).font = bold;
  };
  auto answer = [&](const std::string &name, double left, double top, double width, double height) {
    auto &box = place(*this, Kind::TextBox, name, left, top, width, height);
    box.multiLine = true;
    box.verticalScrollBar = true;
  };

  // The calculator stands beside the last question's answer, which asks for a calculation in
  // the built-in English. The answer boxes are made lower when the questions would not
  // otherwise fit the screen.
  const std::vector<std::string> texts = questions();
  questionCount = texts.size();
  auto heightOf = [&](double boxHeight) {
    double top = 240;
    for (size_t q = 0; q < texts.size(); ++q) {
      const bool last = q + 1 == texts.size();
      top +=
          300 + 210 * linesOf(texts[q]) + 15 + (last ? 105 : 45) + boxHeight + (last ? 225 : 165);
    }
    return top + 495 + 765;
  };
  double boxHeight = 1215;
  while (boxHeight > 615 && heightOf(boxHeight) > Screen)
    boxHeight -= 60;
  height = heightOf(boxHeight);

  double top = 240;
  for (size_t q = 0; q < texts.size(); ++q) {
    const QuestionNames names = namesOf(q);
    const bool last = q + 1 == texts.size();
    const double questionHeight = 210 * linesOf(texts[q]) + 15;
    label(names.heading, top, 255, Text("Tasks1.QuestionHeading", {{"Number", int(q + 1)}}));
    label(names.question, top + 300, questionHeight, "");
    top += 300 + questionHeight + (last ? 105 : 45);
    if (last) {
      auto &calc =
          place(*this, Kind::CommandButton, "cmdCalc", 240, top, 1935, 495, Text("Tasks1.cmdCalc"));
      calc.toolTip = Text("Tasks1.cmdCalc.ToolTip");
      calc.onClick = [] { LaunchCalculator(); };
      answer(names.answer, 2400, top, 6855, boxHeight);
    } else {
      answer(names.answer, 240, top, 9015, boxHeight);
    }
    top += boxHeight + (last ? 225 : 165);
  }
  auto &submit =
      place(*this, Kind::CommandButton, "Command1", 3840, top, 1815, 495, Text("Tasks1.Command1"));
  submit.font = bold;
  submit.onClick = [this] { Submit(); };
}

void Tasks1Form::Load() {
  const std::vector<std::string> texts = questions();
  for (size_t q = 0; q < texts.size() && q < questionCount; ++q)
    control(namesOf(q).question).caption = texts[q];
}

void Tasks1Form::Activate() {
  setFocus(&control("Command1"));
}

void Tasks1Form::Submit() {
  for (size_t q = 0; q < questionCount; ++q) {
    // Blanks or line breaks are an answer; only an untouched box is missing.
    if (control(namesOf(q).answer).text().empty()) {
      forms::MsgBox(Text("Tasks1.msgAnswer", {{"Number", int(q + 1)}}), forms::Buttons::OK,
                    Text("Tasks1.msgAnswer.Caption"));
      return;
    }
  }
  for (size_t q = 0; q < questionCount; ++q)
    recordAnswersForQuestions(std::int16_t(q));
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
      {"QuestionAnswer", Value(control(namesOf(size_t(q)).answer).text())},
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
