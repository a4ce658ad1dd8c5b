// Writes the instruction pages' pictures from the simulator window as built: each condition's
// window is played headless to the moment a page describes, drawn offscreen, and ringed where
// the page's paragraphs point.
#include "visit/Bitmap.h"
#include "database/Configuration.h"
#include "engine/ExperimentSetup.h"
#include "tools/InstructionRing.h"
#include "engine/Numbers.h"
#include "database/Resume.h"
#include "database/Schema.h"
#include "engine/SimulationState.h"
#include "display/Simulator.h"
#include "database/Visit.h"
#include "platform/forms/Input.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"
#include "platform/qt/Render.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using forms::Control;

// The picture boxes of the instruction pages: 10815 by 6375 twips, at 96 dpi.
constexpr int PictureWidth = 721, PictureHeight = 425;
constexpr double TwipsPerPixel = 15;
constexpr double PenPixels = 3;
// Years played before the pictures of the graphs and the costs, so that the curves show.
constexpr int YearsBeforeGraphs = 20;
// Virtual time the window may take to reach a state; far more than any year needs.
constexpr double PlayLimitMs = 60 * 60 * 1000;
// Virtual time between two looks at the window while it plays; shorter than any of its timers'
// phases, so no pictured moment passes unseen.
constexpr double PlayStepMs = 10;

// A control of the window, named as in the window's design.
struct Part {
  const char *name; // control name
  int index = -1;   // index in its control array, -1 for none
};

enum class Ink { Red, Blue, Yellow, Black };

// A region in twips of the window's client area.
struct Box {
  double left, top, right, bottom;
};

// One oval around a region of the window, worked out when the picture is taken so that it
// follows the window as built and as it stands at that moment.
struct Oval {
  Ink ink;
  std::function<Box()> region;
};

QColor colourOf(Ink ink) {
  switch (ink) {
  case Ink::Red:
    return QColor(230, 0, 0);
  case Ink::Blue:
    return QColor(0, 70, 255);
  case Ink::Yellow:
    return QColor(255, 215, 0);
  case Ink::Black:
    return QColor(0, 0, 0);
  }
  return Qt::black;
}

// The moments of a run the pictures show.
enum class Moment {
  Start,   // year 2000, waiting for the first decision
  MidYear, // the environment's move of the first year: both flow boxes show values
  Later,   // waiting for a decision after YearsBeforeGraphs years
};

Control &control(const Part &part) {
  return SimulatorWindow().control(part.name, part.index);
}

// A control the picture rings; a hidden one is an error, for the oval would ring nothing.
Control &shownControl(const Part &part) {
  Control &c = control(part);
  if (!c.visible)
    throw std::runtime_error("a picture rings " + c.displayName() +
                             ", which the window does not show at that moment");
  return c;
}

Box boundsOf(const Control &c) {
  double dx = 0, dy = 0;
  for (const Control *k = c.container; k; k = k->container) {
    dx += k->left;
    dy += k->top;
  }
  if (c.kind() == forms::Kind::Line)
    return {std::min(c.x1, c.x2) + dx, std::min(c.y1, c.y2) + dy, std::max(c.x1, c.x2) + dx,
            std::max(c.y1, c.y2) + dy};
  return {c.left + dx, c.top + dy, c.left + dx + c.width, c.top + dy + c.height};
}

