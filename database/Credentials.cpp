// The experimenters' passwords, stored only as salted slow hashes.
#include "database/Credentials.h"

#include <sodium.h>

namespace {
// Runs sodium_init once and keeps its result in a function-local static; each function below
// checks it first and gives an empty string or false when the library could not start.
bool ready() {
  static bool ok = sodium_init() >= 0;
  return ok;
}
} // namespace

std::string HashPassword(const std::string &password) {
  if (!ready())
    return {};
  // crypto_pwhash_str writes a NUL-terminated text holding the algorithm, its limits, the salt and
  // the hash, so returning the array copies up to that NUL.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return out;
}

bool VerifyPassword(const std::string &storedHash, const std::string &password) {
  // A stored text of crypto_pwhash_STRBYTES or more could not fit in buf with its terminator, so
  // it is refused before copying; the zeroed buf keeps a shorter copy terminated.
  if (!ready() || storedHash.empty() || storedHash.size() >= crypto_pwhash_STRBYTES)
    return false;
  char buf[crypto_pwhash_STRBYTES] = {};
  storedHash.copy(buf, storedHash.size());
  return crypto_pwhash_str_verify(buf, password.data(), password.size()) == 0;
}

std::string GeneratePassword(int length) {
  static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string out;
  if (!ready())
    return out;
  for (int i = 0; i < length; ++i)
    out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
  return out;
}
