// The settings file beside the program: the database password and the calculator's command.
// It is the one place where the password is kept; it is written readable by its owner only.
#pragma once

#include "support/Result.h"

#include <string>

struct Settings {
  std::string DatabasePassword; // opens the experiment database
  std::string Calculator;       // command line that starts the desktop calculator
};

inline constexpr const char *SettingsFileName = "ventora.ini";

// Reads "key = value" lines; '#' starts a comment. A missing file or password is an error.
support::Result<Settings> ReadSettings(const std::string &path);
// Writes the file with owner-only permissions; fails when it cannot.
support::Status WriteSettings(const std::string &path, const Settings &settings);
