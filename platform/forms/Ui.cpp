// The installed window-system backend and the stack of shown forms.
#include "platform/forms/Ui.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace forms {

namespace {
Ui *installed = nullptr;
}

Ui &ui() {
  assert(installed && "a window-system backend must be installed before forms are used");
  return *installed;
}

void setUi(Ui *backend) { installed = backend; }

bool hasUi() { return installed != nullptr; }

void EndProgram(int code) {
  ui().endProgram(code);
  std::abort(); // a backend's endProgram never returns
}

Answer MsgBox(const std::string &text, Buttons buttons, const std::string &caption, Icon icon) {
  return ui().message(MessageBox{text, buttons, caption, icon});
}

void FormStack::shown(Form &form) {
  std::erase(stack_, &form);
  stack_.push_back(&form);
  form.Activate();
}

void FormStack::gone(Form &form) {
  bool wasActive = active() == &form;
  std::erase(stack_, &form);
  if (wasActive && active())
    active()->Activate();
}

} // namespace forms
