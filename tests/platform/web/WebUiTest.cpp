// The browser's window system over a socket pair, the test playing the page: frames, and the
// checks every page message goes through.
#include "platform/forms/Design.h"
#include "platform/web/WebUi.h"
#include "tests/platform/web/Page.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using forms::Kind;
using forms::design::place;
using namespace std::chrono_literals;

// A form with one control in each state the checks need: a plain box, a password box, an enabled
// default button, a disabled one, a hidden one, a button in a disabled frame, a list, a label, a
// picture, a hidden clipping label and a timer. Every button's handler increments clicks, so a
// refused click leaves the count unchanged.
class Panel : public forms::Form {
public:
  Panel() : forms::Form("frmPanel") {}
  void Design() override {
    place(*this, Kind::TextBox, "txtName", 100, 100, 2000, 300);
    // passwordChar makes the page get stars instead of the box's characters.
    place(*this, Kind::TextBox, "txtSecret", 100, 500, 2000, 300).passwordChar = '*';
    place(*this, Kind::CommandButton, "cmdOk", 100, 900, 1000, 400, "OK").onClick = [this] {
      ++clicks;
    };
    // With cmdOk as the default button, Enter in a text box clicks it.
    defaultButton = find("cmdOk");
    auto &off = place(*this, Kind::CommandButton, "cmdOff", 1200, 900, 1000, 400, "Off");
    off.enabled = false;
    off.onClick = [this] { ++clicks; };
    auto &hidden = place(*this, Kind::CommandButton, "cmdHidden", 2300, 900, 1000, 400);
    hidden.visible = false;
    hidden.onClick = [this] { ++clicks; };
    auto &box = place(*this, Kind::Frame, "fraBox", 100, 1400, 3000, 1000, "Box");
    // cmdInside is itself enabled but sits in this disabled frame, so the person could not have
    // clicked it.
    box.enabled = false;
    auto &inside = place(*this, Kind::CommandButton, "cmdInside", 100, 300, 1000, 400);
    inside.container = &box;
    inside.onClick = [this] { ++clicks; };
    auto &pick = place(*this, Kind::ComboBox, "cboPick", 100, 2500, 2000, 300);
    pick.items = {"one", "two"};
    place(*this, Kind::Label, "lblStatus", 100, 2900, 2000, 300, "ready");
    auto &picture = place(*this, Kind::PictureBox, "picMark", 2500, 100, 300, 300);
    // Gives the frames a picture to send under their pictures member.
    picture.picture = forms::Image{2, 1, {255, 0, 0, 0, 0, 255}};
    // A graph's plot area, hidden, clipping a line drawn over it.
    auto &area = place(*this, Kind::Label, "lblArea", 3000, 2000, 1000, 1000);
    area.visible = false;
    forms::design::line(*this, "linTrace", -1, 3000, 2000, 4000, 3000, forms::colours::black)
        .clipTo = &area;
    // The timer is never drawn, so frames leave it out; onTick lets a test act from inside the
    // visit's loop while that loop is busy elsewhere.
    add(Kind::Timer, "tmrTick")->onTimer = [this] {
      ++ticks;
      if (onTick)
        onTick(ticks);
    };
  }
  int clicks = 0;
  int ticks = 0;
  std::function<void(int)> onTick;
};

class Dialog : public forms::Form {
public:
  Dialog() : forms::Form("frmDialog") {}
  // cmdClose hides the dialog, which ends a modal show.
  void Design() override {
    borderStyle = forms::BorderStyle::FixedDialog;
    place(*this, Kind::CommandButton, "cmdClose", 100, 100, 1000, 400, "Close").onClick = [this] {
      hide();
    };
  }
};

