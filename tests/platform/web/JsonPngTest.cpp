// The parts of the channel's messages: the JSON reader's values and the PNG pictures.
#include "platform/web/Json.h"
#include "platform/web/Png.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

// Checks that the JSON reader decodes escapes, surrogate pairs, raw UTF-8 and an embedded zero,
// and keeps to its nesting and size limits. It also checks that quoted output reads back to the
// same bytes. The PNG test decodes the data URL from pngDataUrl with unbase64 and walks the
// chunks, checking each CRC with zlib. It then inflates the IDAT bytes and compares every pixel
// with the source image.
TEST(JsonReader, ReadsEscapesSurrogatesAndNumbersAsWritten) {
  struct Case {
    const char *json;
    std::string text; // the string's value
  } strings[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\n\r\t\b\f")", "\n\r\t\b\f"},
      {R"("\u00e9\u20AC")", "é€"},
      {R"("\ud83d\ude00")", "😀"},
      {"\"😀 é\"", "😀 é"},
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const auto &c : strings) {
    SCOPED_TRACE(c.json);
    auto v = web::parseJson(c.json);
    ASSERT_TRUE(v.ok()) << v.error().message;
    EXPECT_EQ(v->type, web::Json::Type::String);
    EXPECT_EQ(v->text, c.text);
  }
  auto v = web::parseJson(R"( {"a":[1,-2.5,3e2,0,true,false,null],"b":{}} )");
  ASSERT_TRUE(v.ok()) << v.error().message;
  const auto &a = v->find("a")->items;
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[1].number, -2.5);
  EXPECT_EQ(a[2].number, 300);
  // 3e2 counts as an integer although it is written with an exponent; -2.5 does not.
  EXPECT_TRUE(a[2].isInteger());
  EXPECT_FALSE(a[1].isInteger());
  EXPECT_EQ(a[6].type, web::Json::Type::Null);
}

TEST(JsonReader, KeepsToItsLimits) {
  // Nesting of 16 levels is accepted and 17 is refused.
  EXPECT_TRUE(web::parseJson(std::string(16, '[') + std::string(16, ']')).ok());
  EXPECT_FALSE(web::parseJson(std::string(17, '[') + std::string(17, ']')).ok());
  // maxBytes characters plus the two quotes exceed maxBytes, so the text must be refused.
  const std::string big = "\"" + std::string(web::JsonLimits{}.maxBytes, 'x') + "\"";
  EXPECT_FALSE(web::parseJson(big).ok());
}

TEST(JsonWriter, QuotesWhatTheReaderReadsBack) {
  // The text mixes escapes, a control byte and multibyte UTF-8, so quoted has to escape some
  // characters and pass the others through intact.
  const std::string text = "a\"\\\n\x01 é😀";
  auto back = web::parseJson(web::quoted(text));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->text, text);
  EXPECT_EQ(web::number(15360), "15360");
  EXPECT_EQ(web::number(8.25), "8.25");
}

// Each character adds 6 bits to v, and a byte is emitted whenever 8 or more are pending: four
// characters, 24 bits, give three bytes. Decoding stops at the first '='.
std::vector<unsigned char> unbase64(const std::string &s) {
  static const std::string table =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> out;
  unsigned v = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=')
      break;
    v = (v << 6) | unsigned(table.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back((unsigned char)(v >> bits));
    }
  }
  return out;
}

// Reads a big-endian 32-bit value, the order PNG uses for chunk lengths, sizes and CRCs.
std::uint32_t get32(const unsigned char *p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}

TEST(Png, HoldsThePixelsWithSoundChunks) {
  forms::Image image{3, 2, {}};
  // 3 × 2 pixels × 3 bytes gives 18 bytes, with values from 0 to 238 in steps of 14.
  for (int i = 0; i < 18; ++i)
    image.rgb.push_back((unsigned char)(i * 14));
  const std::string url = web::pngDataUrl(image);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  const auto png = unbase64(url.substr(prefix.size()));
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
  std::vector<unsigned char> idat;
  std::vector<std::string> types;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so it takes 12 + length
  // bytes.
  for (size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = get32(&png[at]);
    ASSERT_LE(at + 12 + length, png.size());
    const std::string type(png.begin() + long(at) + 4, png.begin() + long(at) + 8);
    types.push_back(type);
    // The CRC covers the type and the data but not the length field.
    EXPECT_EQ(crc32(0, &png[at + 4], uInt(length + 4)), get32(&png[at + 8 + length])) << type;
    if (type == "IHDR") {
      EXPECT_EQ(get32(&png[at + 8]), 3u);
      EXPECT_EQ(get32(&png[at + 12]), 2u);
    }
    if (type == "IDAT")
      idat.insert(idat.end(), png.begin() + long(at) + 8, png.begin() + long(at + 8 + length));
    at += 12 + length;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // Each row is one filter byte plus 3 pixels × 3 bytes, so 10 bytes, and two rows make 20.
  std::vector<unsigned char> raw(2 * (1 + 9));
  uLongf size = uLongf(raw.size());
  ASSERT_EQ(uncompress(raw.data(), &size, idat.data(), uLong(idat.size())), Z_OK);
  ASSERT_EQ(size, raw.size());
  for (int y = 0; y < 2; ++y) {
    // Filter type 0 stores row bytes unchanged, so they can be compared directly with image.rgb.
    EXPECT_EQ(raw[size_t(y) * 10], 0) << "no filter";
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(raw[size_t(y) * 10 + 1 + size_t(i)], image.rgb[size_t(y) * 9 + size_t(i)]);
  }
}

} // namespace
