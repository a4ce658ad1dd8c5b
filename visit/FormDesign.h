// Helpers for the forms' Design(): creating a control at its place with its caption and font.
#pragma once

#include "forms/Form.h"

#include <string>

namespace design {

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

} // namespace design