class WebUiTest : public ::testing::Test {
protected:
  // The WebUi gets one end of a socket pair, the Page the other. The panel is shown and its name
  // box set to "abc" before the first frame is awaited, so every test starts from that text.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    visitEnd_ = fds[0];
    ui = std::make_unique<web::WebUi>(visitEnd_);
    ui->exitOnLeave = false;
    page = std::make_unique<webtest::Page>(fds[1]);
    panel.show();
    forms::editText(control("txtName"), "abc");
    ASSERT_TRUE(next());
  }
  // Forms are discarded before the channel goes; the page is reset before the WebUi, and the
  // fixture closes the visit's descriptor last, since it holds it itself.
  void TearDown() override {
    panel.discard();
    dialog.discard();
    page.reset();
    ui.reset();
    ::close(visitEnd_);
  }

  forms::Control &control(const char *name) { return panel.control(name); }
  // Looks the id up in the WebUi's current snapshot on every call.
  std::string id(const char *name) { return ui->snapshot().controlId(control(name)); }
  // Runs the visit's loop until `condition` holds, in short slices: the page's thread may
  // make it hold while the loop waits for input that never comes.
  bool run(const std::function<bool()> &condition, double ms = 5000) {
    for (double spent = 0; spent < ms; spent += 5)
      if (ui->runUntil(condition, 5))
        return true;
    return condition();
  }
  // Runs the visit's loop until the page has a message more than now.
  bool next() {
    // Counts from the messages the page has now, so a frame that arrived before the call does not
    // satisfy it.
    const size_t before = page->count();
    return run([&] { return page->count() > before; });
  }
  bool sendAndRun(const std::string &json) {
    page->send(json);
    return next();
  }
  bool serverSaysAndRun(const std::string &json) {
    page->sendFromServer(json);
    return next();
  }
  std::string last() { return page->message(page->count() - 1); }
  web::Json lastJson() {
    auto parsed = web::parseJson(last(), {1u << 30, 64});
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? *parsed : web::Json{};
  }
  // What a refused message must leave alone.
  std::string state() {
    std::string s = control("txtName").text() + "|" + control("txtSecret").text() + "|" +
                    std::to_string(control("cboPick").listIndex()) + "|" +
                    std::to_string(panel.clicks) + "|" +
                    (panel.activeControl() ? panel.activeControl()->name() : "-") + "|" +
                    std::to_string(control("txtName").selStart) + "|" +
                    std::to_string(dialog.loaded() && dialog.visible());
    return s;
  }

  Panel panel;
  Dialog dialog;
  std::unique_ptr<web::WebUi> ui;
  std::unique_ptr<webtest::Page> page;

private:
  int visitEnd_ = -1;
};

TEST_F(WebUiTest, AFullFrameHoldsEverythingAndLaterFramesOnlyWhatChanged) {
  // The server's attach is answered with a whole frame.
  ASSERT_TRUE(serverSaysAndRun(R"({"t":"attached"})"));
  web::Json full = lastJson();
  EXPECT_TRUE(full.find("full")->boolean);
  ASSERT_EQ(full.find("forms")->items.size(), 1u);
  const web::Json &form = full.find("forms")->items[0];
  EXPECT_EQ(form.find("name")->text, "frmPanel");
  // Every control but the timer, whole.
  EXPECT_EQ(form.find("controls")->members.size(), panel.controls().size() - 1);
  for (const auto &[cid, c] : form.find("controls")->members)
    EXPECT_NE(c.find("n")->text, "tmrTick");
  // A picture is sent once in the frame's pictures map as a PNG data URL, and the control refers
  // to it by key.
  const std::string picture = page->control(id("picMark"))->find("pic")->text;
  ASSERT_NE(full.find("pictures")->find(picture), nullptr);
  EXPECT_EQ(full.find("pictures")->find(picture)->text.rfind("data:image/png;base64,", 0), 0u);
  // The button's parent member names the frame it sits in.
  EXPECT_EQ(page->control(id("cmdInside"))->find("p")->text, id("fraBox"));

  control("lblStatus").caption = "changed";
  ASSERT_TRUE(next());
  web::Json diff = lastJson();
  EXPECT_FALSE(diff.find("full")->boolean);
  EXPECT_GT(diff.find("seq")->number, full.find("seq")->number);
  ASSERT_EQ(diff.find("forms")->items.size(), 1u);
  const auto &changed = diff.find("forms")->items[0].find("controls")->members;
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].first, id("lblStatus"));
  EXPECT_EQ(changed[0].second.find("cap")->text, "changed");
  EXPECT_TRUE(diff.find("pictures")->members.empty()) << "a picture goes once per connection";

  // A whole frame after a refused input, on the same connection: everything but the pictures,
  // which the page has (a page sending nonsense would otherwise be sent them again and again).
  ASSERT_TRUE(sendAndRun("nonsense"));
  EXPECT_TRUE(lastJson().find("full")->boolean);
  EXPECT_TRUE(lastJson().find("pictures")->members.empty());
  EXPECT_EQ(page->control(id("picMark"))->find("pic")->text, picture);

  // A new connection is sent everything again, pictures too.
  page->sendFromServer(R"({"t":"detached"})");
  ASSERT_TRUE(serverSaysAndRun(R"({"t":"attached"})"));
  EXPECT_TRUE(lastJson().find("full")->boolean);
  EXPECT_NE(lastJson().find("pictures")->find(picture), nullptr);

  panel.hide();
  ASSERT_TRUE(next());
  web::Json closed = lastJson();
  // Hiding the only form lists its id under closed and leaves the stack empty.
  ASSERT_EQ(closed.find("closed")->items.size(), 1u);
  EXPECT_EQ(closed.find("closed")->items[0].text, ui->snapshot().formId(panel));
  EXPECT_TRUE(closed.find("stack")->items.empty());
  panel.show();
  ASSERT_TRUE(next());
  EXPECT_EQ(lastJson().find("forms")->items.at(0).find("controls")->members.size(),
            panel.controls().size() - 1)
      << "a form shown again is sent whole";
}

