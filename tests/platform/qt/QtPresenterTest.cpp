// Tests of the Qt presenter: what forms look like offscreen, and a person's input, timers, modal
// forms and message boxes going through the model.
#include "platform/forms/Input.h"
#include "platform/qt/FormWindow.h"
#include "platform/qt/QtUi.h"
#include "platform/qt/Render.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using forms::Colour;
using forms::Control;
using forms::Kind;

namespace {

// formBack is TestForm's back colour, so pixels outside every control compare with it.
constexpr Colour orange = forms::rgb(255, 165, 0);
constexpr Colour formBack = forms::rgb(200, 210, 220);

// A form whose controls are made by a function given by each test.
class TestForm : public forms::Form {
public:
  // With no border, the client area is the whole form: 6000 by 3000 twips is 400 by 200 pixels at
  // 15 twips a pixel.
  explicit TestForm(std::function<void(TestForm &)> design = {}) : Form("Test"), design_(design) {
    borderStyle = forms::BorderStyle::None;
    width = 6000;
    height = 3000;
    backColor = formBack;
  }
  void Design() override {
    // With no design function, the form has no controls.
    if (design_)
      design_(*this);
  }
  void Activate() override { ++activations; }
  // refuseClose is read at each QueryUnload, so a test can change it between closes.
  void QueryUnload(bool &cancel, forms::UnloadMode) override { cancel = refuseClose; }
  void Unload() override { ++unloads; }

