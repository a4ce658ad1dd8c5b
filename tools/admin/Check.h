// Checking the configuration of every version, shared by `check` and `config import`.
#pragma once

#include "platform/store/Store.h"

#include <string>
#include <vector>

namespace admin {

// The problems of the named versions, or of every version of tblSetup when `versions` is empty,
// one line each. An empty tblSetup is itself a problem: the login would offer no version.
std::vector<std::string> CheckConfiguration(store::Database &db,
                                            const std::vector<std::string> &versions);

} // namespace admin
