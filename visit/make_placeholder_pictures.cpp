// Writes stand-in instruction pictures Images/<A..D>/picBox1..6.bmp into a program folder,
// leaving every picture that is already there untouched (real screenshots replace these).
#include "visit/Bitmap.h"
#include "visit/PlaceholderPicture.h"

#include <filesystem>
#include <iostream>
#include <string>

namespace {

// What the annotated screenshot on each instruction page shows.
const char *const Subjects[6][2] = {
    {"THE TANK LEVEL", "AND THE START YEAR"},   {"THE GOAL BAND", "AND THE EMISSIONS"},
    {"THE EMISSION RANGES", "FROM AND TO"},     {"THE ABSORPTIONS", "AND THE EMISSIONS BOXES"},
    {"THE THREE GRAPHS", "AND THE CALCULATOR"}, {"THE CURRENT AND", "TOTAL COST"},
};

// The picture boxes' size in pixels at 96 dpi: 10815 by 6375 twips.
constexpr int Width = 721, Height = 425;

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: make_placeholder_pictures IMAGES_FOLDER\n";
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path images = argv[1];
  int failures = 0;
  for (char letter : {'A', 'B', 'C', 'D'}) {
    const fs::path folder = images / std::string(1, letter);
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (int i = 1; i <= 6; ++i) {
      const fs::path file = folder / ("picBox" + std::to_string(i) + ".bmp");
      if (fs::exists(file))
        continue;
      auto picture =
          PlaceholderPicture(Width, Height,
                             {std::string("CONDITION ") + letter + "  PICTURE " + std::to_string(i),
                              "SCREENSHOT OF", Subjects[i - 1][0], Subjects[i - 1][1]});
      auto written = WriteBitmap(file.string(), picture);
      if (!written) {
        std::cerr << "make_placeholder_pictures: " << written.error().message << "\n";
        ++failures;
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