  int activations = 0;
  int unloads = 0;
  bool refuseClose = false;

private:
  std::function<void(TestForm &)> design_;
};

// Places a new control at a position and size given in twips, relative to its container.
Control *place(forms::Form &f, Kind kind, const std::string &name, double left, double top,
               double width, double height) {
  Control *c = f.add(kind, name);
  c->left = left;
  c->top = top;
  c->width = width;
  c->height = height;
  return c;
}

// Spins a local event loop for ms milliseconds, so Qt timers, posted events and repaints get
// handled. PreciseTimer keeps the quit close to the time asked.
void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

QColor pixel(const QImage &image, int x, int y) {
  return image.pixelColor(x, y);
}
QColor colour(Colour c) {
  return QColor(c.r, c.g, c.b);
}

// Pixels are compared as "(r,g,b)" text, so a failure prints readable values and alpha is left
// out.
std::string name(const QColor &c) {
  return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," +
         std::to_string(c.blue()) + ")";
}

// The form used for the pictures: one control of each drawn kind at a known place. Positions are
// multiples of 15 twips, so that each lands on a whole pixel.
void drawnControls(TestForm &f) {
  // The twips divide by 15 into pixels: 300 is 20, 1500 is 100, and 450 is 30.
  Control *label = place(f, Kind::Label, "Label", 300, 300, 1500, 450); // px 20,20 100x30
  label->backColor = forms::colours::red;
  label->caption = "Label";
  Control *line = f.add(Kind::Line, "Line"); // row 80, x 20..200
  line->x1 = 300, line->y1 = 1200, line->x2 = 3000, line->y2 = 1200;
  line->borderColor = forms::colours::green;
  Control *shape = place(f, Kind::Shape, "Shape", 300, 1500, 1500, 600); // px 20,100 100x40
  shape->filled = true;
  shape->fillColor = orange;
  shape->borderColor = forms::colours::black;
  Control *box = place(f, Kind::PictureBox, "Picture", 2400, 300, 1500, 1500); // px 160,20
  box->backColor = forms::colours::white;
  // The corners are relative to the box: 150 twips is 10 px and 750 is 50 px. So the filled area
  // spans px 170..210 across, and 30..50 down from 450 twips. The last blue column tested is 209,
  // and 211 is white.
  box->fillBox(150, 150, 750, 450, forms::colours::blue);                 // px 170,30 .. 210,50
  Control *text = place(f, Kind::TextBox, "Text", 2400, 1800, 1500, 300); // px 160,120 100x20
  text->backColor = forms::colours::yellow;
  // A disabled box still shows its yellow back colour, as a case below checks.
  text->enabled = false;
  text->setText("abc");
  Control *hiddenLabel = place(f, Kind::Label, "Hidden", 4200, 300, 600, 300); // px 280,20
  hiddenLabel->backColor = forms::colours::blue;
  hiddenLabel->visible = false;
  Control *frame = place(f, Kind::Frame, "Frame", 4200, 900, 1200, 1200); // px 280,60 80x80
  frame->caption = "Frame";
  // A contained control's twips are relative to its frame: 4200+300 is 4500, which is px 300, and
  // 900+450 is 1350, which is px 90.
  Control *inFrame = place(f, Kind::Label, "InFrame", 300, 450, 600, 300); // px 300,90 40x20
  inFrame->container = frame;
  inFrame->backColor = forms::colours::green;
}

class QtPresenter : public testing::Test {
protected:
  qtui::QtUi ui;
};

// ---- pictures -------------------------------------------------------------------------------

TEST(Render, ClientSizeIsTheOuterSizeLessTheFrame) {
  // Without a border, the client area is 400 by 200. The two framed styles lose 16 px across and
  // 38 px down.
  struct Case {
    forms::BorderStyle border;
    QSize size;
  } cases[] = {
      {forms::BorderStyle::None, {400, 200}},
      {forms::BorderStyle::Sizable, {384, 162}},
      {forms::BorderStyle::FixedDialog, {384, 162}},
  };
  for (const auto &c : cases) {
    TestForm f;
    f.borderStyle = c.border;
    f.load();
    // renderForm draws the client area into an image without showing a window.
    EXPECT_EQ(qtui::renderForm(f).size(), c.size) << int(c.border);
  }
}

TEST(Render, EachDrawnControlLandsWhereItsTwipsSay) {
  TestForm f(drawnControls);
  f.load();
  const QImage image = qtui::renderForm(f);
  // The picture is also written to a file, and the write must succeed.
  ASSERT_TRUE(qtui::saveFormPng(f, "/tmp/qt_presenter_form.png"));
  struct Case {
    const char *what;
    int x, y;
    Colour expected;
  } cases[] = {
      {"label back, right of its text", 110, 45, forms::colours::red},
      {"line", 100, 80, forms::colours::green},
      {"line, its first pixel", 20, 80, forms::colours::green},
      {"above the 1-pixel line", 100, 79, formBack},
      {"below the 1-pixel line", 100, 81, formBack},
      {"shape fill", 70, 120, orange},
      {"shape border", 20, 120, forms::colours::black},
      {"left of the shape", 19, 120, formBack},
      {"picture box back", 165, 25, forms::colours::white},
      {"box drawn in the picture", 190, 40, forms::colours::blue},
      {"last pixel of the drawn box", 209, 49, forms::colours::blue},
      {"past the drawn box", 211, 40, forms::colours::white},
      {"disabled yellow text box", 250, 130, forms::colours::yellow},
      {"hidden label", 300, 30, formBack},
      {"label inside a frame", 330, 100, forms::colours::green},
      {"outside every control", 5, 5, formBack},
      {"bottom right corner", 399, 199, formBack},
  };
  for (const auto &c : cases)
    EXPECT_EQ(name(pixel(image, c.x, c.y)), name(colour(c.expected))) << c.what;

  // The test counts dark pixels in the label's left part, not exact glyphs, so any font passes as
  // long as the caption is drawn.
  int dark = 0; // the caption of the label in black
  for (int y = 20; y < 50; ++y)
    for (int x = 20; x < 70; ++x)
      dark += pixel(image, x, y).lightness() < 80;
  EXPECT_GT(dark, 10) << "the label's caption is drawn";
}

TEST(Render, WideLinesCoverTheRowsAroundTheirPosition) {
  struct Case {
    int width;
    std::vector<int> rows;
  } cases[] = {{1, {80}}, {2, {79, 80}}, {3, {79, 80, 81}}};
  for (const auto &c : cases) {
    TestForm f([&](TestForm &form) {
      Control *line = form.add(Kind::Line, "Line");
      line->x1 = 300, line->y1 = 1200, line->x2 = 3000, line->y2 = 1200;
      line->borderWidth = c.width;
      line->borderColor = forms::colours::yellow;
    });
    f.load();
    const QImage image = qtui::renderForm(f);
    // Rows 76 to 84 are checked both ways, so a line drawn too thick fails as well as one drawn
    // too thin.
    for (int y = 76; y <= 84; ++y) {
      const bool expected = std::find(c.rows.begin(), c.rows.end(), y) != c.rows.end();
      EXPECT_EQ(pixel(image, 100, y) == colour(forms::colours::yellow), expected)
          << "width " << c.width << " row " << y;
    }
  }
}

// A graph's line whose values lie beyond its axis runs out of the panel's edge: not one pixel
// outside the panel changes, whichever way the line leaves it.
TEST(Render, ALineKeptInABoxDrawsNothingOutsideIt) {
  struct Case {
    const char *what;
    double x2, y2; // the far end, twips; the near end is inside the panel
  } cases[] = {
      {"above the top", 2400, -3000},
      {"below the bottom", 2400, 6000},
      {"past the right", 9000, 1200},
      {"inside", 1800, 900},
  };
  // 600, 600, 1500 and 900 twips divided by 15 give 40, 40, 100 and 60 px.
  const QRect panelPx(40, 40, 100, 60); // 600, 600, 1500 by 900 twips
  for (const auto &c : cases) {
    Control *line = nullptr;
    TestForm f([&](TestForm &form) {
      Control *panel = place(form, Kind::Label, "Panel", 600, 600, 1500, 900);
      panel->backColor = forms::colours::black;
      // This label lies just above the panel, at px 40,10. A line leaving through the top and left
      // unclipped would change its pixels.
      Control *above = place(form, Kind::Label, "Years", 600, 150, 1500, 300);
      above->caption = "2000 2010";
      line = form.add(Kind::Line, "Segment");
      // The near end, 900,1200 twips, is px 60,80, inside the panel's px 40..140 by 40..100.
      line->x1 = 900, line->y1 = 1200, line->x2 = c.x2, line->y2 = c.y2;
      line->borderWidth = 2;
      line->borderColor = forms::colours::yellow;
      line->clipTo = panel;
      // The line starts hidden, so two pictures differ only by the line. Each changed pixel is
      // then counted as inside or outside the panel.
      line->visible = false;
    });
    f.load();
    const QImage without = qtui::renderForm(f);
    line->visible = true;
    const QImage with = qtui::renderForm(f);
    int outside = 0, inside = 0;
    for (int y = 0; y < with.height(); ++y)
      for (int x = 0; x < with.width(); ++x)
        if (with.pixel(x, y) != without.pixel(x, y))
          ++(panelPx.contains(x, y) ? inside : outside);
    EXPECT_EQ(outside, 0) << c.what;
    EXPECT_GT(inside, 0) << c.what << ": the part inside the panel is drawn";
  }
}

// Each case builds a new form, so one case's change does not carry into the next.
TEST(Render, ChangesToTheModelShowInTheNextPicture) {
  struct Case {
    const char *what;
    std::function<void(TestForm &)> change;
    Colour atCentre;
  } cases[] = {
      {"nothing changed", [](TestForm &) {}, forms::colours::red},
      {"the back one brought to the front", [](TestForm &f) { f.find("Back")->bringToFront(); },
       forms::colours::blue},
      {"the front one hidden", [](TestForm &f) { f.find("Front")->visible = false; },
       forms::colours::blue},
      {"the frame holding the front one hidden",
       [](TestForm &f) { f.find("Frame")->visible = false; }, forms::colours::blue},
      {"the front one recoloured",
       [](TestForm &f) { f.find("Front")->fillColor = forms::colours::green; },
       forms::colours::green},
      {"the front one moved away", [](TestForm &f) { f.find("Front")->left = 2000; },
       forms::colours::blue},
  };
  for (const auto &c : cases) {
    TestForm f([](TestForm &form) {
      Control *back = place(form, Kind::Shape, "Back", 300, 300, 1500, 1500);
      back->filled = true;
      back->fillColor = forms::colours::blue;
      Control *frame = place(form, Kind::Frame, "Frame", 150, 150, 2000, 2000);
      frame->backColor = forms::colours::blue;
      // The frame is brought forward last, so it and Front lie above Back. Because the frame's own
      // back is blue, the "blue" cases may show the frame or Back, not Front.
      back->bringToFront();
      frame->bringToFront(); // the frame and what it holds cover Back
      Control *front = place(form, Kind::Shape, "Front", 150, 150, 1500, 1500);
      front->container = frame;
      front->filled = true;
      front->fillColor = forms::colours::red;
    });
    f.load();
    // The change comes after load with no sync step: the next renderForm reads the model as it is.
    c.change(f);
    // The centre of Back (px 20..120): Front covers it at px 20..120 as well, inside the frame.
    EXPECT_EQ(name(pixel(qtui::renderForm(f), 70, 70)), name(colour(c.atCentre))) << c.what;
  }
}

// ---- input through the model --------------------------------------------------------------

struct Typing {
  // The codes are recorded before the filter runs, so a discarded key still shows here.
  std::vector<int> seen; // codes the KeyPress handler received
  int changes = 0;
  int defaultClicks = 0;
};

class TypingForm : public TestForm {
public:
  // The filter is copied into the handlers. t is held by reference and must outlive the form.
  explicit TypingForm(Typing &t, std::function<void(int &)> filter = {})
      : TestForm([&t, filter](TestForm &f) {
          Control *box = place(f, Kind::TextBox, "Box", 300, 300, 3000, 300);
          box->onKeyPress = [&t, filter](int &code) {
            t.seen.push_back(code);
            if (filter)
              filter(code);
          };
          box->onChange = [&t] { ++t.changes; };
          Control *ok = place(f, Kind::CommandButton, "OK", 300, 900, 1200, 400);
          ok->caption = "OK";
          ok->onClick = [&t] { ++t.defaultClicks; };
          // With OK as default button, Enter in the box clicks it, as the last case checks.
          f.defaultButton = ok;
        }) {}
};

QLineEdit *lineEdit(qtui::QtUi &ui, forms::Form &f, const char *control) {
  qtui::FormWindow *w = ui.window(f);
  // Null when the form has no window, or when the control's widget is not a QLineEdit.
  return w ? qobject_cast<QLineEdit *>(w->widgetOf(f.find(control))) : nullptr;
}

TEST_F(QtPresenter, KeysInATextBoxGoThroughTheKeyPressHandler) {
  struct Case {
    const char *what;
    std::function<void(int &)> filter;
    std::function<void(QLineEdit *)> keys;
    std::string text;
    std::vector<int> seen;
    int defaultClicks = 0;
  } cases[] = {
      {"plain typing", {}, [](QLineEdit *e) { QTest::keyClicks(e, "ab"); }, "ab", {'a', 'b'}},
      {"a discarded key",
       [](int &code) {
         // Digits are set to 0 and so discarded: "a1b" gives "ab", while all three codes reach the
         // handler.
         if (code >= '0' && code <= '9')
           code = 0;
       },
       [](QLineEdit *e) { QTest::keyClicks(e, "a1b"); },
       "ab",
       {'a', '1', 'b'}},
      {"a changed key",
       [](int &code) { code = std::toupper(code); },
       [](QLineEdit *e) { QTest::keyClicks(e, "ab"); },
       "AB",
       {'a', 'b'}},
      {"Ctrl+X arrives as 24 and cuts nothing",
       {},
       [](QLineEdit *e) {
         QTest::keyClicks(e, "ab");
         e->selectAll();
         // Ctrl+X reaches the handler as control code 24. With the selection in place the text
         // stays "ab", so no cut happens.
         QTest::keyClick(e, Qt::Key_X, Qt::ControlModifier);
       },
       "ab",
       {'a', 'b', 24}},
      {"Backspace and Escape",
       {},
       [](QLineEdit *e) {
         QTest::keyClicks(e, "ab");
         QTest::keyClick(e, Qt::Key_Backspace);
         // Backspace (8) removes the b. Escape (27) reaches the handler and leaves the text alone.
         QTest::keyClick(e, Qt::Key_Escape);
       },
       "a",
       {'a', 'b', 8, 27}},
      {"typing where the caret was moved",
       {},
       [](QLineEdit *e) {
         QTest::keyClicks(e, "ac");
         // Left sends no code to the handler but moves the caret, so the "b" is inserted between
         // "a" and "c".
         QTest::keyClick(e, Qt::Key_Left);
         QTest::keyClicks(e, "b");
       },
       "abc",
       {'a', 'c', 'b'}},
      {"Delete is left to the box and reaches the model",
       {},
       [](QLineEdit *e) {
         QTest::keyClicks(e, "abc");
         QTest::keyClick(e, Qt::Key_Home);
         // Delete reaches no handler, yet the model's text loses the "a".
         QTest::keyClick(e, Qt::Key_Delete);
       },
       "bc",
       {'a', 'b', 'c'}},
      {"the keypad's decimal key types a full stop whatever its layout prints on it",
       {},
       [](QLineEdit *e) {
         QTest::keyClick(e, Qt::Key_6);
         // Both keypad keys give '.', and only the main comma key types ','.
         QTest::keyClick(e, Qt::Key_Comma, Qt::KeypadModifier);
         QTest::keyClick(e, Qt::Key_Period, Qt::KeypadModifier);
         QTest::keyClick(e, Qt::Key_Comma);
       },
       "6..,",
       {'6', '.', '.', ','}},
      {"a paste goes through the KeyPress handler as typing does",
       [](int &code) {
         // Each pasted character goes through the filter. Only the 7 of "7abc" is a digit.
         if (code < '0' || code > '9')
           code = 0;
       },
       [](QLineEdit *e) {
         QApplication::clipboard()->setText(QStringLiteral("7abc"));
         QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
       },
       "7",
       {'7', 'a', 'b', 'c'}},
      {"a paste replaces the selection and presses no Enter",
       {},
       [](QLineEdit *e) {
         QTest::keyClicks(e, "abc");
         // Selects "b", so the paste replaces it. The newline reaches neither the handler nor the
         // default button, and "x\ny" adds just "xy".
         e->setSelection(1, 1);
         QApplication::clipboard()->setText(QStringLiteral("x\ny"));
         QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
       },
       "axyc",
       {'a', 'b', 'c', 'x', 'y'}},
      {"Enter presses the default button",
       {},
       [](QLineEdit *e) {
         QTest::keyClicks(e, "a");
         // Return clicks the default button and gives no code to the handler.
         QTest::keyClick(e, Qt::Key_Return);
       },
       "a",
       {'a'},
       1},
  };
  for (const auto &c : cases) {
    Typing t;
    TypingForm f(t, c.filter);
    f.show();
    QLineEdit *e = lineEdit(ui, f, "Box");
    ASSERT_NE(e, nullptr);
    e->setFocus();
    c.keys(e);
    Control *box = f.find("Box");
    EXPECT_EQ(box->text(), c.text) << c.what;
    EXPECT_EQ(e->text().toStdString(), c.text) << c.what << ": the box shows the model's text";
    EXPECT_EQ(t.seen, c.seen) << c.what;
    EXPECT_EQ(t.defaultClicks, c.defaultClicks) << c.what;
    // With no selection, selStart is the caret position and selLength is 0.
    EXPECT_EQ(box->selStart, e->hasSelectedText() ? e->selectionStart() : e->cursorPosition())
        << c.what;
    EXPECT_EQ(box->selLength, e->selectedText().size()) << c.what;
    // Each case that leaves text raised Change at least once. Cases with empty text expect none.
    EXPECT_EQ(t.changes > 0, !c.text.empty()) << c.what;
    // Unloading each case's form means the next case starts with a new window.
    f.unload();
  }
}

TEST_F(QtPresenter, TextSetByCodeShowsWithItsCaret) {
  Typing t;
  TypingForm f(t);
  f.show();
  Control *box = f.find("Box");
  box->setText("hello");
  box->selStart = 1;
  // Selects from index 1 three characters of "hello", which is "ell".
  box->selLength = 3;
  // doEvents lets the window take up the model's text and selection before they are read back.
  ui.doEvents();
  QLineEdit *e = lineEdit(ui, f, "Box");
  EXPECT_EQ(e->text(), "hello");
  EXPECT_EQ(e->selectedText(), "ell");
  // The one Change is from setText. Pushing the text into the widget must not report it back as
  // typing.
  EXPECT_EQ(t.changes, 1) << "showing the text raises no second Change";
  f.unload();
}

TEST_F(QtPresenter, ClicksAndChoicesReachTheModel) {
  int clicks = 0, comboClicks = 0;
  TestForm f([&](TestForm &form) {
    Control *button = place(form, Kind::CommandButton, "Go", 300, 300, 1200, 400);
    button->caption = "Go";
    button->onClick = [&] { ++clicks; };
    Control *a = place(form, Kind::OptionButton, "A", 300, 900, 1200, 300);
    a->caption = "A";
    a->setValue(true);
    Control *b = place(form, Kind::OptionButton, "B", 300, 1300, 1200, 300);
    b->caption = "B";
    Control *combo = place(form, Kind::ComboBox, "Combo", 2000, 300, 1500, 315);
    combo->addItem("One");
    combo->addItem("Two");
    combo->setListIndex(0);
    combo->onClick = [&] { ++comboClicks; };
  });
  f.show();
  qtui::FormWindow *w = ui.window(f);
  ASSERT_NE(w, nullptr);

  QTest::mouseClick(w->widgetOf(f.find("Go")), Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(f.activeControl(), f.find("Go")) << "a click moves the focus through the model";

  auto *b = qobject_cast<QRadioButton *>(w->widgetOf(f.find("B")));
  auto *a = qobject_cast<QRadioButton *>(w->widgetOf(f.find("A")));
  // The click lands near the left edge, where the button's round indicator is drawn, and at mid
  // height.
  const QPoint indicator(6, b->height() / 2);
  QTest::mouseClick(b, Qt::LeftButton, {}, indicator);
  EXPECT_TRUE(f.find("B")->value());
  EXPECT_FALSE(f.find("A")->value());
  EXPECT_TRUE(b->isChecked());
  // The widgets are grouped by the model, not by Qt, so A's widget is cleared through the model.
  EXPECT_FALSE(a->isChecked()) << "the model clears the other option button";
  QTest::mouseClick(b, Qt::LeftButton, {}, indicator);
  EXPECT_TRUE(b->isChecked()) << "clicking a selected option button keeps it selected";

  auto *combo = qobject_cast<QComboBox *>(w->widgetOf(f.find("Combo")));
  ASSERT_NE(combo, nullptr);
  const int before = comboClicks;
  combo->setFocus();
  // Down in the combo box picks the next item. The model's list index and text follow, with one
  // Click.
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(f.find("Combo")->listIndex(), 1);
  EXPECT_EQ(f.find("Combo")->text(), "Two");
  EXPECT_EQ(comboClicks, before + 1);

  f.find("Go")->enabled = false;
  f.find("Go")->caption = "Stop";
  ui.wait(20); // the windows follow their forms within a screen frame
  auto *go = qobject_cast<QPushButton *>(w->widgetOf(f.find("Go")));
  EXPECT_FALSE(go->isEnabled());
  EXPECT_EQ(go->text(), "Stop");
  f.unload();
}

// The label and line are drawn onto the window, so clicks and tips go to the window at pixel
// points. The label covers px 20..120 by 20..40.
TEST_F(QtPresenter, DrawnControlsTakeClicksAndShowToolTips) {
  int labelClicks = 0;
  TestForm f([&](TestForm &form) {
    Control *label = place(form, Kind::Label, "Label", 300, 300, 1500, 300); // px 20,20 100x20
    label->toolTip = "Parts per million";
    label->onClick = [&] { ++labelClicks; };
    Control *line = form.add(Kind::Line, "Line"); // across the label: takes no clicks
    // 450 twips is row 30, so the line runs across the label at the click point 70,30 and still
    // the label gets the click.
    line->x1 = 300, line->y1 = 450, line->x2 = 1800, line->y2 = 450;
    line->toolTip = "not shown";
  });
  f.show();
  qtui::FormWindow *w = ui.window(f);
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(70, 30));
  EXPECT_EQ(labelClicks, 1);
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(70, 60));
  EXPECT_EQ(labelClicks, 1) << "a click beside the label";

