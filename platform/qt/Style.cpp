// How the model's fonts and colours look in Qt.
#include "platform/qt/Style.h"

#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace qtui {

QFont qtFont(const forms::Font &font, double pixelsPerPoint) {
  const QString name = QString::fromStdString(font.name).toLower();
  QString family = QStringLiteral("Liberation Sans");
  if (name.contains(u"times") || (name.contains(u"serif") && !name.contains(u"sans")))
    family = QStringLiteral("Liberation Serif");
  else if (name.contains(u"courier") || name.contains(u"mono") || name.contains(u"consol"))
    family = QStringLiteral("Liberation Mono");
  QFont f(family);
  f.setPixelSize(std::max(1, int(std::lround(font.size * pixelsPerPoint))));
  f.setBold(font.bold);
  f.setItalic(font.italic);
  return f;
}

QColor qtColour(forms::Colour c) {
  return QColor(c.r, c.g, c.b);
}

QString hexColour(forms::Colour c) {
  return qtColour(c).name(QColor::HexRgb);
}

void setPaletteColours(QWidget *w, forms::Colour back, forms::Colour fore) {
  QPalette pal = w->palette();
  const QColor b = qtColour(back), f = qtColour(fore);
  bool changed = false;
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
      if (pal.color(group, role) != b)
        pal.setColor(group, role, b), changed = true;
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
      if (pal.color(group, role) != f)
        pal.setColor(group, role, f), changed = true;
  }
  for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
    if (pal.color(QPalette::Disabled, role) != b)
      pal.setColor(QPalette::Disabled, role, b), changed = true;
  if (changed)
    w->setPalette(pal);
}

// Draws the lines of a run of line controls with one pen. Wide pens are drawn as parallel thin
// lines next to each other: much faster than stroking, and the same pixels for the 1- and 2-pixel

} // namespace qtui