TEST_F(WebUiTest, WhatChangedOnAHiddenControlReachesThePageWhenItIsShownOrClipsALine) {
  ASSERT_TRUE(serverSaysAndRun(R"({"t":"attached"})"));
  // Changed while hidden, over several frames: the page must have it all once it is shown.
  control("cmdHidden").caption = "Later";
  control("cmdHidden").left = 5000;
  control("lblStatus").caption = "one";
  ASSERT_TRUE(next());
  control("cmdHidden").top = 2222;
  control("lblStatus").caption = "two";
  ASSERT_TRUE(next());
  // Once shown, the page must hold every member changed while hidden, though none was sent then.
  control("cmdHidden").visible = true;
  ASSERT_TRUE(next());
  auto shown = page->control(id("cmdHidden"));
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->find("v")->boolean);
  EXPECT_EQ(shown->find("cap")->text, "Later");
  EXPECT_EQ(shown->find("x")->number, 5000);
  EXPECT_EQ(shown->find("y")->number, 2222);

  // A hidden control still shapes what the page draws through the line it clips.
  control("lblArea").width = 1500;
  ASSERT_TRUE(next()) << "the clipping area's change made no frame";
  EXPECT_EQ(page->control(id("lblArea"))->find("w")->number, 1500);
  EXPECT_EQ(page->control(id("linTrace"))->find("clip")->text, id("lblArea"));

  control("cmdHidden").visible = false;
  ASSERT_TRUE(next()) << "hiding a shown control made no frame";
  EXPECT_FALSE(page->control(id("cmdHidden"))->find("v")->boolean);
}

