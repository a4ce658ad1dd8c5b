// A form: a window of the program with its controls, life cycle and events.
#include "platform/forms/Form.h"

#include "platform/forms/Ui.h"
#include "platform/support/Assert.h"

#include <string>

namespace forms {

Form::Form(std::string name) : name_(std::move(name)) {}

Form::~Form() = default;

// Does nothing on a loaded form, so a repeated call neither rebuilds the controls nor raises Load
// again. The previous load's controls, name map and timers are dropped here rather than at unload.
// loaded_ is set before Load, so Load may unload the form, which show() checks.
void Form::load() {
  if (loaded_)
    return;
  controls_.clear();
  byName_.clear();
  timers_.clear();
  activeControl_ = nullptr;
  zCounter_ = 0;
  Design();
  loaded_ = true;
  Load();
}

void Form::show(Modality modality) {
  load();
  if (!loaded_)
    return; // Load itself unloaded the form
  ui().show(*this, modality);
}

void Form::hide() {
  if (!visible_)
    return;
  ui().hidden(*this);
}

// An unloaded form counts as closed; Unload runs only when no QueryUnload handler cancelled.
bool Form::unload(UnloadMode mode) {
  if (!loaded_)
    return true;
  bool cancel = false;
  QueryUnload(cancel, mode);
  if (cancel)
    return false;
  Unload();
  discard();
  return true;
}

// The backend hears of a shown form before visible_ is cleared; the controls stay until the next
// load.
void Form::discard() {
  if (!loaded_)
    return;
  if (visible_)
    ui().hidden(*this);
  loaded_ = false;
  visible_ = false;
  modal_ = false;
  activeControl_ = nullptr;
}

// Validate runs only when the focus actually moves; a null control clears the focus once that
// check passes.
bool Form::setFocus(Control *control) {
  if (control == activeControl_)
    return true;
  if (activeControl_ && activeControl_->onValidate) {
    bool cancel = false;
    activeControl_->onValidate(cancel);
    if (cancel)
      return false;
  }
  activeControl_ = control;
  if (control && control->onGotFocus)
    control->onGotFocus();
  if (visible_)
    ui().focusChanged(*this, control);
  return true;
}

// A second control with the same name and index replaces the first in the name map, so find
// returns the newer one while both stay in controls_.
Control *Form::add(Kind kind, const std::string &name, int index) {
  controls_.push_back(std::make_unique<Control>(*this, kind, name, index));
  Control *c = controls_.back().get();
  byName_[{name, index}] = c;
  if (kind == Kind::Timer)
    timers_.push_back(c);
  return c;
}

Control *Form::createControl(Kind kind, const std::string &name) {
  Control *c = add(kind, name);
  c->visible = false;
  return c;
}

Control *Form::find(const std::string &name, int index) const {
  auto it = byName_.find({name, index});
  return it == byName_.end() ? nullptr : it->second;
}

Control &Form::control(const std::string &name, int index) const {
  Control *c = find(name, index);
  VENTORA_ASSERT(c, "form " + name_ + " has no control " + name +
                        (index >= 0 ? "(" + std::to_string(index) + ")" : std::string()));
  return *c;
}

const std::vector<Control *> &Form::timers() const {
  return timers_;
}

} // namespace forms