Box unite(const Box &a, const Box &b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// The common bounding box of the controls.
std::function<Box()> around(std::vector<Part> parts) {
  return [parts = std::move(parts)] {
    Box box = boundsOf(shownControl(parts.front()));
    for (const Part &part : parts)
      box = unite(box, boundsOf(shownControl(part)));
    return box;
  };
}

// Half the height of the band ringed around the stock's level.
constexpr double LevelBand = 240;

// The level of the stock: the top edge of the tank's filling, across the tank, with the unit
// caption beside it.
Box tankLevel() {
  const Box fill = boundsOf(shownControl({"TankFill", 0}));
  return {fill.left, fill.top - LevelBand, fill.right, fill.top + LevelBand};
}

// The stock of the unit-block view: the top row of blocks and the number beside them.
Box blockLevel() {
  const Control &picture = shownControl({"Picture1"});
  if (picture.drawing.empty())
    throw std::runtime_error("the unit-block view shows no blocks");
  const Box frame = boundsOf(picture);
  double top = picture.drawing.front().y1;
  for (const forms::DrawnBox &block : picture.drawing)
    top = std::min({top, block.y1, block.y2});
  const double level = frame.top + top;
  const Box stock = boundsOf(shownControl({"MissedFB", 0}));
  return unite(stock, {frame.left, level - LevelBand, frame.right, level + LevelBand});
}

// Where the window's picture lands in the picture box: scaled to fit, centred.
struct Placement {
  double scale;  // picture pixels per window pixel
  double dx, dy; // offset of the window's top-left corner in the picture
};

// Room left around the window's picture, so that a ring around a control at the window's edge
// still passes outside it.
constexpr double RingRoom = instructionring::Margin + PenPixels + 2;

Placement placementFor(const QImage &window) {
  const double scale = std::min((PictureWidth - 2 * RingRoom) / window.width(),
                                (PictureHeight - 2 * RingRoom) / window.height());
  return {scale, (PictureWidth - window.width() * scale) / 2,
          (PictureHeight - window.height() * scale) / 2};
}

// A region of the window in pixels of the picture.
QRectF pictureRect(const Box &twips, const Placement &at) {
  const double k = at.scale / TwipsPerPixel;
  return QRectF(at.dx + twips.left * k, at.dy + twips.top * k, (twips.right - twips.left) * k,
                (twips.bottom - twips.top) * k);
}

QImage picture(const std::vector<Oval> &ovals) {
  forms::Form &window = SimulatorWindow();
  QImage shot = qtui::renderForm(window);
  const Placement at = placementFor(shot);
  QImage out(PictureWidth, PictureHeight, QImage::Format_RGB32);
  const forms::Colour back = window.backColor;
  out.fill(QColor(back.r, back.g, back.b));
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::Antialiasing);
  p.drawImage(QRectF(at.dx, at.dy, shot.width() * at.scale, shot.height() * at.scale), shot);
  for (const Oval &oval : ovals) {
    const QRectF region = pictureRect(oval.region(), at);
    const auto ring =
        instructionring::RingAround(region, QSizeF(PictureWidth, PictureHeight), PenPixels);
    // A ring across the text it points at would hide what the page asks the reader to find.
    if (!instructionring::Clears(ring, region, PenPixels))
      throw std::runtime_error("a ring would run across the text it points at, at " +
                               std::to_string(int(region.left())) + "," +
                               std::to_string(int(region.top())) + " (" +
                               std::to_string(int(region.width())) + "x" +
                               std::to_string(int(region.height())) + " pixels of the picture)");
    p.setPen(QPen(colourOf(oval.ink), PenPixels));
    p.setBrush(Qt::NoBrush);
    p.drawPath(instructionring::pathOf(ring));
  }
  p.end();
  return out;
}

void writePicture(const QImage &image, const fs::path &file) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  forms::Image bitmap;
  bitmap.width = rgb.width();
  bitmap.height = rgb.height();
  bitmap.rgb.resize(size_t(bitmap.width) * size_t(bitmap.height) * 3);
  for (int y = 0; y < rgb.height(); ++y)
    std::copy_n(rgb.constScanLine(y), size_t(bitmap.width) * 3,
                bitmap.rgb.data() + size_t(y) * size_t(bitmap.width) * 3);
  auto written = WriteBitmap(file.string(), bitmap);
  if (!written)
    throw std::runtime_error(written.error().message);
}

// ---- The pages ----------------------------------------------------------------------------

