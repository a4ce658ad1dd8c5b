// Every form of the visit in each language shipped beside the program (database/texts), at the
// fonts installed here: a translation runs longer than the English the boxes were drawn for,
// and no label may show its text cut off.
#include "database/Configuration.h"
#include "database/Resume.h"
#include "database/Visit.h"
#include "database/VisitTexts.h"
#include "display/Simulator.h"
#include "platform/forms/Input.h"
#include "platform/headless/HeadlessUi.h"
#include "platform/qt/Render.h"
#include "results/Csv.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/UnattendedSimulator.h"
#include "visit/Tasks1.h"
#include "visit/frmInstructions.h"
#include "visit/frmLogin.h"
#include "visit/frmNewSubject.h"
#include "visit/frmPasswordAuth.h"
#include "visit/frmSplash.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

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

std::vector<std::string> shippedLanguages() {
  std::vector<std::string> out;
  for (const auto &item : fs::directory_iterator(SHIPPED_TEXTS))
    if (item.path().extension() == ".csv")
      out.push_back(item.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ShippedTextFit : public ::testing::TestWithParam<std::string> {
protected:
  testing_support::TestDatabase db;
  headless::HeadlessUi ui;
  std::string heading; // the language's own heading of the instructions

  void SetUp() override {
    testing_support::ResetProgram();
    testing_support::PlayUnattended();
    // The shipped file as init loads it: every row with a text (the cell rules of the texts
    // file: a first apostrophe is not part of the text).
    const std::string language = GetParam();
    const fs::path path = fs::path(SHIPPED_TEXTS) / (language + ".csv");
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto records = ParseCsv(text.str(), path.string());
    ASSERT_TRUE(records.ok()) << records.error().message;
    ASSERT_GT(records->size(), 1u);
    ASSERT_EQ(records->front(), (std::vector<std::string>{"Language", "Name", "English", "Text"}));
    std::string insert = "insert into tblTexts (Language, Name, Text) values ";
    std::vector<store::Value> values;
    for (size_t r = 1; r < records->size(); ++r) {
      const auto &record = (*records)[r];
      if (record.size() != 4 || record[3].empty())
        continue;
      const std::string cell = record[3][0] == '\'' ? record[3].substr(1) : record[3];
      if (record[1] == "frmInstructions.lblHeading")
        heading = cell;
      insert += values.empty() ? "(?, ?, ?)" : ", (?, ?, ?)";
      values.insert(values.end(), {store::Value(language), store::Value(record[1]), cell});
    }
    ASSERT_FALSE(values.empty());
    ASSERT_FALSE(heading.empty());
    db.exec(insert, values);
    db.exec("update tblSetup set Language = ?", {store::Value(language)});
  }

  void chooseVersion(const std::string &version) {
    Version() = version;
    Subject() = "p1";
    LoadVersionConfiguration();
    SizePipelines();
    PrepareRunState();
    // The forms below read the language's texts, not the English (which fits by itself).
    ASSERT_EQ(Text("frmInstructions.lblHeading"), heading);
  }
};

TEST_P(ShippedTextFit, TheFormsAroundTheRun) {
  chooseVersion("A");
  for (forms::Form *form : std::vector<forms::Form *>{&FrmSplash(), &FrmLogin(), &FrmNewSubject(),
                                                      &Tasks1(), &FrmPasswordAuth()}) {
    form->load();
    expectEveryLabelFits(*form, GetParam() + " " + form->name());
    form->discard();
  }
}

// A to D have pictures and paragraphs of their own; any other version reads the default pages.
TEST_P(ShippedTextFit, EveryInstructionPageOfEveryCondition) {
  for (const char *version : {"A", "B", "C", "D", "TimeDriven"}) {
    chooseVersion(version);
    frmInstructions &pages = FrmInstructions();
    pages.load();
    for (int page = 1; page <= 8; ++page) {
      ASSERT_EQ(pages.PageNumber, page) << version;
      expectEveryLabelFits(pages, GetParam() + " " + version + " page " + std::to_string(page));
      if (page < 8) {
        ASSERT_TRUE(forms::click(*pages.find("cmdRight")));
      }
    }
    pages.discard();
  }
}

// Tank (A) and unit blocks (C), before the first decision and after years of numbers, and on
// the small screens where the window is drawn smaller as a whole.
TEST_P(ShippedTextFit, TheSimulatorWindowInBothModes) {
  db.exec("UPDATE tblSetup SET userDelay = 10, envDelay = 10, UsrMv = 10, EnvMv = 10, "
          "EnvironmentDelay = 0");
  const QSize screens[] = {{800, 600}, {1024, 768}};
  for (const char *version : {"A", "C"}) {
    testing_support::ResetProgram();
    chooseVersion(version);
    const std::string where = GetParam() + " " + version;
    forms::Form *window = nullptr;
    ui.then([&] {
      window = &SimulatorWindow();
      expectEveryLabelFits(*window, where + " at the start");
      for (const QSize &screen : screens)
        for (double dpi : Dpis) {
          const auto cut = qtui::textsCutOffOnScreen(*window, dpi, screen);
          EXPECT_TRUE(cut.empty()) << where << " on " << screen.width() << "x" << screen.height()
                                   << " at " << dpi << " dpi cuts off: " << joined(cut);
        }
      forms::editText(*window->find("txtUsrInflowVal"), "6.88");
      forms::editText(*window->find("txtUsrInflowValDefor"), "1.30");
      forms::click(*window->find("cmdNextTrial"));
    });
    ui.run([] { ShowSimulatorWindow(); }, /*limitMs=*/20000);
    ASSERT_NE(window, nullptr);
    expectEveryLabelFits(*window, where + " after the years played");
    window->discard();
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedTextFit, ::testing::ValuesIn(shippedLanguages()),
                         [](const auto &info) { return info.param; });

} // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
