// The instruction pages.
#include "visit/frmInstructions.h"

#include "visit/Bitmap.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "visit/PlaceholderPicture.h"
#include "database/Visit.h"
#include "platform/forms/Design.h"
#include "platform/forms/Input.h"
#include "platform/forms/Ui.h"
#include "visit/frmPasswordAuth.h"
#include "visit/modSetup.h"
#include "platform/os/System.h"

#include <array>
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

bool hasPictureFolder(const std::string &version) {
  return version == "A" || version == "B" || version == "C" || version == "D";
}

std::string num(double x) {
  return GeneralText(x);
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
  caption = "Instructions";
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

  auto &heading =
      place(*this, Kind::Label, "lblHeading", TextLeft, 240, TextWidth, 495, "Climate Change");
  heading.font = bold;
  heading.alignment = forms::Alignment::Center;
  place(*this, Kind::Label, "lblHeading2", TextLeft, 240, TextWidth, 375,
        "Compensation for your effort")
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
        "Click > to move to the next instructions screen")
      .font = bold;
  place(*this, Kind::Label, "lblFooter2", TextLeft, 10320, 9600, 375,
        "Click < to go back or > to move to the next instructions screen")
      .font = bold;
  auto &page = place(*this, Kind::Label, "lblPage", 13200, 10320, 1935, 375);
  page.font = bold;
  page.border = true;
  page.alignment = forms::Alignment::Center;

  auto &left = place(*this, Kind::CommandButton, "cmdLeft", 11160, 10260, 855, 495, "<");
  left.visible = false;
  left.font = bold;
  auto &right = place(*this, Kind::CommandButton, "cmdRight", 12120, 10260, 855, 495, ">");
  right.font = bold;
  auto &next = place(*this, Kind::CommandButton, "cmdContinue", 9480, 10260, 1575, 495, "Continue");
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
  auto set = [this](const char *name, const std::string &caption) {
    control(name).caption = caption;
  };
  static const std::pair<const char *, const char *> fixedTexts[] = {
      {"lblPara1",
       R"~(In this game you play the role of the President of the United States in the year 2000.  Your advisory board on climate change has explained:)~"},
      {"lblPara2",
       R"~("Burning of the hydrocarbon fossil fuels such as oil, gas, and coal, coupled with human actions of land use and deforestation leads to emissions of carbon dioxide and to increasing concentrations of carbon dioxide in the atmosphere.")~"},
      {"lblPara3",
       R"~(The members of the advisory board including those from the World Meteorological Organization's Intergovernmental Panel on Climate Change (IPCC) think that a higher carbon dioxide concentration in the atmosphere over a period of time will lead to increasing temperatures, increasing sea levels and to adverse climate change.)~"},
      {"lblPara4",
       R"~(The members of the IPCC explain that the consequences for the general population will be tremendous in the near future: there will be severe storms, extreme rise in water levels leading to land flooding, total extinction of certain species, millions of human lives lost, and billions of dollars expended. The main way of addressing the problem of global warming is by cutting down on use of fossil fuel and land use emissions of carbon dioxide. However, as the President, you know it is important not to impose too many limits on technological progress and innovations, agricultural productivity, electricity generation and transportation. If too many limits are imposed and if carbon dioxide fossil fuel and land use emissions are reduced to lower levels too fast, this could lead to extreme lifestyle changes such as lack of electricity in our homes, inability to drive to work, and billions of dollars of public money spent.)~"},
      {"lblPara5",
       R"~(Together with the representatives of the research community, you reach the conclusion that it is important to balance these tradeoffs.  The challenge for you is to decide how to control the carbon dioxide emissions so that the carbon dioxide concentration in the atmosphere stabilizes to a favorable goal level with the least costs.)~"},
      {"lblPara6",
       R"~(Members of the research committee from Brackenridge have created a simulator (shown on next page) that will help you practice your decisions and observe the consequences of your decisions before you announce your new policies.  This simulator was developed according the data and guidelines given in IPCC Climate Change reports of 1998, 1999 and 2000, which represent the most current scientific information. )~"},
      {"lblPara11",
       R"~(To help you in the task, you are only allowed to make fossil fuel emission and land use and deforestation emission decisions between the values marked as "From" and "To" . These ranges are automatically calculated and appear in yellow text boxes next to each emission type where range totals are also marked in yellow (see the region circled in red in figure below).)~"},
      {"lblPara15",
       R"~(Three graphs shown circled in red running from left to right at the bottom of simulator will plot the trajectories of carbon dioxide concentration, its total emissions and its total absorptions year by year over all years (till the end). If necessary you are free to use a screen calculator for making emission calculations in this task. The calculator can be brought up by clicking the "Require Calculator?" button (circled in black in figure).)~"},
      {"lblPara17",
       R"~(Click continue to see a 50 years scenario which shows that if you don't act to balance the effect of emissions on the carbon dioxide level in the atmosphere and keep emitting carbon dioxide at the current rate (year 2000) for the next 50 years, the concentration becomes more than 1000 GtC. This is 10% more than the goal of 938 GtC. This happens because the emissions are kept constant, absorptions are low and thus the concentration of carbon dioxide keeps increasing to higher values. This high amount of atmospheric carbon dioxide in year 2050 will lead to catastrophic consequences with atmospheric temperature rising to more than 2.5 degees Centigrade above the current levels. As per IPCC, the consequences of this event will be:)~"},
      {"lblPara18",
       R"~("Rapid decay of the Greenland ice sheet within 1-2 meters sea level rise, net global economic losses, people at risk of hunger and death, global food price increase, drop in  crop yields in regions affected by severe drought conditions, more than 3 billion people at risk of water shortage, 100 million more people at risk of coastal flooding, 300 million people at  risk of malaria and increased  exposure to dengue fever ...")~"},
  };
  for (const auto &[name, caption] : fixedTexts)
    set(name, caption);
  set("lblPara7",
      std::string(
          R"~(In this simulator, the level of carbon dioxide in the atmosphere is represented as an accumulation in a tank. The level of carbon dioxide in year 2000 is )~") +
          num(s.InitialAmountInTank) + " " + s.YUnits +
          R"~( shown circled in red in the figure above. )~");
  set("lblPara8",
      std::string(R"~(You start in the year )~") + num(s.StartYear) +
          R"~( (shown circled in blue in figure above), and through this simulation you will have a chance to foresee how your decisions will influence the level of carbon dioxide in the atmosphere, and thus, human life on Earth until the year )~" +
          num(double(s.StartYear) + s.MaxTrial) + R"~(.)~");
  set("lblPara9",
      std::string(R"~(The goal of atmospheric carbon dioxide concentration is within )~") +
          num(s.GoalLinePoisition - s.LowerBoundFromGoal) + " " + s.YUnits + R"~( and )~" +
          num(s.UpperBoundFromGoal + s.GoalLinePoisition) + " " + s.YUnits +
          R"~(. Your goal is to stabilize the level of carbon dioxide in this range as quickly as possible or in the least number of years. )~" +
          num(s.GoalLinePoisition) + " " + s.YUnits +
          R"~( which is the middle value in the range of stabilization values is displayed as a green line marked as Goal in the figure below. The value of goal, upper and lower bound values can also be read from the information display circled in red oval.)~");
  set("lblPara10", std::string(R"~(As also shown with a blue oval in the figure, in the year )~") +
                       num(s.StartYear) + R"~(, the total carbon dioxide emissions are )~" +
                       num(s.InitialLandUseEmissions + s.InitialFossilEmissions) + " " + s.YUnits +
                       R"~(/year, out of which )~" + num(s.InitialFossilEmissions) + " " +
                       s.YUnits +
                       R"~(/year come from fossil fuels (oil, gas, coal) emissions and )~" +
                       num(s.InitialLandUseEmissions) + " " + s.YUnits +
                       R"~(/year come from deforestation and land use emissions.)~");
  set("lblPara12",
      std::string(
          R"~(To meet the goal of stabilizing carbon dioxide you can choose different values of fossil fuel emissions and deforestation emissions within their respective ranges and click the Make Emission Decision button circled in blue in the figure above. The value you choose for fossil fuel and land use emissions work for a period of )~") +
          num(s.TimePeriodForEnvMvt) +
          R"~( years after clicking the Make Emission Decision button during which you cannot take any action and the system moves autonomously.)~");
  set("lblPara13",
      std::string(
          R"~(Just after you enter the number of units in the emission text boxes labeled Enter fossil fuel and industrial process emissions (GtC/year) and Enter deforestation and land use process emissions (GtC/year) and hit Make Emissions Decision, the absorption of carbon dioxide due to dissolution in oceans and photosynthesis start taking place. These absorptions are not within your control but are calculated as )~") +
          num(s.AbsorptionRate * 100) +
          R"~(%/year of the difference in amount of carbon dioxide in the tank and its preindustrial level of )~" +
          num(s.PreIndustryLevel) +
          R"~( GtC in 1970. The calculation of absorption of carbon  dioxide is shown circled in red in the figure below.)~");
  set("lblPara14",
      std::string(
          R"~(After you make your emissions decision the Absorptions black box will indicate the number of GtC of carbon dioxide absorbed each year. Next, the Emissions black box will show you the sum of fossil fuel emissions and land use emissions quantities you entered and the system  will then move autonomously for )~") +
          num(s.TimePeriodForEnvMvt) +
          R"~( years. These are shown circled in yellow. At the end of )~" +
          num(s.TimePeriodForEnvMvt) +
          R"~( years, you will be able to visually and numerically see the carbon dioxide level in the tank by looking at CO2 Concentration (GtC) label (circled in black) in the information panel.)~");
  set("lblPara16",
      std::string(
          R"~(The goal for you is to maintain the carbon dioxide levels at the range between )~") +
          num(s.GoalLinePoisition - s.LowerBoundFromGoal) + R"~( GtC and )~" +
          num(s.UpperBoundFromGoal + s.GoalLinePoisition) +
          R"~( GtC. The consequence of overshooting or undershooting this range is a penalty of $)~" +
          num(s.BonusAmount * 1000) +
          R"~( million per year times the difference between goal and the amount of carbon dioxide in the tank. This penalty is incurred cumulatively every year you fail to keep the carbon dioxide within this range between )~" +
          num(s.GoalLinePoisition - s.LowerBoundFromGoal) + R"~( GtC and )~" +
          num(s.UpperBoundFromGoal + s.GoalLinePoisition) +
          R"~( GtC. There is no penalty for the years that you keep the carbon dioxide level within the range. Also penalty is lesser, the closer you are to the goal range. The cost penalty is shown circled in red in figure below where current cost is current year's penalty and total cost is the total accumulated penalty in billion dollars. You will get a base pay of $)~" +
          num(s.BaseMoney) +
          R"~( in this task. In addition to the base pay,  the performance bonus you earn would be calculated directly based on the total cost incurred in the end. The lesser the total cost, the more would be the bonus you'll earn in this task.)~");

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
  control("lblPage").caption = std::to_string(PageNumber) + " of " + std::to_string(Pages);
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
  forms::MessageBox next{"If you have any questions at this point in time please feel free to "
                         "ask the instructor in the lab, if not, click the ok button to saving "
                         "the world from global warming and climate change! ",
                         forms::Buttons::OK, "Calderon"};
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
