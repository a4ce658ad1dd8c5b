// The server's numbered parameters for the store's `?` marks. Internal to the server backend.
#pragma once

#include <string>

namespace store::backend::postgresql {

// Turns the `?` of an SQL text into the server's $1, $2, ... in order; marks inside quotes
// ('...' or "...") and `--` comments stay as they are. An unclosed quote runs to the end.
std::string numberedParameters(const std::string &sql);

} // namespace store::backend::postgresql