  // Without a tip first: a shown tip takes a while to go away.
  struct Case {
    QPoint at;
    QString tip;
  } cases[] = {{{70, 60}, ""}, {{70, 25}, "Parts per million"}};
  for (const auto &c : cases) {
    // Tooltips are asked for with a help event sent straight to the window, with no mouse
    // movement.
    QHelpEvent help(QEvent::ToolTip, c.at, w->mapToGlobal(c.at));
    QApplication::sendEvent(w, &help);
    EXPECT_EQ((QToolTip::isVisible() ? QToolTip::text() : QString()).toStdString(),
              c.tip.toStdString());
  }
  QToolTip::hideText();
  f.unload();
}

TEST_F(QtPresenter, AFocusMoveRefusedByValidateKeepsTheFocus) {
  bool refuse = true;
  TestForm f([&](TestForm &form) {
    Control *first = place(form, Kind::TextBox, "First", 300, 300, 1500, 300);
    first->onValidate = [&](bool &cancel) { cancel = refuse; };
    place(form, Kind::TextBox, "Second", 300, 900, 1500, 300);
  });
  f.show();
  f.setFocus(f.find("First"));
  // The run lets the window take the model's focus before the check.
  runFor(20);
  qtui::FormWindow *w = ui.window(f);
  QWidget *first = w->widgetOf(f.find("First"));
  QWidget *second = w->widgetOf(f.find("Second"));
  ASSERT_TRUE(first->hasFocus());

  // The focus move starts in Qt. The model asks First's Validate, and a refusal moves the widget's
  // focus back.
  second->setFocus(Qt::MouseFocusReason);
  runFor(20);
  EXPECT_EQ(f.activeControl(), f.find("First"));
  EXPECT_TRUE(first->hasFocus()) << "the focus is given back";

  refuse = false;
  second->setFocus(Qt::MouseFocusReason);
  runFor(20);
  EXPECT_EQ(f.activeControl(), f.find("Second"));
  EXPECT_TRUE(second->hasFocus());
  f.unload();
}

