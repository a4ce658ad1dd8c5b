// Pictures of forms for tests and tools: a form drawn offscreen at 96 dpi.
#pragma once

#include "forms/Form.h"

#include <QImage>

#include <string>

namespace qtui {

// The client area of a form with its widgets at 96 dpi (15 twips a pixel). Needs a QApplication.
QImage renderForm(forms::Form &form);
bool saveFormPng(forms::Form &form, const std::string &path);

} // namespace qtui
