// A small PNG writer: 8-bit RGB, no filtering, deflated by zlib. The pictures are the
// instruction pages and the simulator's, each sent once per connection.
#include "platform/web/Png.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace web {

namespace {

void put32(std::vector<unsigned char> &out, std::uint32_t v) {
  out.push_back((unsigned char)(v >> 24));
  out.push_back((unsigned char)(v >> 16));
  out.push_back((unsigned char)(v >> 8));
  out.push_back((unsigned char)v);
}

void chunk(std::vector<unsigned char> &out, const char *type,
           const std::vector<unsigned char> &data) {
  put32(out, std::uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
  put32(out, std::uint32_t(crc));
}

std::string base64(const std::vector<unsigned char> &data) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == data.size()) {
    const std::uint32_t v = data[i] << 16;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

} // namespace

std::string pngDataUrl(const forms::Image &image) {
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A picture whose pixels do not fill its size is sent as one white pixel rather than read
  // past its end.
  const bool blank = image.empty() || image.width < 0 || image.height < 0 ||
                     image.rgb.size() < size_t(image.width) * size_t(image.height) * 3;
  const int w = blank ? 1 : image.width;
  const int h = blank ? 1 : image.height;
  std::vector<unsigned char> header;
  put32(header, std::uint32_t(w));
  put32(header, std::uint32_t(h));
  header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, no filter, no interlace
  chunk(png, "IHDR", header);

  std::vector<unsigned char> raw;
  raw.reserve(size_t(h) * (size_t(w) * 3 + 1));
  for (int y = 0; y < h; ++y) {
    raw.push_back(0); // no filter on this row
    if (blank) {
      raw.insert(raw.end(), {255, 255, 255});
      continue;
    }
    const auto *row = image.rgb.data() + size_t(y) * size_t(w) * 3;
    raw.insert(raw.end(), row, row + size_t(w) * 3);
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<unsigned char> packed(size);
  if (compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 6) != Z_OK)
    size = 0;
  packed.resize(size);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return "data:image/png;base64," + base64(png);
}

} // namespace web
