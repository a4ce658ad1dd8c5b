// Checking the configuration of every version, shared by `check` and `config import`.
#pragma once

#include "platform/store/Store.h"

#include <string>
#include <vector>

namespace admin {

// The versions named, or every version of tblSetup when none is, in the order of their names.
support::Result<std::vector<std::string>> VersionsToCheck(store::Database &db,
                                                          const std::vector<std::string> &versions);

// The problems of the named versions, or of every version of tblSetup when `versions` is empty,
// one line each. An empty tblSetup is itself a problem: the login would offer no version.
std::vector<std::string> CheckConfiguration(store::Database &db,
                                            const std::vector<std::string> &versions);

// What `check` warns about beyond what the program refuses: a design that runs but that
// the researcher cannot have meant. Warnings leave the exit status 0.
struct Warning {
  std::string version; // empty: the database as a whole
  std::string text;    // one line, naming the version, the table and the column
};

// The texts of each version's language: names missing or unknown, {…} values a text does not
// know, a goal the texts state otherwise than the version has it.
std::vector<Warning> CheckTexts(store::Database &db, const std::vector<std::string> &versions);

// The design of each version: allowed ranges of 0 to 0 in years a participant decides, a goal
// band upside down, a version without its own instruction pictures or demonstration.
std::vector<Warning> CheckDesign(store::Database &db, const std::vector<std::string> &versions);

} // namespace admin
