// Reading and writing uncompressed BMP files.
#include "visit/Bitmap.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// This caps each side of the picture; at 16384 by 16384 the RGB buffer is 805,306,368 bytes, so
// the size products stay bounded.
constexpr int MaxSide = 16384;
constexpr std::uint32_t Uncompressed = 0; // BI_RGB
constexpr std::uint32_t BitFields = 3;    // BI_BITFIELDS: only as the plain 32-bit layout

// Reads little-endian, as BMP headers are stored. The caller must keep at+3 inside b; the fixed
// offsets up to 49 lie within the 54 bytes checked first.
std::uint32_t u32(const std::vector<std::uint8_t> &b, size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t> &b, size_t at) {
  return std::uint16_t(b[at] | b[at + 1] << 8);
}

support::Error bad(const std::string &path, const std::string &why) {
  return support::Error::format(support::codes::BadPicture, path + ": " + why);
}

// Appends v little-endian, the byte order of BMP headers.
void put32(std::vector<std::uint8_t> &b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(std::uint8_t(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t> &b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}

} // namespace

support::Result<forms::Image> ReadBitmap(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return bad(path, "the file cannot be opened");
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  // 54 bytes is the 14-byte file header plus the 40-byte info header, the smallest layout that is
  // read.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
    return bad(path, "not a BMP file");
  const std::uint32_t dataOffset = u32(b, 10);
  const std::uint32_t headerSize = u32(b, 14);
  // Info headers of 40 bytes or more are accepted. The sum is computed in 64 bits so a huge
  // headerSize cannot wrap around.
  if (headerSize < 40 || 14 + std::uint64_t(headerSize) > b.size())
    return bad(path, "unsupported BMP header");
  const std::int32_t width = std::int32_t(u32(b, 18));
  const std::int32_t rawHeight = std::int32_t(u32(b, 22));
  const int bits = u16(b, 28);
  const std::uint32_t compression = u32(b, 30);
  const bool topDown = rawHeight < 0;
  // The height is negated in 64 bits, so even the most negative 32-bit value is negated safely
  // before the size check rejects it.
  const std::int64_t height = topDown ? -std::int64_t(rawHeight) : rawHeight;
  if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide)
    return bad(path, "unsupported picture size");
  if (bits != 8 && bits != 24 && bits != 32)
    return bad(path, "only 8, 24 and 32 bits per pixel are read");
  if (!(compression == Uncompressed || (compression == BitFields && bits == 32)))
    return bad(path, "compressed BMP files are not read");

  std::vector<std::uint8_t> palette; // BGRX entries
  if (bits == 8) {
    // A count of 0, or one above 256, is read as a full 256-entry palette.
    std::uint32_t colours = u32(b, 46);
    if (colours == 0 || colours > 256)
      colours = 256;
    // The palette starts right after the info header; 256 colours take 1024 bytes.
    size_t at = 14 + headerSize;
    if (at + colours * 4 > b.size())
      return bad(path, "the palette is cut short");
    palette.assign(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + colours * 4));
  }
  // Rows are padded to a multiple of 4 bytes: width 10 at 24 bits gives (240+31)/32*4 = 32 bytes,
  // 30 of pixels and 2 of padding.
  const size_t rowBytes = (size_t(width) * size_t(bits) + 31) / 32 * 4;
  // The whole pixel area is checked once, so the loops below read without further bounds checks.
  if (std::uint64_t(dataOffset) + rowBytes * std::uint64_t(height) > b.size())
    return bad(path, "the pixel data is cut short");

  forms::Image image;
  image.width = width;
  image.height = int(height);
  image.rgb.resize(size_t(width) * size_t(height) * 3);
  for (std::int64_t y = 0; y < height; ++y) {
    // A bottom-up file stores the last image row first, so y = 0 reads file row height-1.
    const size_t fileRow = size_t(topDown ? y : height - 1 - y);
    const std::uint8_t *src = b.data() + dataOffset + fileRow * rowBytes;
    std::uint8_t *dst = image.rgb.data() + size_t(y) * size_t(width) * 3;
    for (std::int32_t x = 0; x < width; ++x, dst += 3) {
      const std::uint8_t *bgr = nullptr;
      if (bits == 8) {
        size_t index = src[x];
        // With a 16-colour palette of 64 bytes, index 16 gives 66 >= 64 and is refused.
        if (index * 4 + 2 >= palette.size())
          return bad(path, "a pixel names a colour outside the palette");
        bgr = &palette[index * 4];
      } else {
        bgr = src + size_t(x) * size_t(bits / 8);
      }
      // The file stores blue, green, red; the image is red, green, blue. A 32-bit pixel's fourth
      // byte is ignored.
      dst[0] = bgr[2];
      dst[1] = bgr[1];
      dst[2] = bgr[0];
    }
  }
  return image;
}

support::Status WriteBitmap(const std::string &path, const forms::Image &image) {
  if (image.empty() || image.rgb.size() != size_t(image.width) * size_t(image.height) * 3)
    return support::Error::format(support::codes::BadPicture, path + ": no picture to write");
  // Width 10 gives (30+3)/4*4 = 32 bytes per row.
  const size_t rowBytes = (size_t(image.width) * 3 + 3) / 4 * 4;
  const size_t dataSize = rowBytes * size_t(image.height);
  std::vector<std::uint8_t> b;
  b.reserve(54 + dataSize);
  b.push_back('B');
  b.push_back('M');
  put32(b, std::uint32_t(54 + dataSize));
  put32(b, 0);
  // The pixel data starts right after the two headers, since a 24-bit file has no palette.
  put32(b, 54);
  put32(b, 40);
  put32(b, std::uint32_t(image.width));
  // A positive height marks the rows as bottom-up, so the loop below writes the last image row
  // first.
  put32(b, std::uint32_t(image.height)); // bottom-up
  put16(b, 1);
  put16(b, 24);
  put32(b, Uncompressed);
  put32(b, std::uint32_t(dataSize));
  put32(b, 3780); // 96 dpi
  put32(b, 3780);
  put32(b, 0);
  put32(b, 0);
  for (int y = image.height - 1; y >= 0; --y) {
    const std::uint8_t *src = image.rgb.data() + size_t(y) * size_t(image.width) * 3;
    for (int x = 0; x < image.width; ++x) {
      b.push_back(src[x * 3 + 2]);
      b.push_back(src[x * 3 + 1]);
      b.push_back(src[x * 3]);
    }
    // Zero bytes pad each row up to rowBytes.
    for (size_t pad = size_t(image.width) * 3; pad < rowBytes; ++pad)
      b.push_back(0);
  }
  // Writing to a side file and renaming it leaves any existing picture at path intact if the write
  // fails.
  std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // The stream closes at the end of this block, before the rename.
    if (!out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size())))
      return support::Error::format(support::codes::BadPicture, tmp + ": cannot be written");
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return support::Error::format(support::codes::BadPicture, path + ": cannot be written");
  }
  return support::success();
}
