// The framing of the channel between ventora-web and a visit: each message a 4-byte big-endian
// length, then that many bytes of JSON text. The length's top bit marks a message the server
// itself says (start, attached, detached). A page's messages are relayed with it clear, so a
// page that writes {"t":"attached"} cannot pass for the server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace web::channel {

inline constexpr std::uint32_t FromServer = 0x80000000u;

inline std::string frame(std::string_view json, bool fromServer) {
  const std::uint32_t n = std::uint32_t(json.size()) | (fromServer ? FromServer : 0u);
  std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  out.append(json);
  return out;
}

struct Header {
  std::uint32_t length = 0;
  bool fromServer = false;
};

// The header at the start of `bytes`, which holds at least 4 bytes.
inline Header header(const char *bytes) {
  const auto *b = reinterpret_cast<const unsigned char *>(bytes);
  const std::uint32_t n = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
                          std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
  return {n & ~FromServer, (n & FromServer) != 0};
}

} // namespace web::channel
