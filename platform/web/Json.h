// The JSON of the browser channel: a strict reader for what a page sends, bounded in size and
// depth, and the writing of strings for what the visit sends.
#pragma once

#include "platform/support/Result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

struct Json {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;                           // arrays
  std::vector<std::pair<std::string, Json>> members; // objects, in their order, names unique

  // The member called `name` of an object, or nullptr.
  const Json *find(std::string_view name) const;
  bool isInteger() const;
};

struct JsonLimits {
  std::size_t maxBytes = 64 * 1024;
  int maxDepth = 16;
};

// Reads one JSON value that fills the whole text (blanks around it aside). Strings must be
// valid UTF-8; \u escapes must pair surrogates; a name may appear once per object.
support::Result<Json> parseJson(std::string_view text, JsonLimits limits = {});

// `text` as a JSON string, quotes included.
std::string quoted(std::string_view text);
// A number as JSON writes it: integers without a fraction, others shortest round-trip.
std::string number(double value);

} // namespace web
