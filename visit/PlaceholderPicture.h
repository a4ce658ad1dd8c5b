// Stand-in pictures for the instruction pages: a framed grey picture with a few lines of large
// block letters saying what belongs there, drawn without any font library.
#pragma once

#include "platform/forms/Control.h"

#include <string>
#include <vector>

// A picture of the given size in pixels with `lines` centred on it. Letters, digits, blanks and
// . , : / - ( ) # are drawn (lower case as upper case); other characters are left blank.
forms::Image PlaceholderPicture(int width, int height, const std::vector<std::string> &lines);
