// The key of an encrypted file, derived from the password once per file. Internal to the
// encrypted-file backend.
#pragma once

#include "platform/store/Backend.h"

#include <functional>
#include <map>
#include <string>

namespace store::backend::sqlcipher {

// The bytes of salt at the start of every encrypted file (SQLCipher 3.x).
inline constexpr int SaltSize = 16;

// The key pragma value for a file with this salt (SaltSize bytes): derived once per salt, then
// taken from the cache. The text contains the raw key and the salt so that SQLCipher runs no
// derivation.
Result<std::string> rawKeyFor(std::map<std::string, std::string> &cache,
                              const std::string &password, const unsigned char *salt);

// The text of the key pragma for a file, from its first bytes (and how many there are).
using KeyForHead = std::function<Result<std::string>(const unsigned char *head, int length)>;

// The salt heads the file. Files too short to hold one, and plain SQLite files, are known not
// to be encrypted databases; any other file that does not decrypt is reported as a wrong key,
// since the two cannot be told apart. Keeps `path` and `key` by reference: both must outlive
// the function returned.
KeyForHead keyOfPassword(const std::string &path, const Key &key);
// The same for the key's previous password.
KeyForHead keyOfPrevious(const std::string &path, const Key &key);
// Once the previous password has opened the file with this salt: every later open of it (and
// every reopen of a connection) takes that key at once.
void adoptPrevious(const Key &key, const unsigned char *salt);

} // namespace store::backend::sqlcipher