TEST_F(QtPresenter, TheCloseButtonAsksTheForm) {
  TestForm f;
  f.show();
  f.refuseClose = true;
  // Closing the window goes through the form's QueryUnload.
  ui.window(f)->close();
  runFor(10);
  EXPECT_TRUE(f.loaded());
  ASSERT_NE(ui.window(f), nullptr);
  EXPECT_TRUE(ui.window(f)->isVisible());

  f.refuseClose = false;
  ui.window(f)->close();
  runFor(10);
  EXPECT_FALSE(f.loaded());
  EXPECT_EQ(f.unloads, 1);
  // An accepted close unloads the form once, and the window is gone from ui.
  EXPECT_EQ(ui.window(f), nullptr);
}

// The model gives the focus to a box it disables and enables again within one handler (the end
// of a year does this with the fossil-fuel box): the widget takes the focus once it can.
TEST_F(QtPresenter, TheFocusFollowsTheModelOnceTheWidgetCanTakeIt) {
  struct Case {
    const char *what;
    std::function<void(Control &box, Control &other)> handler;
  } cases[] = {
      {"disabled then enabled, then focused",
       [](Control &box, Control &) {
         box.enabled = false;
         box.enabled = true;
         box.form().setFocus(&box);
       }},
      {"focused while still hidden, then shown",
       [](Control &box, Control &) {
         box.form().setFocus(&box);
         box.visible = true;
       }},
      {"already the model's focus when Qt moved it off the disabled widget",
       [](Control &box, Control &) { box.enabled = true; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TestForm f([&](TestForm &form) {
      place(form, Kind::TextBox, "Box", 300, 300, 1500, 300);
      place(form, Kind::TextBox, "Other", 300, 900, 1500, 300);
    });
    f.show();
    Control &box = *f.find("Box"), &other = *f.find("Other");
    f.setFocus(&box);
    runFor(20);
    // What a year does before it ends: the boxes are disabled while the year runs.
    box.enabled = false;
    // For the hidden case the box is made enabled but hidden, and the model's focus is moved to
    // Other first, so the handler's setFocus comes before the box can show.
    if (std::string(c.what).find("hidden") != std::string::npos) {
      box.enabled = true;
      box.visible = false;
      f.setFocus(&other);
    }
    // syncAll pushes the model's state to the windows, so Qt sees the box's widget disabled and
    // moves the focus off it before the handler runs.
    ui.syncAll();
    runFor(20);
    // The handler runs from the event loop, as a timer handler would, and its changes are pushed
    // at once.
    QTimer::singleShot(0, [&] {
      c.handler(box, other);
      ui.syncAll();
    });
    runFor(30);
    EXPECT_EQ(f.activeControl(), &box);
    EXPECT_TRUE(ui.window(f)->widgetOf(&box)->hasFocus());
    f.unload();
  }
}

// Tab out of an editable combo box whose text is one of its entries: the box reports its choice
// while Qt moves the focus on, before the model hears where the focus goes. The focus must
// still reach the next box.
TEST_F(QtPresenter, TabLeavesAComboBoxWhoseTextIsOneOfItsEntries) {
  TestForm f([](TestForm &form) {
    for (const char *name : {"First", "Second"}) {
      Control *combo =
          place(form, Kind::ComboBox, name, 300, name[0] == 'F' ? 300 : 900, 2500, 300);
      combo->items = {"Physics", "Masters"};
    }
  });
  f.show();
  f.setFocus(f.find("First"));
  runFor(20);
  qtui::FormWindow *w = ui.window(f);
  QWidget *first = w->widgetOf(f.find("First"));
  QWidget *second = w->widgetOf(f.find("Second"));
  ASSERT_TRUE(first->hasFocus());
  // Keys go to whichever widget holds the focus, which for an editable combo box can be its inner
  // editor.
  QTest::keyClicks(QApplication::focusWidget(), "Physics");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  runFor(30);
  EXPECT_EQ(f.find("First")->text(), "Physics");
  EXPECT_EQ(f.activeControl(), f.find("Second"));
  EXPECT_TRUE(second->hasFocus());
  f.unload();
}

// A form larger than the screen is drawn smaller as a whole and stays on the screen.
TEST_F(QtPresenter, AFormLargerThanTheScreenFitsOnIt) {
  // The available area leaves out the parts of the screen the desktop keeps for itself.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  TestForm f([](TestForm &form) {
    form.borderStyle = forms::BorderStyle::FixedSingle;
    form.startUpPosition = forms::StartUpPosition::CenterScreen;
    form.width = 30000; // 2000 px at 96 dpi: larger than any test screen
    form.height = 24000;
    // This control sits in the form's bottom-right corner, so it is off the window unless the
    // whole form is scaled down.
    place(form, Kind::TextBox, "Corner", 28000, 21000, 1500, 300);
  });
  f.show();
  runFor(20);
  qtui::FormWindow *w = ui.window(f);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(area.contains(w->geometry()))
      << "window at " << w->x() << "," << w->y() << " " << w->width() << "x" << w->height();
  QWidget *corner = w->widgetOf(f.find("Corner"));
  EXPECT_TRUE(w->rect().contains(corner->geometry())) << "the bottom-right control is inside";
  // 1/15 is the natural scale at 15 twips a pixel. A smaller value means the form was drawn
  // smaller.
  EXPECT_LT(w->pixelsPerTwip(), 1.0 / 15.0);
  f.unload();
}

