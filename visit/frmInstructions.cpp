// The instruction pages.
#include "visit/frmInstructions.h"

#include "visit/Bitmap.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "visit/PlaceholderPicture.h"
#include "database/Visit.h"
#include "database/VisitTexts.h"
#include "platform/forms/Design.h"
#include "platform/forms/Input.h"
#include "platform/forms/Ui.h"
#include "visit/frmPasswordAuth.h"
#include "visit/modSetup.h"
#include "platform/os/System.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

using forms::Kind;
using forms::design::place;

namespace {

constexpr int Pages = 8;
constexpr double PictureWidth = 10815, PictureHeight = 6375;
constexpr double PictureLeft = 2280;
constexpr double TextLeft = 240, TextWidth = 14895;

// What each page shows besides the navigation buttons, which ShowPage handles.
const std::array<std::vector<std::string>, Pages + 1> &pageControls() {
  static const std::array<std::vector<std::string>, Pages + 1> pages = {{
      {},
      {"lblHeading", "lblPara1", "lblPara2", "lblPara3", "lblPara4", "lblPara5", "lblPara6",
       "lblFooter1"},
      {"lblPara7", "lblPara8", "picBox1", "lblFooter2"},
      {"lblPara9", "lblPara10", "picBox2", "lblFooter2"},
      {"lblPara11", "lblPara12", "picBox3", "lblFooter2"},
      {"lblPara13", "lblPara14", "picBox4", "lblFooter2"},
      {"lblPara15", "picBox5", "lblFooter2"},
      {"lblHeading2", "lblPara16", "picBox6", "lblFooter2"},
      {"lblPara17", "lblPara18", "lblFooter2"},
  }};
  return pages;
}

// A version's name as a folder name: letters, digits, '_' and '-' only, so that no name (the
// version box takes any text) reaches outside the Images folder.
bool plainName(const std::string &version) {
  return !version.empty() && version.size() <= 64 &&
         std::all_of(version.begin(), version.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
         });
}

// The four sample conditions have their folders; a version a lab adds shows pictures of its own
// once it has a folder of its name (the name compared exactly, as the four are).
bool hasPictureFolder(const std::string &version) {
  if (version == "A" || version == "B" || version == "C" || version == "D")
    return true;
  std::error_code ignored;
  return plainName(version) &&
         std::filesystem::is_directory(os::programFolder() + "/Images/" + version, ignored);
}

// Where each paragraph and picture stands on its page, in twips.
struct Placement {
  const char *name;
  double top, height;
};
const Placement paragraphPlaces[] = {
    {"lblPara1", 960, 375},   {"lblPara2", 1560, 615},   {"lblPara3", 2400, 915},
    {"lblPara4", 3480, 2295}, {"lblPara5", 5940, 915},   {"lblPara6", 7020, 1215},
    {"lblPara7", 6780, 615},  {"lblPara8", 7440, 915},   {"lblPara9", 240, 1215},
    {"lblPara10", 1560, 615}, {"lblPara11", 240, 915},   {"lblPara12", 7740, 915},
    {"lblPara13", 240, 1215}, {"lblPara14", 1560, 1215}, {"lblPara15", 240, 915},
    {"lblPara16", 720, 2415}, {"lblPara17", 240, 2100},  {"lblPara18", 2520, 1500},
};
// Both paragraphs of page 2 speak of "the figure above": its picture stands first.
const double pictureTops[] = {240, 2280, 1260, 2880, 1260, 3240};

} // namespace

std::string frmInstructions::PicturePath(const std::string &version, int box) {
  if (!hasPictureFolder(version))
    return {};
  return os::programFolder() + "/Images/" + version + "/picBox" + std::to_string(box) + ".bmp";
}

std::string frmInstructions::DemonstrationPath(const std::string &version) {
  if (version == "A" || version == "B")
    return os::programFolder() + "/quillhold/quillmere";
  if (version == "C" || version == "D")
    return os::programFolder() + "/quillhold/quillmerex";
  return {};
}

