// What a person does to a form, the same way in both backends.
#include "platform/forms/Input.h"

#include "platform/support/Utf8.h"

#include <algorithm>

namespace forms {

namespace {

bool takesText(const Control &c) {
  return c.kind() == Kind::TextBox || c.kind() == Kind::ComboBox;
}

// A code point that types a character: not a control code, not a surrogate, within Unicode.
bool isCharacter(int code) {
  return code >= 32 && code != 127 && !(code >= 0x80 && code < 0xA0) &&
         !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF;
}

bool takesFocus(const Control &c) {
  switch (c.kind()) {
  case Kind::TextBox:
  case Kind::ComboBox:
  case Kind::CommandButton:
  case Kind::OptionButton:
  case Kind::PictureBox:
    return true;
  default:
    return false;
  }
}

// Applies a key that passed the KeyPress handler to the text of a text or combo box. The text
// is UTF-8; the selection counts bytes and is kept on character boundaries, so a character is
// always inserted or deleted whole. MaxLength counts characters.
void typeInto(Control &c, int code) {
  std::string text = c.text();
  int start = int(utf8::boundary(text, size_t(std::clamp(c.selStart, 0, int(text.size())))));
  int end = std::clamp(c.selStart + std::max(c.selLength, 0), start, int(text.size()));
  // An end inside a character takes the whole character.
  if (end < int(text.size()) && utf8::boundary(text, size_t(end)) != size_t(end)) {
    size_t at = utf8::boundary(text, size_t(end));
    utf8::decode(text, at);
    end = int(at);
  }
  int length = end - start;
  if (code == keys::Backspace) {
    if (length > 0) {
      text.erase(size_t(start), size_t(length));
    } else if (start > 0) {
      int before = int(utf8::previous(text, size_t(start)));
      text.erase(size_t(before), size_t(start - before));
      start = before;
    } else {
      return;
    }
  } else if (code == keys::Enter) {
    if (!c.multiLine)
      return;
    text.replace(size_t(start), size_t(length), "\r\n");
    start += 2;
  } else if (isCharacter(code)) {
    const std::string_view replaced = std::string_view(text).substr(size_t(start), size_t(length));
    if (c.maxLength > 0 && int(utf8::length(text) - utf8::length(replaced)) >= c.maxLength)
      return;
    const std::string typed = utf8::encode(char32_t(code));
    text.replace(size_t(start), size_t(length), typed);
    start += int(typed.size());
  } else {
    return;
  }
  c.setText(text);
  c.selStart = start;
  c.selLength = 0;
}

} // namespace

int pressKey(Control &control, int code) {
  Form &form = control.form();
  bool multiLineBox = control.kind() == Kind::TextBox && control.multiLine;
  if (code == keys::Enter && !multiLineBox && control.kind() != Kind::CommandButton &&
      form.defaultButton && form.defaultButton->enabled && form.defaultButton->visible) {
    click(*form.defaultButton);
    return 0;
  }
  if (control.onKeyPress)
    control.onKeyPress(code);
  if (code == 0)
    return 0;
  if (takesText(control) && control.enabled) {
    typeInto(control, code);
  } else if (control.kind() == Kind::CommandButton && (code == keys::Enter || code == ' ')) {
    if (control.onClick && control.enabled && control.visible)
      control.onClick();
  }
  return code;
}

void typeText(Control &control, const std::string &text) {
  for (size_t at = 0; at < text.size();)
    pressKey(control, int(utf8::decode(text, at)));
}

bool click(Control &control) {
  if (!control.visible || !control.enabled)
    return false;
  if (takesFocus(control) && !control.form().setFocus(&control))
    return false;
  if (control.kind() == Kind::OptionButton) {
    control.setValue(true);
    return true;
  }
  if (control.onClick)
    control.onClick();
  return true;
}

bool choose(Control &combo, const std::string &item) {
  auto it = std::find(combo.items.begin(), combo.items.end(), item);
  if (it == combo.items.end() || !combo.visible || !combo.enabled)
    return false;
  if (!combo.form().setFocus(&combo))
    return false;
  combo.setListIndex(int(it - combo.items.begin()));
  return true;
}

void pasteText(Control &control, const std::string &text) {
  if (!takesText(control) || !control.enabled)
    return;
  if (control.selLength > 0)
    typeInto(control, keys::Backspace);
  const bool keepsLines = control.kind() == Kind::TextBox && control.multiLine;
  for (size_t at = 0; at < text.size();) {
    const int code = int(utf8::decode(text, at));
    if (isCharacter(code))
      pressKey(control, code);
    else if (code == '\n' && keepsLines)
      pressKey(control, keys::Enter); // a multi-line box breaks the line there
  }
}

void editText(Control &control, const std::string &text) {
  control.setText(text);
  control.selStart = int(text.size());
  control.selLength = 0;
}

} // namespace forms