struct Page {
  Moment moment;
  std::function<std::vector<Oval>(bool tankMode)> ovals;
};

// What each page's paragraphs point at. The tank view and the unit-block view show the stock,
// the goal and the flows with different controls.
const std::vector<Page> &Pages() {
  static const std::vector<Page> pages = {
      // The level of CO2 in year 2000 (red) and the year (blue).
      {Moment::Start,
       [](bool tank) {
         return std::vector<Oval>{
             {Ink::Red, tank ? std::function<Box()>(tankLevel) : blockLevel},
             {Ink::Blue, around({{"lblTimePeriod"}, {"lblCurrTimePeriod"}})},
         };
       }},
      // The goal line and the goal band's display (red), the year-2000 emissions (blue).
      {Moment::Start,
       [](bool tank) {
         return std::vector<Oval>{
             {Ink::Red, tank ? around({{"lblGoal"}, {"lineGoal"}}) : around({{"MissedFB", 1}})},
             {Ink::Red,
              around({{"lblGoalStatus"}, {"lblGoalStatusVal"}, {"lblLowerBoundGoalVal"}})},
             {Ink::Blue, around({{"lblFossEmm"}, {"lblInFlowStatusVal"}})},
         };
       }},
      // The allowed ranges (red) and the decision button (blue).
      {Moment::Start,
       [](bool) {
         return std::vector<Oval>{
             {Ink::Red, around({{"lblFromEmm"}, {"lblEmmTo"}, {"txtEmmTotalToVal"}})},
             {Ink::Blue, around({{"cmdNextTrial"}})},
         };
       }},
      // The absorption formula (red), the two flow boxes (yellow), the stock's label (black).
      {Moment::MidYear,
       [](bool tank) {
         return std::vector<Oval>{
             {Ink::Red, around({{"lblAbsorptionDisplay"}})},
             {Ink::Yellow, tank ? around({{"lblEnvOutCon"}}) : around({{"lblEnvOutput", 0}})},
             {Ink::Yellow, tank ? around({{"lblUsrInCon"}}) : around({{"lblUserInput", 1}})},
             {Ink::Black, around({{"lblAmountStatus"}, {"lblAmountStatusVal"}})},
         };
       }},
      // The three graphs (red) and the calculator button (black).
      {Moment::Later,
       [](bool) {
         return std::vector<Oval>{
             {Ink::Red, around({{"lblAmtScreen", 0}})},
             {Ink::Red, around({{"lblAmtScreen", 1}})},
             {Ink::Red, around({{"lblAmtScreen", 2}})},
             {Ink::Black, around({{"cmdCalc"}})},
         };
       }},
      // The current and the total cost (red).
      {Moment::Later,
       [](bool) {
         return std::vector<Oval>{{Ink::Red, around({{"lblCurrBonus"}, {"lblDollar", 3}})}};
       }},
  };
  return pages;
}

// ---- Playing a condition --------------------------------------------------------------------

class Run {
public:
  explicit Run(const std::string &version) {
    ResetProgramState();
    Visit() = VisitValues{};
    SetSimulatorHooks(UnattendedHooks([] { forms::EndProgram(0); }));

    // What Main does once the login has loaded the version.
    Version() = version;
    Subject() = "instructions";
    LoadVersionConfiguration();
    SizePipelines();
    PrepareRunState();
    ui_.run([] { ShowSimulatorWindow(); }, 0);
    if (ui_.ended())
      throw std::runtime_error("the simulator window of version " + version + " ended at once");
  }
  ~Run() { SimulatorWindow().discard(); }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  bool tankMode() const { return Setup().graphicalMode; }

  void reach(Moment moment) {
    switch (moment) {
    case Moment::Start:
      play([this] { return waiting() && State().Trial == 0; });
      return;
    case Moment::MidYear:
      play([this] { return c("tmrEnvDelay").timerEnabled() && State().Trial >= 1; });
      return;
    case Moment::Later:
      play([this] { return waiting() && State().Trial >= YearsBeforeGraphs; });
      return;
    }
  }

private:
  Control &c(const char *name) { return control({name}); }

