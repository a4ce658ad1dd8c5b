// Reading the instruction pictures: the BMP layouts that are read and the files that are not.
#include "visit/Bitmap.h"
#include "visit/PlaceholderPicture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian, least significant byte first: 0x00000036 is written as 36 00 00 00.
void put32(Bytes &b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(std::uint8_t(v >> (8 * i)));
}
void put16(Bytes &b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}

// A BMP file with a 40-byte header; `pixels` are the rows as stored, padding included.
Bytes bmp(int width, int height, int bits, std::uint32_t compression, const Bytes &palette,
          const Bytes &pixels) {
  // The 2-byte signature is followed by the file size, two reserved bytes pairs and the pixel
  // offset.
  Bytes b{'B', 'M'};
  // The 14-byte file header plus the 40-byte info header make 54; the palette follows, so an
  // 8-byte palette puts the pixels at 62.
  std::uint32_t offset = 54 + std::uint32_t(palette.size());
  put32(b, offset + std::uint32_t(pixels.size()));
  put32(b, 0);
  put32(b, offset);
  put32(b, 40);
  put32(b, std::uint32_t(width));
  // A negative height is written as its two's complement, which the reader must take as a top-down
  // picture.
  put32(b, std::uint32_t(height));
  put16(b, 1);
  put16(b, std::uint16_t(bits));
  put32(b, compression);
  put32(b, std::uint32_t(pixels.size()));
  put32(b, 0);
  put32(b, 0);
  // Each palette entry takes 4 bytes, blue, green, red and an unused byte, so 8 bytes give 2
  // colours.
  put32(b, std::uint32_t(palette.size() / 4));
  put32(b, 0);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

class Bitmap : public ::testing::Test {
protected:
  // Every call overwrites the same per-process file, so each case reads only the bytes just
  // written.
  std::string write(const Bytes &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
  }
  void TearDown() override { std::filesystem::remove(path); }
  // The process id keeps test runs going on at the same time from writing the same file.
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("bitmap-test-" + std::to_string(::getpid()) + ".bmp");
};

TEST_F(Bitmap, TwentyFourBitPicturesSurviveWritingAndReading) {
  forms::Image img;
  // 3 pixels of 3 bytes make 9 bytes a row, padded to 12, so the padding is written and skipped on
  // reading.
  img.width = 3; // rows need padding
  img.height = 2;
  img.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(WriteBitmap(path.string(), img).ok());
  auto back = ReadBitmap(path.string());
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->height, 2);
  EXPECT_EQ(back->rgb, img.rgb);
}

TEST_F(Bitmap, PaletteAndThirtyTwoBitLayoutsAreRead) {
  // 8 bits, bottom-up 2 x 2: palette 0 blue, 1 white; the stored first row is the bottom one.
  Bytes palette = {255, 0, 0, 0, 255, 255, 255, 0};
  // Rows are 2 bytes padded to 4: the stored bottom row is indexes 0, 1, blue and white, the top
  // row 1, 1, both white; the result lists the top row first.
  auto eight = ReadBitmap(write(bmp(2, 2, 8, 0, palette, {0, 1, 0, 0, 1, 1, 0, 0})));
  ASSERT_TRUE(eight.ok()) << eight.error().message;
  EXPECT_EQ(eight->rgb, (Bytes{255, 255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255}));

  // 32 bits, top-down (negative height): BGRX.
  auto thirtyTwo = ReadBitmap(write(bmp(1, -2, 32, 0, {}, {10, 20, 30, 0, 40, 50, 60, 0})));
  ASSERT_TRUE(thirtyTwo.ok()) << thirtyTwo.error().message;
  EXPECT_EQ(thirtyTwo->height, 2);
  EXPECT_EQ(thirtyTwo->rgb, (Bytes{30, 20, 10, 60, 50, 40}));
}

TEST_F(Bitmap, FilesThatAreNotReadableBitmapsAreErrors) {
  // Two all-black entries, so the colour index 5 below lies outside it.
  Bytes palette(8, 0);
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"empty file", {}},
      {"not a bitmap", Bytes(60, 'x')},
      {"run-length compressed", bmp(2, 2, 8, 1, palette, Bytes(8, 0))},
      {"4 bits per pixel", bmp(2, 2, 4, 0, palette, Bytes(8, 0))},
      {"pixels cut short", bmp(4, 4, 24, 0, {}, Bytes(10, 0))},
      {"no width", bmp(0, 2, 24, 0, {}, Bytes(8, 0))},
      {"colour outside the palette", bmp(1, 1, 8, 0, palette, {5, 0, 0, 0})},
  };
  // 4 by 4 at 24 bits needs four 12-byte rows, 48 bytes, yet only 10 are given in the cut-short
  // case.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ReadBitmap(write(c.bytes)).ok());
  }
  EXPECT_FALSE(ReadBitmap((path.string() + ".missing")).ok());
}

TEST(Placeholder, PictureHasItsSizeAndShowsText) {
  // The pixel buffer holds 3 bytes a pixel, so 721 by 425 needs 919,275 bytes.
  forms::Image img = PlaceholderPicture(721, 425, {"CONDITION A  PICTURE 1"});
  ASSERT_EQ(img.width, 721);
  ASSERT_EQ(img.height, 425);
  ASSERT_EQ(img.rgb.size(), 721u * 425u * 3u);
  size_t ink = 0; // pixels in the letters' colour
  // Counts pixels of the letters' colour, red 32, green 48, blue 96; more than 1000 shows text was
  // drawn on the background.
  for (size_t i = 0; i < img.rgb.size(); i += 3)
    ink += img.rgb[i] == 32 && img.rgb[i + 1] == 48 && img.rgb[i + 2] == 96;
  EXPECT_GT(ink, 1000u);
}

} // namespace
