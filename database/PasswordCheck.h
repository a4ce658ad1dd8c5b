// The experimenters' credentials check.
#pragma once

#include <string>

// Sets PasswordMatches: true exactly when tblPasswords holds `username` and `password` is the
// one its stored hash was made from. An unknown user never matches.
void CheckPassword(const std::string &username, const std::string &password);