// ---- time -----------------------------------------------------------------------------------

TEST_F(QtPresenter, TimersFireWhileEnabledOnAShownForm) {
  struct Case {
    const char *what;
    std::function<void(TestForm &)> after; // done once the form is shown
    // In 100 ms, a 10 ms timer ticks about 10 times. Bounds of 4 to 12 allow for Qt timer jitter.
    int least, most;
  } cases[] = {
      {"enabled, 10 ms", [](TestForm &) {}, 4, 12},
      {"disabled", [](TestForm &f) { f.find("Tick")->setTimerEnabled(false); }, 0, 0},
      {"interval 0", [](TestForm &f) { f.find("Tick")->setInterval(0); }, 0, 0},
      {"form unloaded", [](TestForm &f) { f.unload(); }, 0, 0},
      {"form hidden", [](TestForm &f) { f.hide(); }, 4, 12},
  };
  for (const auto &c : cases) {
    int ticks = 0;
    TestForm f([&](TestForm &form) {
      Control *timer = form.add(Kind::Timer, "Tick");
      timer->setInterval(10);
      timer->onTimer = [&] { ++ticks; };
    });
    f.show();
    // The case's change runs after show, so the timer has already been started once.
    c.after(f);
    runFor(100);
    EXPECT_GE(ticks, c.least) << c.what;
    EXPECT_LE(ticks, c.most) << c.what;
    f.unload();
  }
}

