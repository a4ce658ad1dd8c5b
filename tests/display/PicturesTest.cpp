// What the simulator window shows after a run, read back from its offscreen picture: the tank's
// fill and goal line, and the curves of the graphs at known years, against the rows the run
// wrote.
#include "database/Configuration.h"
#include "engine/ExperimentSetup.h"
#include "database/Resume.h"
#include "engine/SimulationState.h"
#include "display/Simulator.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/UnattendedSimulator.h"
#include "database/Visit.h"
#include "platform/headless/HeadlessUi.h"
#include "platform/qt/Render.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

constexpr double TwipsPerPixel = 15;

struct PicturesTest : ::testing::Test {
  testing_support::TestDatabase db;
  headless::HeadlessUi ui;
  QImage atEnd; // the window as the run's last year ended

  void SetUp() override {
    testing_support::ResetProgram();
    testing_support::PlayUnattended([this] {
      atEnd = qtui::renderForm(SimulatorWindow());
      if (const char *keep = std::getenv("VENTORA_TEST_PICTURE"))
        atEnd.save(keep);
    });
  }

  // Plays version A for fifty years with one decision of 6.88 and 1.30, repeated automatically.
  void playFiftyYears() {
    db.exec("UPDATE tblSetup SET TimePeriodForEnvMvt = 50, userDelay = 10, envDelay = 10, "
            "UsrMv = 10, EnvMv = 10, EnvironmentDelay = 0 WHERE Version = 'A'");
    Version() = "A";
    Subject() = "p1";
    LoadVersionConfiguration();
    SizePipelines();
    PrepareRunState();
    ui.then([] {
      forms::Form &w = SimulatorWindow();
      forms::editText(*w.find("txtUsrInflowVal"), "6.88");
      forms::editText(*w.find("txtUsrInflowValDefor"), "1.30");
      forms::click(*w.find("cmdNextTrial"));
    });
    ui.run([] { ShowSimulatorWindow(); });
    ASSERT_FALSE(atEnd.isNull()) << "the run did not end";
  }

  double amountOfYear(int t) {
    return db.scalar("SELECT AmountInTank FROM datTrialSummary WHERE Trial = ?", {store::Value(t)})
        .asDouble();
  }

  // True when a pixel of `colour` lies within `radius` pixels of (x, y).
  bool colourNear(double xTwips, double yTwips, QRgb colour, int radius = 2) {
    int x = int(std::lround(xTwips / TwipsPerPixel)), y = int(std::lround(yTwips / TwipsPerPixel));
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx) {
        QPoint p(x + dx, y + dy);
        if (atEnd.valid(p) && (atEnd.pixel(p) & 0xFFFFFF) == (colour & 0xFFFFFF))
          return true;
      }
    return false;
  }
};

TEST_F(PicturesTest, TheConcentrationCurvePassesThroughTheRecordedStock) {
  playFiftyYears();
  // The concentration panel: left 480, top 7440, 5295 by 2895 twips; labels 650 ... 1100 in
  // steps of 50, so the axis runs from 600 to 1100 with 289.5 twips a mark.
  const QRgb yellow = qRgb(255, 255, 0);
  for (int t : {10, 25, 40}) {
    SCOPED_TRACE(t);
    double v = amountOfYear(t);
    double x = 480 + std::nearbyint(5295.0 * t / 50);
    double y = 7440 + 2895 - (v - 600) * 289.5 / 50;
    EXPECT_TRUE(colourNear(x, y, yellow)) << "no curve at year " << t << " (" << v << ")";
    EXPECT_FALSE(colourNear(x, y - 600, yellow)) << "a curve far above year " << t;
  }
  EXPECT_GT(amountOfYear(50), 1000) << "fifty years of the year-2000 emissions";
}

TEST_F(PicturesTest, TheTankIsFilledToTheStockWithTheGoalLineAtTheGoal) {
  playFiftyYears();
  // Tank: left 3840, top 3360, 9375 by 3585 twips; ten marks from 650 to 1100, so the bottom
  // stands for 600 and a unit of stock is 3585 / 500 twips high.
  const double bottom = 3360 + 3585;
  double stock = amountOfYear(50);
  double level = bottom - (stock - 600) * 3585 / 500;
  const QRgb orange = qRgb(255, 128, 0);
  EXPECT_TRUE(colourNear(8000, level + 60, orange)) << "no fill just below the level";
  EXPECT_FALSE(colourNear(8000, level - 60, orange)) << "fill above the level";
  double goal = bottom - (938 - 600) * 3585.0 / 500;
  EXPECT_TRUE(colourNear(3000, goal, qRgb(0, 192, 0))) << "no goal line left of the tank";
}

} // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
