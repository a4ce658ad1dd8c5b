// The headless window system: modal nesting, timers in virtual time, and the scripted person.
#include "platform/headless/HeadlessUi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using forms::Answer;
using forms::Kind;
using forms::Modality;

// A form that logs its events and has one timer and one button.
class LogForm : public forms::Form {
public:
  // The log is held by reference, so the vector must outlive the form. The forms of one test share
  // one log, so the order of events across forms shows in it.
  LogForm(std::string name, std::vector<std::string> &log) : Form(std::move(name)), log_(log) {}
  // The three controls stay null until the form is loaded: show or load runs Design, which sets
  // them. This is why tests call show or load before using them.
  forms::Control *timer = nullptr;
  forms::Control *button = nullptr;
  forms::Control *box = nullptr;
  // The timer's handler reads this at each tick, not at Design time, so a test may set it after
  // show.
  std::function<void()> tick;

  void Design() override {
    timer = add(Kind::Timer, "tmr");
    // The timer starts disabled, so no test gets ticks it did not ask for.
    timer->setTimerEnabled(false);
    button = add(Kind::CommandButton, "cmd");
    box = add(Kind::TextBox, "txt");
    // The lambda captures this, so the form must outlive any tick of its timer.
    timer->onTimer = [this] {
      log_.push_back(name() + ".tick");
      if (tick)
        tick();
    };
  }
  void Load() override { log_.push_back(name() + ".Load"); }
  void Activate() override { log_.push_back(name() + ".Activate"); }

private:
  std::vector<std::string> &log_;
};

// Each test gets a new HeadlessUi and an empty log.
struct Headless : ::testing::Test {
  headless::HeadlessUi ui;
  std::vector<std::string> log;
};

TEST_F(Headless, ModalShowReturnsWhenTheFormIsHiddenAndTheOwnerIsActivatedAgain) {
  LogForm owner("owner", log), dialog("dialog", log);
  // The scripted step runs when the program waits at the modal dialog. Without it, the modal show
  // fails, as AModalFormWithNothingScriptedFailsNamingIt shows.
  ui.then([&] { forms::click(*dialog.button); });
  int code = ui.run([&] {
    owner.show(Modality::Modeless);
    // The form is loaded first so that Design has made the button before its handler is set.
    dialog.load();
    dialog.button->onClick = [&] { dialog.hide(); };
    dialog.show(Modality::Modal);
    log.push_back("after modal");
  });
  // run gives -1 when no EndProgram was called. EndingTheProgramStopsEverythingAtOnce gets 7 from
  // EndProgram(7).
  EXPECT_EQ(code, -1); // the program did not end
  std::vector<std::string> expected = {"owner.Load",      "owner.Activate", "dialog.Load",
                                       "dialog.Activate", "owner.Activate", "after modal"};
  EXPECT_EQ(log, expected);
}

// Three ticks of 250 ms add up to 750 in ui.now(), with no real waiting.
TEST_F(Headless, TimersFireInVirtualTimeAndKeepFiringUnderAModalForm) {
  LogForm window("window", log), dialog("dialog", log);
  int ticks = 0;
  ui.run([&] {
    window.show(Modality::Modeless);
    window.tick = [&] {
      if (++ticks == 3)
        dialog.hide();
    };
    window.timer->setInterval(250);
    window.timer->setTimerEnabled(true);
    // Nothing is scripted here, yet the modal show does not fail, because an enabled timer is due.
    // The loop moves virtual time on to that timer.
    dialog.show(Modality::Modal); // returns once the window's timer hid it
    // run keeps firing enabled timers after this body returns, as
    // RestartingATimerStartsItsCountAgain shows. Disabling the timer lets run finish.
    window.timer->setTimerEnabled(false);
  });
  EXPECT_EQ(ticks, 3);
  EXPECT_DOUBLE_EQ(ui.now(), 750);
}

// Each enable counts the interval again from now. The first tick is at 100. Re-enabled with 40,
// the next is at 140. Re-enabled with 5, the last is at 145.
TEST_F(Headless, RestartingATimerStartsItsCountAgain) {
  LogForm window("window", log);
  std::vector<double> at;
  ui.run([&] {
    window.show(Modality::Modeless);
    window.timer->setInterval(100);
    window.timer->setTimerEnabled(true);
    window.tick = [&] {
      at.push_back(ui.now());
      window.timer->setTimerEnabled(false);
      // After the third tick the timer stays disabled, so run returns.
      if (at.size() < 3) {
        window.timer->setInterval(at.size() == 1 ? 40 : 5);
        window.timer->setTimerEnabled(true);
      }
    };
  });
  EXPECT_EQ(at, (std::vector<double>{100, 140, 145}));
}