void frmInstructions::Design() {
  caption = Text("frmInstructions.Caption");
  width = 15495;
  height = 11520;
  windowState = forms::WindowState::Maximized;
  borderStyle = forms::BorderStyle::FixedSingle;
  controlBox = false;
  minButton = false;
  maxButton = false;

  const forms::Font text = forms::design::font("MS Sans Serif", 12);
  const forms::Font bold = forms::design::font("MS Sans Serif", 12, /*bold=*/true);
  const forms::Font italic =
      forms::design::font("MS Sans Serif", 12, /*bold=*/false, /*italic=*/true);

  auto &heading = place(*this, Kind::Label, "lblHeading", TextLeft, 240, TextWidth, 495,
                        Text("frmInstructions.lblHeading"));
  heading.font = bold;
  heading.alignment = forms::Alignment::Center;
  place(*this, Kind::Label, "lblHeading2", TextLeft, 240, TextWidth, 375,
        Text("frmInstructions.lblHeading2"))
      .font = bold;

  for (const auto &p : paragraphPlaces) {
    auto &label = place(*this, Kind::Label, p.name, TextLeft, p.top, TextWidth, p.height);
    label.font = text;
  }
  control("lblPara2").font = italic;
  control("lblPara18").font = italic;

  for (int i = 1; i <= 6; ++i) {
    auto &box = place(*this, Kind::PictureBox, "picBox" + std::to_string(i), PictureLeft,
                      pictureTops[i - 1], PictureWidth, PictureHeight);
    box.tabStop = false;
    box.border = true;
    // The default pictures are the build's own pictures of the simulator window; the drawn
    // stand-in only shows when the program folder lacks them.
    auto shipped =
        ReadBitmap(os::programFolder() + "/Images/Default/picBox" + std::to_string(i) + ".bmp");
    box.picture = shipped
                      ? std::move(shipped.value())
                      : PlaceholderPicture(int(PictureWidth / 15), int(PictureHeight / 15),
                                           {"PICTURE " + std::to_string(i), "OF THE SIMULATOR"});
  }

  place(*this, Kind::Label, "lblFooter1", TextLeft, 10320, 9600, 375,
        Text("frmInstructions.lblFooter1"))
      .font = bold;
  place(*this, Kind::Label, "lblFooter2", TextLeft, 10320, 9600, 375,
        Text("frmInstructions.lblFooter2"))
      .font = bold;
  auto &page = place(*this, Kind::Label, "lblPage", 13200, 10320, 1935, 375);
  page.font = bold;
  page.border = true;
  page.alignment = forms::Alignment::Center;

  auto &left = place(*this, Kind::CommandButton, "cmdLeft", 11160, 10260, 855, 495,
                     Text("frmInstructions.cmdLeft"));
  left.visible = false;
  left.font = bold;
  auto &right = place(*this, Kind::CommandButton, "cmdRight", 12120, 10260, 855, 495,
                      Text("frmInstructions.cmdRight"));
  right.font = bold;
  auto &next = place(*this, Kind::CommandButton, "cmdContinue", 9480, 10260, 1575, 495,
                     Text("frmInstructions.cmdContinue"));
  next.font = bold;
  next.visible = false;

  left.onClick = [this] {
    --PageNumber;
    ShowPage();
  };
  right.onClick = [this] {
    ++PageNumber;
    ShowPage();
  };
  next.onClick = [this] { Continue(); };
  for (auto *button : {&left, &right, &next})
    button->onKeyPress = [this](int &key) { ExitKey(key); };
}

void frmInstructions::Load() {
  const ExperimentSetup &s = Setup();
  // Every paragraph may use every value, as the catalogue lists them.
  const double goalLower = s.GoalLinePoisition - s.LowerBoundFromGoal;
  const double goalUpper = s.UpperBoundFromGoal + s.GoalLinePoisition;
  for (const auto &p : paragraphPlaces)
    control(p.name).caption =
        Text(std::string("frmInstructions.") + p.name,
             {{"StartYear", double(s.StartYear)},
              {"EndYear", double(s.StartYear) + s.MaxTrial},
              {"InitialAmount", s.InitialAmountInTank},
              {"Units", s.YUnits},
              {"Goal", s.GoalLinePoisition},
              {"GoalLower", goalLower},
              {"GoalUpper", goalUpper},
              {"TotalEmissions", s.InitialLandUseEmissions + s.InitialFossilEmissions},
              {"FossilEmissions", s.InitialFossilEmissions},
              {"LandUseEmissions", s.InitialLandUseEmissions},
              {"DecisionYears", s.TimePeriodForEnvMvt},
              {"AbsorptionPercent", s.AbsorptionRate * 100},
              {"PreIndustrialLevel", s.PreIndustryLevel},
              {"PenaltyMillions", s.BonusAmount * 1000},
              {"BaseMoney", s.BaseMoney}});

  LoadPictures();
  for (const auto &page : pageControls())
    for (const auto &name : page)
      control(name).visible = false;
  PageNumber = 0;
  control("cmdRight").onClick(); // shows page 1
}

// A picture that is missing or cannot be read leaves the box's own picture, which names the
// picture that belongs there: the pages stay readable and the visit goes on.
void frmInstructions::LoadPictures() {
  for (int i = 1; i <= 6; ++i) {
    std::string path = PicturePath(Version(), i);
    if (path.empty())
      return;
    auto image = ReadBitmap(path);
    if (image)
      control("picBox" + std::to_string(i)).picture = std::move(image.value());
  }
}

void frmInstructions::ShowPage() {
  const auto &pages = pageControls();
  for (int neighbour : {PageNumber - 1, PageNumber + 1})
    if (neighbour >= 1 && neighbour <= Pages)
      for (const auto &name : pages[size_t(neighbour)])
        control(name).visible = false;
  if (PageNumber >= 1 && PageNumber <= Pages)
    for (const auto &name : pages[size_t(PageNumber)])
      control(name).visible = true;
  control("lblPage").caption =
      Text("frmInstructions.lblPage", {{"Page", PageNumber}, {"Pages", Pages}});
  forms::Control &left = control("cmdLeft");
  forms::Control &right = control("cmdRight");
  left.visible = true;
  right.visible = true;
  if (PageNumber == Pages) {
    right.visible = false;
    forms::Control &next = control("cmdContinue");
    next.visible = true;
    setFocus(&next);
  }
  if (PageNumber == 1)
    left.visible = false;
}

void frmInstructions::Continue() {
  for (const char *name :
       {"lblFooter2", "lblPara17", "lblPara18", "cmdContinue", "cmdLeft", "cmdRight", "lblPage"})
    control(name).visible = false;
  std::string demonstration = DemonstrationPath(Version());
  if (!demonstration.empty())
    LaunchProgram(demonstration);
  // The demonstration opens its window while this message waits; the message stays in front
  // of it, so the participant sees where to go once the demonstration has played.
  forms::MessageBox next{Text("frmInstructions.msgReady"), forms::Buttons::OK,
                         Text("frmInstructions.msgReady.Caption")};
  next.inFront = true;
  forms::ui().message(next);
  unload();
}

void frmInstructions::ExitKey(int &key) {
  if (key != forms::keys::CtrlX)
    return;
  if (!ConfirmExit())
    return;
  Visit().IsEarlyExit = true;
  EndExperiment();
}

frmInstructions &FrmInstructions() {
  static frmInstructions form;
  return form;
}
