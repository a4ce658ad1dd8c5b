// Stand-in pictures for the instruction pages, drawn with a built-in 5 by 7 block font.
#include "visit/PlaceholderPicture.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

// Each character occupies a cell 6 pixels wide (one pixel of gap) and 10 high (three of line
// spacing), times the scale.
constexpr int GlyphW = 5, GlyphH = 7;

// Rows top to bottom; '#' is a set pixel.
const std::map<char, const char *> &glyphs() {
  // Each string holds 35 characters, 7 rows of 5, indexed as gy*5+gx. The map is built on the
  // first call only.
  static const std::map<char, const char *> g = {
      {'A', " ### #   ##   #######   ##   ##   #"}, {'B', "#### #   ##   ##### #   ##   ##### "},
      {'C', " ### #   ##    #    #    #   # ### "}, {'D', "#### #   ##   ##   ##   ##   ##### "},
      {'E', "######    #    #### #    #    #####"}, {'F', "######    #    #### #    #    #    "},
      {'G', " ### #   ##    # ####   ##   # ####"}, {'H', "#   ##   ##   #######   ##   ##   #"},
      {'I', " ###   #    #    #    #    #   ### "}, {'J', "  ###   #    #    #    # #  #  ##  "},
      {'K', "#   ##  # # #  ##   # #  #  # #   #"}, {'L', "#    #    #    #    #    #    #####"},
      {'M', "#   ### ### # ##   ##   ##   ##   #"}, {'N', "#   ###  ## # ##  ###   ##   ##   #"},
      {'O', " ### #   ##   ##   ##   ##   # ### "}, {'P', "#### #   ##   ##### #    #    #    "},
      {'Q', " ### #   ##   ##   ## # ##  #  ## #"}, {'R', "#### #   ##   ##### # #  #  # #   #"},
      {'S', " #####    #     ###     #    ##### "}, {'T', "#####  #    #    #    #    #    #  "},
      {'U', "#   ##   ##   ##   ##   ##   # ### "}, {'V', "#   ##   ##   ##   ##   # # #   #  "},
      {'W', "#   ##   ##   ## # ## # ## # # # # "}, {'X', "#   ##   # # #   #   # # #   ##   #"},
      {'Y', "#   ##   # # #   #    #    #    #  "}, {'Z', "#####    #   #   #   #   #    #####"},
      {'0', " ### #   ##  ### # ###  ##   # ### "}, {'1', "  #   ##    #    #    #    #   ### "},
      {'2', " ### #   #    #   #   #   #   #####"}, {'3', "#####   #   #     #     ##   # ### "},
      {'4', "   #   ##  # # #  # #####   #    # "}, {'5', "######    ####     #    ##   # ### "},
      {'6', "  ##  #   #    #### #   ##   # ### "}, {'7', "#####    #   #   #   #    #    #   "},
      {'8', " ### #   ##   # ### #   ##   # ### "}, {'9', " ### #   ##   # ####    #   #  ##  "},
      {' ', "                                   "}, {'.', "                          ##   ##  "},
      {',', "                     ##   ##    #  "}, {':', "      ##   ##        ##   ##       "},
      {'/', "    #    #   #   #   #   #    #    "}, {'-', "               #####               "},
      {'(', "   #   #   #    #    #     #     # "}, {')', " #     #     #    #    #   #   #   "},
      {'#', " # #  # # ##### # # ##### # #  # # "},
  };
  return g;
}

// Fills the half-open rectangle [x0,x1) by [y0,y1) after clipping it to the image. An empty or
// inverted rectangle draws nothing.
void fill(forms::Image &img, int x0, int y0, int x1, int y1, forms::Colour c) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, img.width);
  y1 = std::min(y1, img.height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      auto *p = &img.rgb[(size_t(y) * size_t(img.width) + size_t(x)) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
}

} // namespace

forms::Image PlaceholderPicture(int width, int height, const std::vector<std::string> &lines) {
  forms::Image img;
  // The size is at least 1 by 1, so the buffer is never empty.
  img.width = std::max(width, 1);
  img.height = std::max(height, 1);
  img.rgb.assign(size_t(img.width) * size_t(img.height) * 3, 0);
  // Dark grey first, then a light inner rectangle, leaves a 4-pixel frame. At 8 pixels a side or
  // less, clipping empties the inner fill.
  fill(img, 0, 0, img.width, img.height, forms::rgb(96, 96, 96));
  fill(img, 4, 4, img.width - 4, img.height - 4, forms::rgb(224, 228, 236));

  // Starting at 1, and rows at least 1, keeps the scale divisions from dividing by zero when the
  // list or every line is empty.
  size_t longest = 1;
  for (auto &l : lines)
    longest = std::max(longest, l.size());
  const int rows = std::max<int>(int(lines.size()), 1);
  // The largest scale at which the longest line and all the lines fit with a margin.
  int scale = std::min((img.width - 32) / int(longest * (GlyphW + 1)),
                       (img.height - 32) / (rows * (GlyphH + 3)));
  // At 640 by 480 with a 20-character longest line and 2 lines: 608/120 = 5 and 448/20 = 22, so
  // the scale is 5. Pictures narrower than 32 pixels give a negative scale, which is raised to 1;
  // text too long at scale 1 is clipped by fill.
  scale = std::clamp(scale, 1, 8);
  const int lineH = (GlyphH + 3) * scale;
  // Centres the block vertically. The extra scale puts each 7-row glyph one unit below its line's
  // top, leaving 1 unit above and 2 below in the 10-unit line.
  int y = (img.height - rows * lineH) / 2 + scale;
  for (const auto &line : lines) {
    // Each line is centred on its own length; a line too long gives a negative x and is clipped.
    int x = (img.width - int(line.size()) * (GlyphW + 1) * scale) / 2;
    for (char ch : line) {
      // The cast to unsigned char keeps bytes above 127 valid input for toupper. A character
      // without a glyph leaves its cell blank but still advances x.
      auto it = glyphs().find(char(std::toupper(static_cast<unsigned char>(ch))));
      if (it != glyphs().end()) {
        for (int gy = 0; gy < GlyphH; ++gy)
          for (int gx = 0; gx < GlyphW; ++gx)
            if (it->second[gy * GlyphW + gx] == '#')
              fill(img, x + gx * scale, y + gy * scale, x + (gx + 1) * scale, y + (gy + 1) * scale,
                   forms::rgb(32, 48, 96));
      }
      x += (GlyphW + 1) * scale;
    }
    y += lineH;
  }
  return img;
}