  bool waiting() { return c("cmdNextTrial").enabled && !c("Timer1").timerEnabled(); }

  // The year-2000 emissions, brought inside the ranges the window shows. The unit-block view
  // takes whole numbers only (its boxes refuse the decimal point).
  void decide() {
    auto within = [this](double wanted, const char *from, const char *to) {
      const double low = NumericValue(c(from).text()), high = NumericValue(c(to).text());
      double value = std::clamp(wanted, std::min(low, high), std::max(low, high));
      if (!tankMode())
        value = std::clamp(std::round(value), std::ceil(std::min(low, high)),
                           std::floor(std::max(low, high)));
      return ShortestText(value);
    };
    const std::string fossil = within(6.88, "txtEmmFossFromVal", "txtEmmFossToVal");
    const std::string defor = within(1.30, "txtEmmDeforFromVal", "txtEmmDeforToVal");
    forms::editText(c("txtUsrInflowVal"), "");
    forms::editText(c("txtUsrInflowValDefor"), "");
    forms::typeText(c("txtUsrInflowVal"), fossil);
    forms::typeText(c("txtUsrInflowValDefor"), defor);
    forms::click(c("cmdNextTrial"));
  }

  // Lets the window's timers run, deciding whenever it waits, until `done` holds. An automatic
  // re-submission outside the ranges shows the range message; it is acknowledged and the next
  // decision is brought inside the ranges.
  void play(const std::function<bool()> &done) {
    const double deadline = ui_.now() + PlayLimitMs;
    while (!done()) {
      if (ui_.ended())
        throw std::runtime_error("the run ended before the pictured moment");
      if (ui_.now() > deadline)
        throw std::runtime_error("the run did not reach the pictured moment");
      if (ui_.scriptDone())
        ui_.answer("", forms::Answer::OK);
      if (waiting()) {
        decide();
        continue;
      }
      ui_.wait(PlayStepMs); // fires the timers due meanwhile, however far the next one is
    }
  }

  headless::HeadlessUi ui_;
};

void writeCondition(const std::string &version, const fs::path &folder) {
  fs::create_directories(folder);
  Run run(version);
  const auto &pages = Pages();
  for (size_t i = 0; i < pages.size(); ++i) {
    run.reach(pages[i].moment);
    const std::vector<Oval> ovals = pages[i].ovals(run.tankMode());
    writePicture(picture(ovals), folder / ("picBox" + std::to_string(i + 1) + ".bmp"));
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: make-instruction-pictures IMAGES_FOLDER\n";
    return 2;
  }
  // A build step: never needs a screen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const fs::path images = argv[1];

  char tmpl[] = "/tmp/instruction-pictures-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::cerr << "make-instruction-pictures: cannot create a temporary folder\n";
    return 1;
  }
  const fs::path scratch = tmpl;
  int code = 0;
  try {
    const std::string database = (scratch / "Tarnwell.db").string();
    const std::string password = "instruction-pictures";
    auto created = CreateExperimentDatabase(database, password, SampleKind::Main);
    if (!created)
      throw std::runtime_error(created.error().message);
    ConfigureDatabase(database, password);
    for (const char *letter : {"A", "B", "C", "D"})
      writeCondition(letter, images / letter);
    // Any other version reads the tank pages, which speak of the regions ringed in red and blue:
    // it gets A's pictures.
    fs::create_directories(images / "Default");
    for (const auto &entry : fs::directory_iterator(images / "A"))
      fs::copy_file(entry.path(), images / "Default" / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
  } catch (const std::exception &e) {
    std::cerr << "make-instruction-pictures: " << e.what() << "\n";
    code = 1;
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return code;
}
