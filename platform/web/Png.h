// Pictures for the page: a loaded picture as a PNG data URL.
#pragma once

#include "platform/forms/Control.h"

#include <string>

namespace web {

// "data:image/png;base64,..." holding the 24-bit picture.
std::string pngDataUrl(const forms::Image &image);

} // namespace web
