// Pictures of forms for tests and tools: a form drawn offscreen at 96 dpi.
#include "platform/qt/Render.h"

#include "platform/qt/FormWindow.h"

namespace qtui {

QImage renderForm(forms::Form &form) {
  // A window of its own, never shown on a screen, so that the picture does not depend on the
  // screen's dpi nor on a window the program may show.
  FormWindow window(form, 1.0 / 15.0);
  // Never shown: it gets no focus nor activation, so nothing reaches the model.
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.sync();
  QImage image(window.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  window.render(&image);
  window.detach();
  return image;
}

bool saveFormPng(forms::Form &form, const std::string &path) {
  return renderForm(form).save(QString::fromStdString(path), "PNG");
}

std::vector<std::string> labelsThatDoNotFit(forms::Form &form, double dpi) {
  FormWindow window(form, dpi / 1440.0);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.sync();
  auto names = window.labelsThatDoNotFit();
  window.detach();
  return names;
}

std::vector<std::string> textsCutOffOnScreen(forms::Form &form, double dpi, QSize screen) {
  FormWindow window(form, fittedPixelsPerTwip(form, dpi / 1440.0, screen));
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.sync();
  auto names = window.labelsThatDoNotFit();
  for (auto &name : window.buttonsThatDoNotFit())
    names.push_back(name);
  window.detach();
  return names;
}

} // namespace qtui