TEST_F(WebUiTest, ThePersonsInputReachesTheFormsThroughTheirHandlers) {
  const std::string name = id("txtName");
  // Code 100 is the letter d, so "abc" becomes "abcd"; the key also moves the focus to the box.
  ASSERT_TRUE(sendAndRun(R"({"t":"key","c":")" + name + R"(","code":100})"));
  EXPECT_EQ(panel.activeControl(), &control("txtName")) << "a key moves the focus first";
  EXPECT_EQ(control("txtName").text(), "abcd");
  ASSERT_TRUE(sendAndRun(R"({"t":"paste","c":")" + name + R"(","text":"é\nf"})"));
  EXPECT_EQ(control("txtName").text(), "abcdéf") << "a paste's line break is left out";
  // The page selects from the third character for one character: "ab" takes two bytes, so selStart
  // is 2, and é takes two bytes in UTF-8, so selLength is 2.
  ASSERT_TRUE(sendAndRun(R"({"t":"edit","c":")" + name + R"(","text":"abéf","sel":[2,1]})"));
  EXPECT_EQ(control("txtName").text(), "abéf");
  // The selection counts characters; the box counts bytes.
  EXPECT_EQ(control("txtName").selStart, 2);
  EXPECT_EQ(control("txtName").selLength, 2);
  // A caret after four characters lands after five bytes, since é is two; the page keeps its count
  // in characters.
  ASSERT_TRUE(sendAndRun(R"({"t":"caret","c":")" + name + R"(","sel":[4,0]})"));
  EXPECT_EQ(control("txtName").selStart, 5);
  EXPECT_EQ(page->control(name)->find("sel")->items.at(0).number, 4);

  // Index 1 of the list {"one", "two"}.
  ASSERT_TRUE(sendAndRun(R"({"t":"choose","c":")" + id("cboPick") + R"(","i":1})"));
  EXPECT_EQ(control("cboPick").text(), "two");
  // Code 13 is Enter, which clicks the default button once.
  ASSERT_TRUE(sendAndRun(R"({"t":"key","c":")" + name + R"(","code":13})"));
  EXPECT_EQ(panel.clicks, 1) << "Enter presses the default button";
  // The focus is on the button already: nothing to draw, so no frame to wait for.
  page->send(R"({"t":"click","c":")" + id("cmdOk") + R"("})");
  EXPECT_TRUE(run([&] { return panel.clicks == 2; }, 5000));
  // Closing the form from the page by its form id unloads it.
  ASSERT_TRUE(sendAndRun(R"({"t":"close","f":")" + ui->snapshot().formId(panel) + R"("})"));
  EXPECT_FALSE(panel.loaded());
}

TEST_F(WebUiTest, ForgedMessagesAreRefusedWithAWholeFrameAndChangeNothing) {
  const std::string name = id("txtName"), pick = id("cboPick");
  // Forty levels of nested arrays inside one member.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const std::string cases[] = {
      // Controls the person could not have used.
      R"({"t":"click","c":")" + id("cmdOff") + R"("})",
      R"({"t":"click","c":")" + id("cmdHidden") + R"("})",
      R"({"t":"click","c":")" + id("cmdInside") + R"("})",
      R"({"t":"key","c":")" + id("cmdOff") + R"(","code":13})",
      R"({"t":"click","c":")" + name + R"("})",
      R"({"t":"focus","c":")" + id("lblStatus") + R"("})",
      R"({"t":"click","c":"c9999"})",
      R"({"t":"click","c":"c01"})",
      R"({"t":"click","c":"f1"})",
      R"({"t":"close","f":"f99"})",
      // Edits that add characters, or selections outside the text.
      R"({"t":"edit","c":")" + name + R"(","text":"abcd","sel":[0,0]})",
      R"({"t":"edit","c":")" + name + R"(","text":"abx","sel":[0,0]})",
      R"({"t":"edit","c":")" + name + R"(","text":"cba","sel":[0,0]})",
      R"({"t":"edit","c":")" + name + R"(","text":"ab","sel":[3,0]})",
      R"({"t":"edit","c":")" + name + R"(","text":"ab"})",
      R"({"t":"caret","c":")" + name + R"(","sel":[2,2]})",
      R"({"t":"caret","c":")" + name + R"(","sel":[-1,0]})",
      R"({"t":"paste","c":")" + name + R"(","text":")" + std::string(1001, 'z') + R"("})",
      // Lists and answers out of range.
      R"({"t":"choose","c":")" + pick + R"(","i":2})",
      R"({"t":"choose","c":")" + pick + R"(","i":-1})",
      R"({"t":"choose","c":")" + pick + R"(","i":0.5})",
      R"({"t":"choose","c":")" + pick + R"(","i":"1"})",
      R"({"t":"answer","id":1,"a":"ok"})",
      // Members of the wrong type, keys no page sends.
      R"({"t":"click","c":5})",
      R"({"t":"key","c":")" + name + R"(","code":"65"})",
      R"({"t":"key","c":")" + name + R"(","code":7})",
      R"({"t":"key","c":")" + name + R"(","code":55296})",
      R"({"t":"key","c":")" + name + R"(","code":1114112})",
      R"({"t":"paste","c":")" + name + R"(","text":["x"]})",
      R"({"t":"explode"})",
      R"({"t":"attached","c":1,"t":"click"})",
      // Only the server says that a page came or went: a page saying so would be sent
      // everything again and have its refusals forgotten.
      R"({"t":"attached"})",
      R"({"t":"detached"})",
      R"({"t":"start","page":"demo"})",
      // Not JSON, or no object with a type.
      "",
      "{",
      "[]",
      "null",
      R"({"t":1})",
      R"({"c":"c1"})",
      R"({"t":"click","c":"c1",})",
      R"({'t':'click'})",
      R"({"t":"click"} {})",
      R"({"t":"\ud800"})",
      R"({"t":"\udc00x"})",
      R"({"t":"\u12"})",
      "{\"t\":\"cl\x01ick\"}",
      "{\"t\":\"\xff\"}",
      "{\"t\":\"\xc0\xaf\"}",
      R"({"t":"click","n":01})",
      R"({"t":"click","n":1.})",
      R"({"t":"click","n":1e999})",
      R"({"t":"click","n":NaN})",
      R"({"t":"click","n":tru})",
      R"({"t":"key","x":)" + deep + "}",
  };
  // Standard error is captured to check what the refusals log.
  testing::internal::CaptureStderr();
  for (const std::string &message : cases) {
    SCOPED_TRACE(message.substr(0, 120));
    const std::string before = state();
    // Each refusal is answered with one more whole frame, and the state must not change.
    const size_t fulls = page->fullFrames();
    page->send(message);
    ASSERT_TRUE(run([&] { return page->fullFrames() > fulls; }, 5000))
        << "a refusal is answered with a whole frame";
    EXPECT_EQ(state(), before);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("refused a \"click\" message"), std::string::npos) << said;
  // The paste of 1001 letters z must not show up in the log.
  EXPECT_EQ(said.find("zzzz"), std::string::npos) << "typed text never reaches the log";
  EXPECT_EQ(said.find("explode"), std::string::npos) << "nor a type of the page's own";

  // A key to a form under a modal one.
  dialog.load();
  const std::string before = state();
  const size_t fulls = page->fullFrames();
  page->send(R"({"t":"key","c":")" + name + R"(","code":65})");
  page->send(R"({"t":"click","c":")" + id("cmdOk") + R"("})");
  page->send(R"({"t":"click","c":")" + ui->snapshot().controlId(dialog.control("cmdClose")) +
             R"("})");
  // The three messages are handled once the modal show runs the loop: the key and the click meant
  // for the panel under the dialog are refused, giving two whole frames, and the click on cmdClose
  // hides the dialog, ending the show.
  dialog.show(forms::Modality::Modal);
  EXPECT_TRUE(page->waitFor([&] { return page->fullFrames() == fulls + 2; }, 5000ms));
  EXPECT_EQ(state(), before);
}

