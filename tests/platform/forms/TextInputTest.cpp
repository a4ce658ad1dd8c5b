// UTF-8 text and the keys that type it: every character a keyboard or input method gives is
// typed whole, and letter case is ignored in every script.
#include "platform/forms/Control.h"
#include "platform/forms/Form.h"
#include "platform/forms/Input.h"
#include "platform/headless/HeadlessUi.h"
#include "platform/support/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Utf8, DecodesEveryTextAndEncodesBack) {
  struct Case {
    std::string text;
    std::vector<char32_t> points;
  } cases[] = {
      {"", {}},
      {"Łukasz", {0x141, 'u', 'k', 'a', 's', 'z'}},
      {"東京", {0x6771, 0x4EAC}},
      {"Ærøskøbing", {0xC6, 'r', 0xF8, 's', 'k', 0xF8, 'b', 'i', 'n', 'g'}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      // Bytes that start no valid sequence read as U+FFFD, one byte each.
      {"\xC6r", {0xFFFD, 'r'}},                               // Latin-1 bytes
      {"\xE6\x9D", {0xFFFD, 0xFFFD}},                         // cut short
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},                         // overlong
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},             // a surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}}, // beyond U+10FFFF
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<char32_t> points;
    for (size_t at = 0; at < c.text.size();)
      points.push_back(utf8::decode(c.text, at));
    EXPECT_EQ(points, c.points);
    EXPECT_EQ(utf8::length(c.text), c.points.size());
    bool clean = std::find(c.points.begin(), c.points.end(), 0xFFFD) == c.points.end();
    EXPECT_EQ(utf8::valid(c.text), clean);
    if (clean) {
      std::string back;
      for (char32_t p : points)
        back += utf8::encode(p);
      EXPECT_EQ(back, c.text);
    }
  }
  EXPECT_EQ(utf8::encode(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8::encode(0x110000), "\xEF\xBF\xBD");
}

TEST(Utf8, LetterCaseIsIgnoredInEveryScript) {
  struct Case {
    const char *a;
    const char *b;
    bool same;
  } cases[] = {
      {"Łukasz", "łUKASZ", true},
      {"ÆRØSKØBING", "ærøskøbing", true},
      {"ЖУРНАЛ", "журнал", true},
      {"ΟΔΟΣ", "οδος", true},
      {"ΟΔΟΣ", "οδοσ", true},
      {"東京", "東京", true},
      {"İ", "i", true},
      {"p1", "P1", true},
      {"Łukasz", "Lukasz", false},
      {"東京", "京都", false},
      {"ab", "abc", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(utf8::sameIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
}

class Box : public forms::Form {
public:
  Box() : Form("frmBox") {}
  forms::Control *text = nullptr;
  void Design() override { text = add(forms::Kind::TextBox, "txtBox"); }
};

TEST(TextInput, EveryCharacterIsTypedWholeAndDeletedWhole) {
  headless::HeadlessUi ui;
  Box form;
  form.load();
  forms::Control &box = *form.text;
  forms::typeText(box, "Łukasz 東京 😀");
  EXPECT_EQ(box.text(), "Łukasz 東京 😀");
  forms::pressKey(box, forms::keys::Backspace);
  EXPECT_EQ(box.text(), "Łukasz 東京 ");
  forms::pressKey(box, 0x4EAC); // a code point straight from an input method
  EXPECT_EQ(box.text(), "Łukasz 東京 京");
  // A selection that ends inside a character takes all of it.
  box.selStart = 0;
  box.selLength = 1;
  forms::pressKey(box, 'L');
  EXPECT_EQ(box.text(), "Lukasz 東京 京");
  // Control codes and surrogates type nothing.
  for (int code : {0x7F, 0x85, 0xD800, 0x110000})
    forms::pressKey(box, code);
  EXPECT_EQ(box.text(), "Lukasz 東京 京");
  // MaxLength counts characters, not bytes.
  forms::editText(box, "東京");
  box.maxLength = 3;
  forms::typeText(box, "都市");
  EXPECT_EQ(box.text(), "東京都");
}

// A box that takes digits only, next to a default button that counts its clicks.
class DigitBox : public forms::Form {
public:
  DigitBox() : Form("frmDigits") {}
  forms::Control *box = nullptr;
  forms::Control *lines = nullptr;
  int submitted = 0;
  void Design() override {
    box = add(forms::Kind::TextBox, "txtDigits");
    box->onKeyPress = [](int &key) {
      if (!(key >= '0' && key <= '9') && key != forms::keys::Backspace)
        key = 0;
    };
    lines = add(forms::Kind::TextBox, "txtLines");
    lines->multiLine = true;
    forms::Control *ok = add(forms::Kind::CommandButton, "cmdOk");
    ok->onClick = [this] { ++submitted; };
    defaultButton = ok;
  }
};

TEST(TextInput, PastedTextPassesTheSameFilterAsTypedText) {
  struct Case {
    std::string before;
    int selStart, selLength;
    std::string pasted;
    std::string after;
  } cases[] = {
      {"", 0, 0, "7abc", "7"},        {"", 0, 0, "1 2,5", "125"}, {"", 0, 0, "abc", ""},
      {"12", 2, 0, "3x4", "1234"},    {"12", 0, 2, "9", "9"}, // the selection is replaced
      {"12", 0, 2, "x", ""},          // even when nothing of the paste is taken
      {"18", 1, 0, "\r\n5\n", "158"}, // a line break in the clipboard presses no Enter
  };
  headless::HeadlessUi ui;
  DigitBox form;
  form.load();
  for (const auto &c : cases) {
    SCOPED_TRACE("'" + c.before + "' + paste '" + c.pasted + "'");
    forms::editText(*form.box, c.before);
    form.box->selStart = c.selStart;
    form.box->selLength = c.selLength;
    forms::pasteText(*form.box, c.pasted);
    EXPECT_EQ(form.box->text(), c.after);
  }
  EXPECT_EQ(form.submitted, 0);
  // A multi-line box keeps the lines of a paste.
  forms::pasteText(*form.lines, "one\r\ntwo\nthree");
  EXPECT_EQ(form.lines->text(), "one\r\ntwo\r\nthree");
}

} // namespace