// Another timer due right after a tick makes the window wait with the redraw until that timer
// has fired, so that it is not late; a run of such timers must not keep the change from the
// screen for longer than a frame or so.
TEST_F(QtPresenter, ATimerTickRedrawsWhatItChanged) {
  struct Follower {
    const char *what;
    int interval; // ms; 0: no other timer
    bool keepsTicking;
  } followers[] = {
      {"no other timer", 0, false},
      {"another timer due 1 ms after the tick, once", 1, false},
      {"another timer ticking every millisecond", 1, true},
  };
  for (const Follower &follower : followers) {
    SCOPED_TRACE(follower.what);
    TestForm f([&follower](TestForm &form) {
      Control *label = place(form, Kind::Label, "Lamp", 300, 300, 600, 600); // px 20,20 40x40
      label->backColor = forms::colours::red;
      Control *line = form.add(Kind::Line, "Line"); // row 100, x 20..100
      line->x1 = 300, line->y1 = 1500, line->x2 = 1500, line->y2 = 1500;
      Control *next = form.add(Kind::Timer, "Next");
      // An interval of at least 1 keeps the follower valid even when it is never enabled.
      next->setInterval(std::max(follower.interval, 1));
      next->setTimerEnabled(false);
      next->onTimer = [&form, &follower] {
        if (!follower.keepsTicking)
          form.find("Next")->setTimerEnabled(false);
      };
      Control *timer = form.add(Kind::Timer, "Tick");
      timer->setInterval(10);
      timer->onTimer = [&form, &follower] {
        Control *lamp = form.find("Lamp");
        lamp->backColor = forms::colours::green;
        // 1500 twips is px 100, so the label now covers px 100..140, and 120,40 lies inside it.
        lamp->left = 1500; // px 100
        Control *line = form.find("Line");
        // 2250 twips is row 150. The old row was 100, from 1500 twips.
        line->y1 = line->y2 = 2250; // row 150
        // Tick runs once, so the picture after 60 ms holds just one change.
        form.find("Tick")->setTimerEnabled(false);
        if (follower.interval > 0)
          form.find("Next")->setTimerEnabled(true);
      };
    });
    f.show();
    qtui::FormWindow *w = ui.window(f);
    runFor(60);
    // What the window's backing store holds, not a fresh rendering: the old and the new places
    // must both have been marked for repaint.
    const QImage shown = w->screen()->grabWindow(w->winId()).toImage();
    ASSERT_FALSE(shown.isNull());
    struct Case {
      const char *what;
      QPoint at;
      Colour expected;
    } cases[] = {
        {"label at its new place", {120, 40}, forms::colours::green},
        {"where the label was", {40, 40}, formBack},
        {"line at its new row", {60, 150}, forms::colours::black},
        {"the line's old row", {60, 100}, formBack},
    };
    for (const auto &c : cases)
      EXPECT_EQ(name(shown.pixelColor(c.at)), name(colour(c.expected))) << c.what;
    f.unload();
  }
}

