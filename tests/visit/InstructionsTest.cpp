// The instruction pages: paging, the assembled paragraphs, the condition's pictures and
// demonstration program, and Continue.
#include "tests/visit/VisitFixture.h"

#include "visit/Bitmap.h"
#include "platform/os/System.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace visittest {
namespace {

// Fixture for the instruction pages with one fixed version, so each number that the paragraph
// tests expect can be traced back to these settings.
class Instructions : public VisitTest {
protected:
  void SetUp() override {
    VisitTest::SetUp();
    ExperimentSetup &s = ::Setup();
    // These values feed the paragraphs. StartYear 2000 plus MaxTrial 50 gives 2050. A goal of 938
    // with 15 on either side gives 923 and 953. Emissions of 6.88 plus 1.3 give 8.18. An
    // AbsorptionRate of 0.07 shows as 7%.
    s.StartYear = 2000;
    s.MaxTrial = 50;
    s.InitialAmountInTank = 783;
    s.GoalLinePoisition = 938;
    s.LowerBoundFromGoal = 15;
    s.UpperBoundFromGoal = 15;
    s.InitialFossilEmissions = 6.88;
    s.InitialLandUseEmissions = 1.3;
    s.AbsorptionRate = 0.07;
    s.PreIndustryLevel = 590;
    s.BonusAmount = 0.1;
    s.BaseMoney = 5;
    s.TimePeriodForEnvMvt = 5;
    s.YUnits = "GtC";
    // The InstructionPictures fixture builds no folder named A, so under version A the picture
    // boxes keep their own pictures.
    Version() = "A";
  }
  // How a script closes the modal pages. Unload needs no answer; Continue raises a message that
  // withPages answers.
  enum class Ending { Unload, Continue };
  // Shows the pages modally and runs `script`, which closes them by unloading or by Continue
  // (whose message is answered).
  void withPages(std::function<void()> script, Ending ending = Ending::Unload) {
    // The script and the answer are queued before run because run blocks until the modal pages
    // close; the queued steps execute while the form is up.
    ui.then(std::move(script));
    if (ending == Ending::Continue)
      ui.answer("If you have any questions at this point", forms::Answer::OK);
    ui.run([] { FrmInstructions().show(forms::Modality::Modal); });
    // Fails when any queued step was never reached, for example after an ASSERT failure inside the
    // script.
    EXPECT_TRUE(ui.scriptDone());
  }
  // Returns the names of the instruction form's controls whose visible flag is set, in the form's
  // order; callers sort the list before comparing.
  std::vector<std::string> visibleControls() {
    std::vector<std::string> out;
    for (auto &c : FrmInstructions().controls())
      if (c->visible)
        out.push_back(c->name());
    return out;
  }
  // Returns a reference into the control itself, so the caption can still be read after the form
  // has unloaded, as long as the control object lives.
  const std::string &caption(const char *name) { return page(name).caption; }
};

TEST_F(Instructions, PagesShowTheirControlsAndTheButtonsThatLeadOn) {
  struct Case {
    int page;
    std::vector<std::string> visible;
  } cases[] = {
      {1,
       {"lblHeading", "lblPara1", "lblPara2", "lblPara3", "lblPara4", "lblPara5", "lblPara6",
        "lblFooter1", "lblPage", "cmdRight"}},
      {2, {"lblPara7", "lblPara8", "picBox1", "lblFooter2", "lblPage", "cmdLeft", "cmdRight"}},
      {3, {"lblPara9", "lblPara10", "picBox2", "lblFooter2", "lblPage", "cmdLeft", "cmdRight"}},
      {4, {"lblPara11", "lblPara12", "picBox3", "lblFooter2", "lblPage", "cmdLeft", "cmdRight"}},
      {5, {"lblPara13", "lblPara14", "picBox4", "lblFooter2", "lblPage", "cmdLeft", "cmdRight"}},
      {6, {"lblPara15", "picBox5", "lblFooter2", "lblPage", "cmdLeft", "cmdRight"}},
      {7, {"lblHeading2", "lblPara16", "picBox6", "lblFooter2", "lblPage", "cmdLeft", "cmdRight"}},
      {8, {"lblPara17", "lblPara18", "lblFooter2", "lblPage", "cmdLeft", "cmdContinue"}},
  };
  // Page 1 is already showing on opening, so each later case first clicks right once. The visible
  // set is then compared as two sorted lists, so the order within a case doesn't matter, and the
  // page label must read, for example, "3 of 8".
  withPages(
      [&] {
        for (const auto &c : cases) {
          SCOPED_TRACE(c.page);
          if (c.page > 1)
            forms::click(page("cmdRight"));
          auto expected = c.visible;
          auto shown = visibleControls();
          std::sort(expected.begin(), expected.end());
          std::sort(shown.begin(), shown.end());
          EXPECT_EQ(shown, expected);
          EXPECT_EQ(caption("lblPage"), std::to_string(c.page) + " of 8");
        }
        // After the walk ends on page 8, the focus rests on Continue.
        EXPECT_EQ(FrmInstructions().activeControl(), &page("cmdContinue"));
        // Back to page 5: Continue stays and works there as on page 8.
        for (int i = 0; i < 3; ++i)
          forms::click(page("cmdLeft"));
        // Three clicks left from page 8 pass through 7 and 6 and stop at 5.
        EXPECT_EQ(caption("lblPage"), "5 of 8");
        EXPECT_TRUE(page("cmdContinue").visible);
        EXPECT_TRUE(page("lblPara13").visible);
        EXPECT_FALSE(page("lblPara17").visible);
        // Continue's message is answered through Ending::Continue, exactly as it would be from
        // page 8.
        forms::click(page("cmdContinue"));
      },
      Ending::Continue);
  // Continue unloads the form rather than only hiding it.
  EXPECT_FALSE(FrmInstructions().loaded());
  // The first message raised is Continue's. Its text ends with a blank, and it is raised in front
  // of other windows.
  EXPECT_EQ(ui.messages().at(0).caption, "Calderon");
  EXPECT_EQ(ui.messages().at(0).text.back(), ' ');
  EXPECT_TRUE(ui.messages().at(0).inFront)
      << "the demonstration started just before must not hide where to go next";
}

// The captions are read after the form is unloaded, so the assembled paragraphs must remain on the
// controls.
TEST_F(Instructions, ParagraphsCarryTheVersionsNumbers) {
  withPages([] { FrmInstructions().unload(); });
  // 2050 is StartYear 2000 plus MaxTrial 50.
  EXPECT_NE(caption("lblPara8").find("until the year 2050."), std::string::npos);
  // 923 and 953 are the goal of 938 minus and plus the bounds of 15.
  EXPECT_NE(caption("lblPara9").find("within 923 GtC and 953 GtC."), std::string::npos);
  EXPECT_NE(caption("lblPara9").find(" 938 GtC which is the middle"), std::string::npos);
  // 8.18 is fossil emissions of 6.88 plus land-use emissions of 1.3.
  EXPECT_NE(caption("lblPara10").find("emissions are 8.18 GtC/year, out of which 6.88 GtC/year"),
            std::string::npos);
  // 7%/year comes from AbsorptionRate 0.07, and 590 comes from PreIndustryLevel.
  EXPECT_NE(caption("lblPara13").find("calculated as 7%/year"), std::string::npos);
  EXPECT_NE(caption("lblPara13").find("level of 590 GtC in 1970"), std::string::npos);
  // These phrases are expected while BonusAmount is 0.1 and BaseMoney is 5.
  EXPECT_NE(caption("lblPara16").find("a penalty of $100 million per year"), std::string::npos);
  EXPECT_NE(caption("lblPara16").find("base pay of $5 in this task"), std::string::npos);
  // The 5 years come from TimePeriodForEnvMvt.
  EXPECT_NE(caption("lblPara14").find("autonomously for 5 years."), std::string::npos);
  // The whole caption is compared, so the blank after the last sentence is part of what the form
  // must produce.
  EXPECT_EQ(caption("lblPara7"),
            "In this simulator, the level of carbon dioxide in the atmosphere is represented as "
            "an accumulation in a tank. The level of carbon dioxide in year 2000 is 783 GtC "
            "shown circled in red in the figure above. ");
  // The quoted text opens in paragraph 2 and closes in paragraph 18, and paragraph 2 is set in
  // italics.
  EXPECT_EQ(caption("lblPara2").front(), '"');
  EXPECT_EQ(caption("lblPara18").back(), '"');
  EXPECT_TRUE(page("lblPara2").font.italic);
}

// With YUnits empty, only the unit is dropped and the blanks on either side stay, which gives
// double spaces such as "783  shown" and a space before the period in "953 .".
TEST_F(Instructions, AnEmptyUnitLeavesTheBlanksAroundItsPlace) {
  ::Setup().YUnits.clear();
  withPages([] { FrmInstructions().unload(); });
  EXPECT_NE(caption("lblPara7").find("is 783  shown circled"), std::string::npos);
  EXPECT_NE(caption("lblPara9").find("within 923  and 953 . Your goal"), std::string::npos);
  EXPECT_NE(caption("lblPara10").find("are 8.18 /year, out of which"), std::string::npos);
}

// Pictures beside the test program, as the deployment puts them beside ventora.
class InstructionPictures : public Instructions {
protected:
  // Builds three folders of six bitmaps each. Within a folder the width equals the box number; the
  // height tells the folder: 2 for B, 3 for D, 4 for Pilot-2.
  void SetUp() override {
    Instructions::SetUp();
    images = std::filesystem::path(os::programFolder()) / "Images";
    // Removes leftovers from an earlier run so that only these three folders exist.
    std::filesystem::remove_all(images);
    for (const char *letter : {"B", "D", "Pilot-2"}) {
      std::filesystem::create_directories(images / letter);
      for (int i = 1; i <= 6; ++i) {
        forms::Image img;
        img.width = i; // tells the pictures apart
        img.height = letter[0] == 'B' ? 2 : letter[0] == 'D' ? 3 : 4;
        // Three bytes per pixel, each byte set to 7.
        img.rgb.assign(size_t(img.width * img.height * 3), 7);
        ASSERT_TRUE(
            WriteBitmap((images / letter / ("picBox" + std::to_string(i) + ".bmp")).string(), img)
                .ok());
      }
    }
    // Folder D has a damaged third picture.
    std::ofstream(images / "D" / "picBox3.bmp") << "not a picture";
  }
  // Removes the folders so that tests outside this fixture find no pictures.
  void TearDown() override {
    std::filesystem::remove_all(images);
    Instructions::TearDown();
  }
  // The folder beside the program that holds one subfolder per version name.
  std::filesystem::path images;
};

// For each version, the test pages through to Continue, then checks which picture each of the six
// boxes holds and which program Continue started.
TEST_F(InstructionPictures, ConditionSelectsPicturesAndDemonstration) {
  struct Case {
    const char *version;
    int height;          // of the loaded pictures; 0 for the boxes' own pictures
    const char *program; // started by Continue, or nullptr
  } cases[] = {
      {"B", 2, "/quillhold/quillmere"},
      {"D", 3, "/quillhold/quillmerex"},
      {"b", 0, nullptr},
      {"A", 0, "/quillhold/quillmere"}, // no folder A: the boxes keep their pictures
      // A version of the lab's own brings its pictures in a folder of its name, exactly so.
      {"Pilot-2", 4, nullptr},
      {"pilot-2", 0, nullptr},
      {"Pilot-3", 0, nullptr},
      {"../Images/Pilot-2", 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    Version() = c.version;
    // programs collects the paths of the programs started during a run; it is cleared so each case
    // sees only its own.
    programs.clear();
    withPages(
        [this] {
          // Seven clicks right lead from page 1 to page 8, where Continue is pressed.
          for (int i = 1; i < 8; ++i)
            forms::click(page("cmdRight"));
          forms::click(page("cmdContinue"));
        },
        Ending::Continue);
    for (int i = 1; i <= 6; ++i) {
      SCOPED_TRACE(i);
      const forms::Image &picture = page(("picBox" + std::to_string(i)).c_str()).picture;
      // Loaded pictures are 1 to 6 wide, so a width of 721 marks the box's own picture.
      bool own = picture.width == 721;
      // A box keeps its own picture when the version has no usable folder, and also for D's third
      // box, whose file is not a bitmap. For example, under D box 3 keeps its own picture while
      // box 4 becomes 4 wide and 3 high.
      if (c.height == 0 || (c.height == 3 && i == 3)) {
        EXPECT_TRUE(own) << "the box's own picture stays";
      } else {
        EXPECT_EQ(picture.width, i);
        EXPECT_EQ(picture.height, c.height);
      }
    }
    // The expected path is the program folder followed by the case's path.
    if (c.program)
      EXPECT_EQ(programs, std::vector<std::string>{os::programFolder() + c.program});
    else
      EXPECT_TRUE(programs.empty());
  }
}

} // namespace
} // namespace visittest
