// Every form of the visit at the fonts installed here: no label may show its text cut off, in
// the built-in English and in every language whose texts the test is given (a translation runs
// longer than the English the boxes were drawn for): the languages of the test database's
// tblTexts, every file of the texts shipped beside the program (TEXTS_FOLDER), and the files
// VENTORA_TEXT_FILES names (separated by colons).
#include "database/Configuration.h"
#include "database/Resume.h"
#include "display/Simulator.h"
#include "visit/Tasks1.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/UnattendedSimulator.h"
#include "database/Texts.h"
#include "database/Visit.h"
#include "database/VisitTexts.h"
#include "platform/forms/Input.h"
#include "visit/frmInstructions.h"
#include "visit/frmLogin.h"
#include "visit/frmNewSubject.h"
#include "visit/frmPasswordAuth.h"
#include "visit/frmSplash.h"
#include "platform/headless/HeadlessUi.h"
#include "platform/qt/Render.h"
#include "platform/support/Utf8.h"
#include "results/Csv.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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

// The rows of a texts file as `ventora-admin texts import` stores them: by its header's
// Language, Name and Text columns, a first apostrophe not part of the text (the cell rules of
// the configuration's files), an empty Text the English and no row.
std::vector<TextRow> textFileRows(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path << " cannot be read";
  std::stringstream text;
  text << in.rdbuf();
  auto records = ParseCsv(text.str(), path);
  EXPECT_TRUE(records.ok()) << records.error().message;
  std::vector<TextRow> rows;
  if (!records.ok() || records->empty())
    return rows;
  const auto &header = records->front();
  auto column = [&](const char *name) {
    auto it = std::find(header.begin(), header.end(), name);
    EXPECT_NE(it, header.end()) << path << " has no column " << name;
    return size_t(it - header.begin());
  };
  const size_t language = column("Language"), name = column("Name"), textColumn = column("Text");
  for (size_t i = 1; i < records->size(); ++i) {
    const auto &r = (*records)[i];
    if (textColumn < r.size() && !r[textColumn].empty() && language < r.size() && name < r.size())
      rows.push_back({r[language], r[name],
                      r[textColumn][0] == '\'' ? r[textColumn].substr(1) : r[textColumn]});
  }
  return rows;
}

std::vector<std::string> textFiles() {
  std::vector<std::string> files;
#ifdef TEXTS_FOLDER
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(TEXTS_FOLDER, error))
    if (entry.path().extension() == ".csv")
      files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
#endif
  if (const char *named = std::getenv("VENTORA_TEXT_FILES")) {
    std::stringstream list(named);
    for (std::string file; std::getline(list, file, ':');)
      if (!file.empty())
        files.push_back(file);
  }
  return files;
}

struct TextFit : ::testing::Test {
  testing_support::TestDatabase db;
  headless::HeadlessUi ui;
  std::vector<std::string> languages; // "" (English) first
  // Each language's own heading of the instructions, where it gives one: what shows that the
  // forms drawn read the language's texts and not the English, which fits by itself.
  std::vector<std::pair<std::string, std::string>> headings;
  std::string speaking;

  void SetUp() override {
    testing_support::ResetProgram();
    testing_support::PlayUnattended();
    store::Key key(testing_support::Password);
    auto database = store::Database::Open(db.path(), key, store::Access::ReadWrite);
    ASSERT_TRUE(database.ok()) << database.error().message;
    for (const auto &file : textFiles()) {
      auto written = WriteTextRows(database.value(), textFileRows(file));
      ASSERT_TRUE(written.ok()) << file << ": " << written.error().message;
    }
    auto rows = ReadTextRows(database.value(), "");
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    database->Close();
    languages = {""};
    for (const auto &row : rows.value())
      if (std::none_of(languages.begin(), languages.end(), [&](const std::string &l) {
            return utf8::sameIgnoringCase(l, row.language);
          }))
        languages.push_back(row.language);
    for (const auto &row : rows.value())
      if (row.name == "frmInstructions.lblHeading")
        headings.emplace_back(row.language, row.text);
  }

