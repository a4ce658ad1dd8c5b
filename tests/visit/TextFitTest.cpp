// Every form of the visit at the fonts installed here: no label may show its text cut off.
#include "database/Configuration.h"
#include "database/Resume.h"
#include "display/Simulator.h"
#include "visit/Tasks1.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/UnattendedSimulator.h"
#include "database/Visit.h"
#include "platform/forms/Input.h"
#include "visit/frmInstructions.h"
#include "visit/frmLogin.h"
#include "visit/frmNewSubject.h"
#include "visit/frmPasswordAuth.h"
#include "visit/frmSplash.h"
#include "platform/headless/HeadlessUi.h"
#include "platform/qt/Render.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Common screens: the 96 dpi the forms were drawn for, and the 100 dpi of many laptops.
constexpr double Dpis[] = {96, 100};

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const auto &n : names)
    out += (out.empty() ? "" : ", ") + n;
  return out;
}

void expectEveryLabelFits(forms::Form &form, const std::string &where) {
  for (double dpi : Dpis) {
    const auto cut = qtui::labelsThatDoNotFit(form, dpi);
    EXPECT_TRUE(cut.empty()) << where << " at " << dpi << " dpi cuts off: " << joined(cut);
  }
}

struct TextFit : ::testing::Test {
  testing_support::TestDatabase db;
  headless::HeadlessUi ui;

  void SetUp() override {
    testing_support::ResetProgram();
    testing_support::PlayUnattended();
  }

  void chooseVersion(const std::string &version) {
    Version() = version;
    Subject() = "p1";
    LoadVersionConfiguration();
    SizePipelines();
    PrepareRunState();
  }
};

TEST_F(TextFit, TheFormsAroundTheRun) {
  chooseVersion("A");
  for (forms::Form *form : std::vector<forms::Form *>{&FrmSplash(), &FrmLogin(), &FrmNewSubject(),
                                                      &Tasks1(), &FrmPasswordAuth()}) {
    form->load();
    expectEveryLabelFits(*form, form->name());
    form->discard();
  }
}

// A to D have pictures and paragraphs of their own; any other version reads the default pages.
TEST_F(TextFit, EveryInstructionPageOfEveryCondition) {
  for (const char *version : {"A", "B", "C", "D", "TimeDriven"}) {
    chooseVersion(version);
    frmInstructions &pages = FrmInstructions();
    pages.load();
    for (int page = 1; page <= 8; ++page) {
      ASSERT_EQ(pages.PageNumber, page) << version;
      expectEveryLabelFits(pages, std::string(version) + " page " + std::to_string(page));
      if (page < 8) {
        ASSERT_TRUE(forms::click(*pages.find("cmdRight")));
      }
    }
    pages.discard();
  }
}

// Tank (A) and unit blocks (C), before the first decision and after years of numbers.
TEST_F(TextFit, TheSimulatorWindowInBothModes) {
  db.exec("UPDATE tblSetup SET userDelay = 10, envDelay = 10, UsrMv = 10, EnvMv = 10, "
          "EnvironmentDelay = 0");
  for (const char *version : {"A", "C"}) {
    testing_support::ResetProgram();
    chooseVersion(version);
    forms::Form *window = nullptr;
    ui.then([&] {
      window = &SimulatorWindow();
      expectEveryLabelFits(*window, std::string(version) + " at the start");
      forms::editText(*window->find("txtUsrInflowVal"), "6.88");
      forms::editText(*window->find("txtUsrInflowValDefor"), "1.30");
      forms::click(*window->find("cmdNextTrial"));
    });
    ui.run([] { ShowSimulatorWindow(); }, /*limitMs=*/20000);
    ASSERT_NE(window, nullptr);
    expectEveryLabelFits(*window, std::string(version) + " after the years played");
    window->discard();
  }
}

// The simulator window is larger than an 800 by 600 or 1024 by 768 screen and is drawn smaller
// there as a whole: its labels and its buttons ("Make Emission Decision") still show whole.
TEST_F(TextFit, TheSimulatorWindowOnSmallScreens) {
  const QSize screens[] = {{800, 600}, {1024, 768}};
  for (const char *version : {"A", "C"}) {
    testing_support::ResetProgram();
    chooseVersion(version);
    forms::Form *window = nullptr;
    ui.then([&] {
      window = &SimulatorWindow();
      for (const QSize &screen : screens)
        for (double dpi : Dpis) {
          const auto cut = qtui::textsCutOffOnScreen(*window, dpi, screen);
          EXPECT_TRUE(cut.empty()) << version << " on " << screen.width() << "x" << screen.height()
                                   << " at " << dpi << " dpi cuts off: " << joined(cut);
        }
    });
    ui.run([] { ShowSimulatorWindow(); }, /*limitMs=*/100);
    ASSERT_NE(window, nullptr);
    window->discard();
  }
}

} // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
