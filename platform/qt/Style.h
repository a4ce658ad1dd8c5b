// How the model's fonts and colours look in Qt.
#pragma once

#include "platform/forms/Control.h"

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace qtui {

// The free font that stands in for a font family as designed, at the given pixels per point.
QFont qtFont(const forms::Font &font, double pixelsPerPoint);
QColor qtColour(forms::Colour c);
QString hexColour(forms::Colour c);
// Back and fore colours of a widget in every state, set only when they differ.
void setPaletteColours(QWidget *w, forms::Colour back, forms::Colour fore);

} // namespace qtui