TEST_F(WebUiTest, APasswordBoxsCharactersNeverLeaveTheVisit) {
  const std::string secret = id("txtSecret");
  // Codes 115 and 51 are s and 3.
  for (const char *key : {"115", "51"})
    ASSERT_TRUE(sendAndRun(R"({"t":"key","c":")" + secret + R"(","code":)" + key + "}"));
  ASSERT_TRUE(sendAndRun(R"({"t":"paste","c":")" + secret + R"(","text":"Qü9x"})"));
  EXPECT_EQ(control("txtSecret").text(), "s3Qü9x");
  // The page sees one star per character: six, though ü takes two bytes.
  EXPECT_EQ(page->control(secret)->find("text")->text, "******");
  // Deleting two characters at the caret, the page knowing only stars.
  ASSERT_TRUE(sendAndRun(R"({"t":"edit","c":")" + secret + R"(","text":"****","sel":[2,0]})"));
  EXPECT_EQ(control("txtSecret").text(), "s39x");
  const size_t fulls = page->fullFrames();
  // The page cannot know the characters, so an edit bringing one that is not a star is refused.
  page->send(R"({"t":"edit","c":")" + secret + R"(","text":"**x","sel":[0,0]})");
  ASSERT_TRUE(run([&] { return page->fullFrames() > fulls; }, 5000));
  EXPECT_EQ(control("txtSecret").text(), "s39x");
  // No piece of the secret may appear in any message the page got.
  for (const std::string &m : page->messages())
    for (const char *part : {"s3", "Qü", "9x", "39"})
      EXPECT_EQ(m.find(part), std::string::npos) << part << " in " << m.substr(0, 200);
}