TEST_F(QtPresenter, AModalShowReturnsWhenATimerHidesTheForm) {
  TestForm main;
  main.show();
  EXPECT_EQ(main.activations, 1);

  int ticks = 0;
  TestForm dialog([&](TestForm &form) {
    Control *timer = form.add(Kind::Timer, "Tick");
    timer->setInterval(10);
    timer->onTimer = [&] {
      if (++ticks == 3)
        form.hide();
    };
  });
  QElapsedTimer clock;
  clock.start();
  // Returns only after the dialog's own timer hides it at the third tick, about 30 ms in. Under
  // 2000 ms shows it was not stuck.
  dialog.show(forms::Modality::Modal);
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(dialog.visible());
  EXPECT_TRUE(dialog.loaded());
  // Hiding the modal form activates the form below again, which is its second Activate.
  EXPECT_EQ(main.activations, 2) << "the form below is active again";
  EXPECT_EQ(ui.activeForm(), &main);
  dialog.unload();
  main.unload();
}

TEST_F(QtPresenter, AModalFormBlocksTheOthers) {
  TestForm main;
  main.show();
  TestForm dialog([](TestForm &form) {
    Control *timer = form.add(Kind::Timer, "Tick");
    timer->setInterval(30);
    timer->onTimer = [&form] { form.unload(); };
  });
  bool blocked = false;
  // The check runs from the event loop at 10 ms, while the modal show is still waiting and before
  // the dialog's 30 ms timer unloads it.
  QTimer::singleShot(10, [&] {
    blocked = ui.window(dialog) && ui.window(dialog)->windowModality() == Qt::ApplicationModal &&
              QApplication::activeModalWidget() == ui.window(dialog);
  });
  dialog.show(forms::Modality::Modal);
  EXPECT_TRUE(blocked);
  // Unloading the dialog also ends its modal show.
  EXPECT_FALSE(dialog.loaded());
  main.unload();
}

