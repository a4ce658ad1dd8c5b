// Pictures of forms for tests and tools: a form drawn offscreen at 96 dpi.
#pragma once

#include "platform/forms/Form.h"

#include <QImage>
#include <QSize>

#include <string>
#include <vector>

namespace qtui {

// The client area of a form with its widgets at 96 dpi (15 twips a pixel). Needs a QApplication.
QImage renderForm(forms::Form &form);
bool saveFormPng(forms::Form &form, const std::string &path);
// The shown labels of a form whose text would be cut off at the given screen dpi, even after
// the window grows or shrinks them as far as their neighbours allow ("name" or "name(index)").
std::vector<std::string> labelsThatDoNotFit(forms::Form &form, double dpi);
// The shown labels and buttons of a form whose text would be cut off on a screen of `screen`
// pixels at the given dpi, where a form larger than the screen is drawn smaller as a whole.
std::vector<std::string> textsCutOffOnScreen(forms::Form &form, double dpi, QSize screen);

} // namespace qtui