TEST_F(WebUiTest, AMessageBoxTakesOnlyItsOwnAnswerWhileTimersGoOn) {
  // An interval of 5 keeps the timer firing while MsgBox waits.
  control("tmrTick").setInterval(5);
  control("tmrTick").setTimerEnabled(true);
  int ticksWhenAnswered = 0;
  // The timer keeps firing while the box waits; once the page shows the box, the answers come.
  panel.onTick = [&](int ticks) {
    // Acts once, from the third tick on, and only after the page shows the box.
    if (ticks < 3 || ticksWhenAnswered || !page->messageBox())
      return;
    const int box = *page->messageBox();
    // A wrong box id, then the right box with ok, which a Yes/No box does not offer, then a click
    // under the box: three refusals. The last answer, no, is taken and ends MsgBox.
    page->send(R"({"t":"answer","id":)" + std::to_string(box + 1) + R"(,"a":"yes"})");
    page->send(R"({"t":"answer","id":)" + std::to_string(box) + R"(,"a":"ok"})");
    page->send(R"({"t":"click","c":")" + id("cmdOk") + R"("})");
    page->send(R"({"t":"answer","id":)" + std::to_string(box) + R"(,"a":"no"})");
    ticksWhenAnswered = ticks;
  };
  const size_t fulls = page->fullFrames();
  EXPECT_EQ(forms::MsgBox("Go on?", forms::Buttons::YesNo), forms::Answer::No);
  EXPECT_GE(ticksWhenAnswered, 3);
  EXPECT_TRUE(page->waitFor([&] { return page->fullFrames() == fulls + 3; }, 5000ms))
      << "a wrong id, a wrong button, a click under the box";
  EXPECT_EQ(panel.clicks, 0);
  EXPECT_TRUE(page->waitFor([&] { return !page->messageBox(); }, 5000ms))
      << "the box is gone from the page";
}

TEST_F(WebUiTest, TooManyRefusalsDropThePageUntilItComesBack) {
  testing::internal::CaptureStderr();
  // One refusal more than MaxRefusals drops the page, which is told so.
  for (int i = 0; i <= web::MaxRefusals; ++i)
    page->send("nonsense");
  ASSERT_TRUE(run([&] { return last() == R"({"t":"refused"})"; }, 10000));
  testing::internal::GetCapturedStderr();
  const size_t fulls = page->fullFrames();
  // Sent by the dropped page before the server's attach, so it must be ignored.
  page->send(R"({"t":"click","c":")" + id("cmdOk") + R"("})");
  page->sendFromServer(R"({"t":"attached"})");
  ASSERT_TRUE(run([&] { return page->fullFrames() > fulls; }));
  EXPECT_EQ(panel.clicks, 0) << "nothing the dropped page sent is taken";
  // After the attach the page's clicks are taken again.
  ASSERT_TRUE(sendAndRun(R"({"t":"click","c":")" + id("cmdOk") + R"("})"));
  EXPECT_EQ(panel.clicks, 1);
}

TEST_F(WebUiTest, TheEndIsSaidAndAClosedChannelIsReported) {
  bool closed = false;
  ui->onChannelClosed = [&] { closed = true; };
  int ended = -1;
  // EndProgram throws ProgramEnded carrying the code.
  try {
    forms::EndProgram(3);
  } catch (const forms::ProgramEnded &e) {
    ended = e.code;
  }
  EXPECT_EQ(ended, 3);
  ASSERT_TRUE(page->waitFor([&] { return last().find("\"end\"") != std::string::npos; }, 2000ms));
  // The end message carries the code, and ending this way does not report a closed channel.
  EXPECT_EQ(last(), R"({"t":"end","code":3,"completion":null})");
  EXPECT_FALSE(closed);
}

TEST_F(WebUiTest, TheServerGoingAwayIsReportedBetweenEvents) {
  bool closed = false;
  ui->onChannelClosed = [&] { closed = true; };
  // Resetting the page closes its end; the WebUi notices while its loop runs.
  page.reset();
  EXPECT_TRUE(run([&] { return closed; }, 5000));
}

} // namespace