TEST_F(QtPresenter, MessageBoxesAnswerAndLetTimersRun) {
  struct Case {
    forms::Buttons buttons;
    QMessageBox::StandardButton press;
    forms::Answer answer;
  } cases[] = {
      {forms::Buttons::OK, QMessageBox::Ok, forms::Answer::OK},
      {forms::Buttons::YesNo, QMessageBox::Yes, forms::Answer::Yes},
      {forms::Buttons::YesNo, QMessageBox::No, forms::Answer::No},
  };
  // A box shown with no caption takes this title.
  ui.programTitle = "Ventora test";
  for (const auto &c : cases) {
    int ticks = 0;
    TestForm f([&](TestForm &form) {
      Control *timer = form.add(Kind::Timer, "Tick");
      timer->setInterval(10);
      timer->onTimer = [&] { ++ticks; };
    });
    f.show();
    QString caption;
    // The box is found and answered from a timer, because MsgBox waits until a button is pressed.
    QTimer::singleShot(100, [&] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!box)
        return;
      caption = box->windowTitle();
      box->button(c.press)->click();
    });
    EXPECT_EQ(forms::MsgBox("Go on?", c.buttons), c.answer);
    EXPECT_EQ(caption.toStdString(), "Ventora test") << "an empty caption is the program's title";
    // With a 10 ms timer and the box open about 100 ms, three ticks show that timers ran under it.
    EXPECT_GE(ticks, 3) << "timers fire under the box";
    f.unload();
  }
}

// A question must be answered with its buttons: closing the box or Escape would count as "No",
// which in the database's retry question ends the program.
TEST_F(QtPresenter, AYesNoQuestionIgnoresCloseAndEscape) {
  bool stillOpen = false;
  QTimer::singleShot(50, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box)
      return;
    // Both the close and the Escape are ignored, so 20 ms later the box is still shown, and only
    // the Yes button answers.
    box->close();
    QTest::keyClick(box, Qt::Key_Escape);
    QTimer::singleShot(20, [&, box] {
      stillOpen = box->isVisible();
      box->button(QMessageBox::Yes)->click();
    });
  });
  EXPECT_EQ(forms::MsgBox("Retry?", forms::Buttons::YesNo), forms::Answer::Yes);
  EXPECT_TRUE(stillOpen);
}

TEST_F(QtPresenter, WaitLastsAboutTheTimeAsked) {
  QElapsedTimer clock;
  clock.start();
  ui.wait(50);
  // A lower bound a little under 50 and a wide upper bound allow for timer coarseness and a busy
  // machine.
  EXPECT_GE(clock.elapsed(), 45);
  EXPECT_LT(clock.elapsed(), 500);
}

TEST_F(QtPresenter, EndProgramExitsWithItsCode) {
  // The threadsafe style runs the death test in a new run of the test binary, not a forked copy of
  // this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 1 if EndProgram has not ended it within a second, so only EndProgram's
  // exit code 7 passes.
  EXPECT_EXIT(
      {
        TestForm f([](TestForm &form) {
          Control *timer = form.add(Kind::Timer, "Tick");
          timer->setInterval(10);
          timer->onTimer = [] { forms::EndProgram(7); };
        });
        f.show();
        runFor(1000);
        std::exit(1);
      },
      testing::ExitedWithCode(7), "");
}

} // namespace

int main(int argc, char **argv) {
  // Qt reads the platform when QApplication is built, so this is set first. Offscreen lets windows
  // work with no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The QApplication must exist before any test makes a widget or a QtUi.
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
