// A control of a form: its appearance, geometry in twips and event handlers.
#include "platform/forms/Control.h"

#include "platform/forms/Form.h"
#include "platform/forms/Ui.h"

namespace forms {

Control::Control(Form &form, Kind kind, std::string name, int index)
    : form_(&form), kind_(kind), name_(std::move(name)), index_(index) {
  switch (kind) {
  case Kind::TextBox:
  case Kind::ComboBox:
    backColor = colours::window;
    border = true;
    break;
  case Kind::Label:
    tabStop = false;
    break;
  case Kind::Line:
  case Kind::Shape:
  case Kind::Timer:
  case Kind::Frame:
    tabStop = false;
    break;
  default:
    break;
  }
  // Each control takes the form's next z value, so later-created controls start in front.
  zOrder = form.nextZ();
}

std::string Control::displayName() const {
  if (index_ < 0)
    return name_;
  return name_ + "(" + std::to_string(index_) + ")";
}

void Control::setText(const std::string &text) {
  // An unchanged text keeps the caret and selection and raises no Change.
  if (text == text_)
    return;
  text_ = text;
  selStart = 0;
  selLength = 0;
  if (onChange)
    onChange();
}

void Control::selectAll() {
  selStart = 0;
  selLength = int(text_.size());
}

void Control::setListIndex(int index) {
  // Out-of-range indexes are ignored and raise no Click. An index of -1 clears the selection but
  // leaves the text.
  if (index < -1 || index >= int(items.size()))
    return;
  listIndex_ = index;
  // The text is replaced only when it differs; this raises Click but not Change.
  if (index >= 0 && text_ != items[index]) {
    text_ = items[index];
    selStart = 0;
    selLength = 0;
  }
  if (onClick)
    onClick();
}

void Control::setValue(bool value) {
  // Clearing raises no Click and leaves the other buttons as they are.
  if (!value) {
    value_ = false;
    return;
  }
  for (auto &other : form_->controls()) {
    // Only option buttons sharing this container pointer are cleared, and this one is set
    // afterwards.
    if (other.get() != this && other->kind() == Kind::OptionButton && other->container == container)
      other->value_ = false;
  }
  value_ = true;
  if (onClick)
    onClick();
}

void Control::setInterval(int ms) {
  interval_ = ms;
  // The generation is bumped even when ms equals the current interval, so every restart shows in
  // timerGeneration. The ui is told only when one exists.
  ++timerGeneration_;
  if (hasUi())
    ui().timerChanged(*this);
}

void Control::setTimerEnabled(bool on) {
  // The timer's on/off state is the control's general enabled flag.
  enabled = on;
  ++timerGeneration_;
  if (hasUi())
    ui().timerChanged(*this);
}

void Control::bringToFront() {
  zOrder = form_->nextZ();
}

} // namespace forms
