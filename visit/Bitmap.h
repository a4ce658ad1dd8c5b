// Reading and writing uncompressed BMP files, the picture format of the instruction pages.
#pragma once

#include "platform/forms/Control.h"
#include "platform/support/Result.h"

#include <string>

// Reads an uncompressed BMP of 8 (palette), 24 or 32 bits per pixel, stored bottom-up or
// top-down. Any other file, a compressed one or one larger than 16384 pixels a side is an
// error.
support::Result<forms::Image> ReadBitmap(const std::string &path);

// Writes a 24-bit uncompressed BMP.
support::Status WriteBitmap(const std::string &path, const forms::Image &image);
