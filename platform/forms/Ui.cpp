// The installed window-system backend and the stack of shown forms.
#include "platform/forms/Ui.h"

#include "platform/support/Assert.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace forms {

namespace {
Ui *installed = nullptr;

std::vector<std::function<void()>> &endHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}
} // namespace

Ui &ui() {
  assert(installed && "a window-system backend must be installed before forms are used");
  return *installed;
}

void setUi(Ui *backend) {
  installed = backend;
}

bool hasUi() {
  return installed != nullptr;
}

void AtProgramEnd(std::function<void()> hook) {
  endHooks().push_back(std::move(hook));
}

void EndProgram(int code) {
  // ui() is taken first, so a missing backend stops the program before any hook runs.
  // std::exchange empties the hook list before the hooks run, so a hook that calls EndProgram
  // again finds none and no hook runs twice.
  Ui &backend = ui();
  for (auto &hook : std::exchange(endHooks(), {}))
    hook();
  backend.stopEvents();
  for (Form *form : backend.knownForms())
    form->discard();
  std::fflush(stdout);
  std::fflush(stderr);
  backend.leave(code);
  support::assertionFailed(__FILE__, __LINE__, "a backend's leave() returned");
}

Answer MsgBox(const std::string &text, Buttons buttons, const std::string &caption, Icon icon) {
  return ui().message(MessageBox{text, buttons, caption, icon});
}

void FormStack::shown(Form &form) {
  // Erasing first moves a form shown again to the top instead of listing it twice; Activate is
  // raised on every show.
  std::erase(stack_, &form);
  stack_.push_back(&form);
  form.Activate();
}

void FormStack::gone(Form &form) {
  bool wasActive = active() == &form;
  std::erase(stack_, &form);
  // Activate is raised only when the top form leaves and another remains below it.
  if (wasActive && active())
    active()->Activate();
}

} // namespace forms
