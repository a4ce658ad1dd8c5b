// Helpers for the forms' Design(): creating a control at its place with its caption and font.
#pragma once

#include "platform/forms/Form.h"

#include <string>

namespace forms::design {

inline forms::Font font(const std::string &name, double size, bool bold = false,
                        bool italic = false) {
  forms::Font f;
  f.name = name;
  f.size = size;
  f.bold = bold;
  f.italic = italic;
  return f;
}

// A control of the form at left/top with the given size in twips.
inline forms::Control &place(forms::Form &form, forms::Kind kind, const std::string &name,
                             double left, double top, double width, double height,
                             const std::string &caption = {}, int index = -1) {
  forms::Control &c = *form.add(kind, name, index);
  c.left = left;
  c.top = top;
  c.width = width;
  c.height = height;
  c.caption = caption;
  return c;
}

// A line control from (x1, y1) to (x2, y2) in twips, `width` pixels wide.
inline forms::Control &line(forms::Form &form, const std::string &name, int index, double x1,
                            double y1, double x2, double y2, forms::Colour colour, int width = 1) {
  forms::Control &c = *form.add(forms::Kind::Line, name, index);
  c.x1 = x1;
  c.y1 = y1;
  c.x2 = x2;
  c.y2 = y2;
  c.borderColor = colour;
  c.borderWidth = width;
  return c;
}

} // namespace forms::design
