// The key of an encrypted file, derived from the password once per file.
#include "platform/store/SqliteKeys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace store::backend::sqlcipher {

namespace {

// SQLCipher 3.x defaults: PBKDF2-HMAC-SHA1, 64000 iterations, a 256-bit key, a 16-byte salt at
// the start of the file.
constexpr int KdfIterations = 64000;
constexpr int RawKeySize = 32;

// Each byte becomes two lowercase hex digits, high half first, so the text is twice `n` long; the
// byte 0xA5 gives "a5".
std::string toHex(const unsigned char *bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

} // namespace

Result<std::string> rawKeyFor(std::map<std::string, std::string> &cache,
                              const std::string &password, const unsigned char *salt) {
  // The salt's hex text keys the cache, so files that share a salt share one derivation, and each
  // password has its own map.
  std::string saltHex = toHex(salt, SaltSize);
  if (auto it = cache.find(saltHex); it != cache.end())
    return it->second;
  unsigned char raw[RawKeySize];
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), salt, SaltSize, KdfIterations,
                             RawKeySize, raw) != 1)
    return makeError(errors::Other, "The key of the database could not be derived.");
  std::string pragma = "x'" + toHex(raw, RawKeySize) + saltHex + "'";
  // The raw bytes are wiped once their hex copy exists; the copy in the cache and the one returned
  // stay in memory.
  OPENSSL_cleanse(raw, sizeof raw);
  cache.emplace(saltHex, pragma);
  return pragma;
}

namespace {

KeyForHead keyOf(const std::string &path, const Key &key, bool previous) {
  return [&path, &key, previous](const unsigned char *salt, int length) -> Result<std::string> {
    // readHead returns fewer bytes than SaltSize for a short file; an empty file gives 0 and is
    // refused here before any derivation.
    if (length != SaltSize)
      return makeError(errors::NotADatabase,
                       "The file \"" + path + "\" is not a database (it is too short).");
    // Sixteen bytes are compared: the fifteen letters of the plain SQLite header and the zero that
    // ends the literal.
    if (std::memcmp(salt, "SQLite format 3", 16) == 0)
      return makeError(errors::NotADatabase,
                       "The file \"" + path + "\" is not an encrypted database.");
    if (previous)
      return rawKeyFor(KeyAccess::previousRawKeys(key), key.previous(), salt);
    return rawKeyFor(KeyAccess::rawKeys(key), key.password(), salt);
  };
}

} // namespace

KeyForHead keyOfPassword(const std::string &path, const Key &key) {
  return keyOf(path, key, false);
}

KeyForHead keyOfPrevious(const std::string &path, const Key &key) {
  return keyOf(path, key, true);
}

void adoptPrevious(const Key &key, const unsigned char *salt) {
  const std::string saltHex = toHex(salt, SaltSize);
  auto &previous = KeyAccess::previousRawKeys(key);
  if (auto it = previous.find(saltHex); it != previous.end())
    KeyAccess::rawKeys(key)[saltHex] = it->second;
}

} // namespace store::backend::sqlcipher
