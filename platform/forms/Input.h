// What a person does to a form, the same way in both backends: keys, clicks and focus moves go
// through the form's own handlers.
#pragma once

#include "platform/forms/Form.h"

#include <string>

namespace forms {

namespace keys {
inline constexpr int Backspace = 8;
inline constexpr int Enter = 13;
inline constexpr int CtrlX = 24;
inline constexpr int Escape = 27;
} // namespace keys

// A key with a character code pressed while `control` has the focus. Enter on a form with an
// enabled default button presses that button instead. Otherwise the control's KeyPress handler
// sees the code and may discard or change it; what is left is typed into a text or combo box
// (Backspace deletes). Returns the code that reached the control (0 when discarded).
int pressKey(Control &control, int code);

// Types each character of `text` through pressKey.
void typeText(Control &control, const std::string &text);

// A click by the person: only on a visible, enabled control. Option buttons become selected.
// Returns false when the control could not be clicked.
bool click(Control &control);

// Picks a list entry of a combo box as the person would.
bool choose(Control &combo, const std::string &item);

// Text the person puts in at once (pasted, dropped, or committed by an input method): the
// selection is removed, then every character goes through the control's KeyPress handler as if
// it were typed, so a box takes from a paste exactly what it would take from the keyboard. Line
// breaks (kept only by a multi-line box) and other control codes of the text are left out: a
// paste presses no keys, so a line break in the clipboard never submits a form.
void pasteText(Control &control, const std::string &text);

// Replaces the whole text without the KeyPress filter, as deleting and editing keys do (they
// only ever take characters away). Tests use it to set a box's text outright.
void editText(Control &control, const std::string &text);

} // namespace forms
