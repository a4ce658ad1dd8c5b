// The experimenters' passwords: stored only as salted slow hashes (argon2id).
#pragma once

#include <string>

// The hash to store for a password; empty when hashing failed (out of memory).
std::string HashPassword(const std::string &password);
// True exactly when `password` is the one the stored hash was made from. An empty or malformed
// hash never matches.
bool VerifyPassword(const std::string &storedHash, const std::string &password);
// A new random password of letters and digits, for a first experimenter account.
std::string GeneratePassword(int length = 16);