  // Every version plays in `language` from the next chooseVersion on.
  void speak(const std::string &language) {
    db.exec("UPDATE tblSetup SET Language = ?", {store::Value(language)});
    speaking = language;
  }
  static std::string in(const std::string &language) {
    return language.empty() ? " in English" : " in " + language;
  }

  void chooseVersion(const std::string &version) {
    Version() = version;
    Subject() = "p1";
    LoadVersionConfiguration();
    SizePipelines();
    PrepareRunState();
    for (const auto &[language, heading] : headings)
      if (utf8::sameIgnoringCase(language, speaking)) {
        ASSERT_EQ(Text("frmInstructions.lblHeading"), heading) << "the texts of " << language;
      }
  }
};

TEST_F(TextFit, TheFormsAroundTheRun) {
  for (const auto &language : languages) {
    speak(language);
    chooseVersion("A");
    for (forms::Form *form : std::vector<forms::Form *>{&FrmSplash(), &FrmLogin(), &FrmNewSubject(),
                                                        &Tasks1(), &FrmPasswordAuth()}) {
      form->load();
      expectEveryLabelFits(*form, form->name() + in(language));
      form->discard();
    }
  }
}

// A to D have pictures and paragraphs of their own; any other version reads the default pages.
TEST_F(TextFit, EveryInstructionPageOfEveryCondition) {
  for (const auto &language : languages) {
    speak(language);
    for (const char *version : {"A", "B", "C", "D", "TimeDriven"}) {
      chooseVersion(version);
      frmInstructions &pages = FrmInstructions();
      pages.load();
      for (int page = 1; page <= 8; ++page) {
        ASSERT_EQ(pages.PageNumber, page) << version;
        expectEveryLabelFits(pages,
                             std::string(version) + " page " + std::to_string(page) + in(language));
        if (page < 8) {
          ASSERT_TRUE(forms::click(*pages.find("cmdRight")));
        }
      }
      pages.discard();
    }
  }
}

// Tank (A) and unit blocks (C), before the first decision and after years of numbers.
TEST_F(TextFit, TheSimulatorWindowInBothModes) {
  db.exec("UPDATE tblSetup SET userDelay = 10, envDelay = 10, UsrMv = 10, EnvMv = 10, "
          "EnvironmentDelay = 0");
  for (const auto &language : languages)
    for (const char *version : {"A", "C"}) {
      speak(language);
      testing_support::ResetProgram();
      chooseVersion(version);
      forms::Form *window = nullptr;
      ui.then([&] {
        window = &SimulatorWindow();
        expectEveryLabelFits(*window, std::string(version) + " at the start" + in(language));
        forms::editText(*window->find("txtUsrInflowVal"), "6.88");
        forms::editText(*window->find("txtUsrInflowValDefor"), "1.30");
        forms::click(*window->find("cmdNextTrial"));
      });
      ui.run([] { ShowSimulatorWindow(); }, /*limitMs=*/20000);
      ASSERT_NE(window, nullptr);
      expectEveryLabelFits(*window,
                           std::string(version) + " after the years played" + in(language));
      window->discard();
    }
}

// The simulator window is larger than an 800 by 600 or 1024 by 768 screen and is drawn smaller
// there as a whole: its labels and its buttons ("Make Emission Decision") still show whole.
TEST_F(TextFit, TheSimulatorWindowOnSmallScreens) {
  const QSize screens[] = {{800, 600}, {1024, 768}};
  for (const auto &language : languages)
    for (const char *version : {"A", "C"}) {
      speak(language);
      testing_support::ResetProgram();
      chooseVersion(version);
      forms::Form *window = nullptr;
      ui.then([&] {
        window = &SimulatorWindow();
        for (const QSize &screen : screens)
          for (double dpi : Dpis) {
            const auto cut = qtui::textsCutOffOnScreen(*window, dpi, screen);
            EXPECT_TRUE(cut.empty())
                << version << in(language) << " on " << screen.width() << "x" << screen.height()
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