TEST_F(Headless, DoEventsFiresDueTimersOnly) {
  LogForm window("window", log);
  int ticks = 0;
  ui.run([&] {
    window.show(Modality::Modeless);
    window.tick = [&] { ++ticks; };
    window.timer->setInterval(1);
    window.timer->setTimerEnabled(true);
    for (int i = 0; i < 999; ++i)
      forms::DoEvents(); // 999 passes of a microsecond: not yet a millisecond
    EXPECT_EQ(ticks, 0);
    // Two more passes make 1001 microseconds, which is past the 1 ms interval, so exactly one tick
    // is due.
    for (int i = 0; i < 2; ++i)
      forms::DoEvents();
    EXPECT_EQ(ticks, 1);
    window.timer->setTimerEnabled(false);
  });
}

// The check looks for the form's name, not its caption.
TEST_F(Headless, AModalFormWithNothingScriptedFailsNamingIt) {
  LogForm dialog("frmLost", log);
  dialog.caption = "Lost";
  try {
    ui.run([&] { dialog.show(Modality::Modal); });
    FAIL() << "expected a script failure";
  } catch (const headless::ScriptFailure &e) {
    EXPECT_NE(std::string(e.what()).find("frmLost"), std::string::npos) << e.what();
  }
}

TEST_F(Headless, MessageBoxesTakeTheScriptedAnswerAndAnUnscriptedOneFails) {
  // The scripted answer is given for the text "Continue" and is taken by the message "Continue
  // with Trial #4" below.
  ui.answer("Continue", Answer::No);
  // OK is neither scripted nor the result, so the check below proves that the scripted No arrived.
  Answer got = Answer::OK;
  ui.run([&] { got = forms::MsgBox("Continue with Trial #4", forms::Buttons::YesNo, "Login x"); });
  EXPECT_EQ(got, Answer::No);
  // messages() records each box shown, with its caption.
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].caption, "Login x");

  try {
    // No answer is scripted for this text, so the box fails, and the failure quotes the message.
    ui.run([&] { forms::MsgBox("Enter emissions within the range of values specified"); });
    FAIL() << "expected a script failure";
  } catch (const headless::ScriptFailure &e) {
    EXPECT_NE(std::string(e.what()).find("Enter emissions within"), std::string::npos);
  }
}

TEST_F(Headless, EndingTheProgramStopsEverythingAtOnce) {
  LogForm window("window", log);
  bool after = false;
  int code = ui.run([&] {
    window.show(Modality::Modeless);
    window.tick = [&] {
      // EndProgram does not return into the handler: after stays false, run returns 7, and the
      // window is unloaded.
      forms::EndProgram(7);
      after = true;
    };
    window.timer->setInterval(10);
    window.timer->setTimerEnabled(true);
  });
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(after);
  EXPECT_FALSE(window.loaded());
  EXPECT_TRUE(ui.ended());
}

TEST_F(Headless, KeysGoThroughKeyPressAndEnterPressesTheDefaultButton) {
  LogForm form("form", log);
  int clicks = 0;
  ui.run([&] {
    form.show(Modality::Modeless);
    // A handler that sets the key to 0 discards it, so typing "axb" leaves "ab".
    form.box->onKeyPress = [](int &key) {
      if (key == 'x')
        key = 0;
    };
    form.button->onClick = [&] { ++clicks; };
    forms::typeText(*form.box, "axb");
    EXPECT_EQ(form.box->text(), "ab");
    forms::pressKey(*form.box, forms::keys::Backspace);
    EXPECT_EQ(form.box->text(), "a");
    // Enter clicks only the form's defaultButton. With none set, nothing is clicked.
    forms::pressKey(*form.box, forms::keys::Enter);
    EXPECT_EQ(clicks, 0); // no default button yet
    form.defaultButton = form.button;
    forms::pressKey(*form.box, forms::keys::Enter);
    EXPECT_EQ(clicks, 1);
    form.button->enabled = false;
    // A click on a disabled button returns false and runs no handler.
    EXPECT_FALSE(forms::click(*form.button));
    EXPECT_EQ(clicks, 1);
  });
}

TEST_F(Headless, ValidateCanKeepTheFocus) {
  LogForm form("form", log);
  ui.run([&] {
    form.show(Modality::Modeless);
    bool refuse = true;
    // Setting cancel keeps the focus on the box. Any click elsewhere then fails, because it cannot
    // move the focus.
    form.box->onValidate = [&](bool &cancel) { cancel = refuse; };
    ASSERT_TRUE(form.setFocus(form.box));
    // The refused Validate makes the click return false. The active control stays the box.
    EXPECT_FALSE(forms::click(*form.button));
    EXPECT_EQ(form.activeControl(), form.box);
    refuse = false;
    EXPECT_TRUE(forms::click(*form.button));
    EXPECT_EQ(form.activeControl(), form.button);
  });
}

} // namespace
