// The participant's own rows of a result table, as the register and the resume read them.
#pragma once

#include "platform/store/Store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace participant {

// What the retry prompts name while the participant's rows are read.
inline constexpr const char *GettingLastTrial = "Getting last trial";

// Table names come from our own code, never from typed input; they are spliced into the query
// text, so anything but a plain identifier (the empty name included) reads as no table.
bool isIdentifier(const std::string &name);

// The participant's rows of `table`, newest event first; `where` adds conditions with their
// parameters after Subject and Version.
store::Source participantRows(const std::string &table, const std::string &columns,
                              const std::string &where, std::vector<store::Value> extra);

// GetLastTrial's work; false when a column of the newest row cannot be read (a damaged event
// table), which the login treats as a new participant rather than asking again and again.
bool readLastTrial(const std::string &table, std::int16_t &result);

} // namespace participant
