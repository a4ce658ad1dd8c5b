// What a person does to a form, the same way in both backends.
#include "Input.h"

#include <algorithm>

namespace forms {

namespace {

bool takesText(const Control &c) {
  return c.kind() == Kind::TextBox || c.kind() == Kind::ComboBox;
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

// Applies a key that passed the KeyPress handler to the text of a text or combo box.
void typeInto(Control &c, int code) {
  std::string text = c.text();
  int start = std::clamp(c.selStart, 0, int(text.size()));
  int length = std::clamp(c.selLength, 0, int(text.size()) - start);
  if (code == keys::Backspace) {
    if (length > 0) {
      text.erase(start, length);
    } else if (start > 0) {
      text.erase(start - 1, 1);
      --start;
    } else {
      return;
    }
  } else if (code == keys::Enter) {
    if (!c.multiLine)
      return;
    text.replace(start, length, "\r\n");
    start += 2;
  } else if (code >= 32 && code < 256) {
    if (c.maxLength > 0 && int(text.size()) - length >= c.maxLength)
      return;
    text.replace(start, length, 1, char(code));
    ++start;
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
  for (unsigned char ch : text)
    pressKey(control, ch);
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

void editText(Control &control, const std::string &text) {
  control.setText(text);
  control.selStart = int(text.size());
  control.selLength = 0;
}

} // namespace forms
