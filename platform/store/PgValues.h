// Column values to and from the server's text form. Internal to the server backend.
#pragma once

#include "platform/store/Store.h"

#include <libpq-fe.h>

#include <string>
#include <vector>

namespace store::backend::postgresql {

// A column value from its text as the server sends it and the type number of its column:
// booleans, the integer types and the floating types become numbers, everything else text of
// `length` bytes. `text` must be a value, not a Null.
Value decodedValue(Oid type, const char *text, int length);

// A column of a result row, Null included.
Value valueOf(const PGresult *res, int row, int column);

// The parameters of a statement as libpq takes them: one text per value, a null pointer for a
// Null. Holds the texts it points at, so it stays where it was made.
class ParameterTexts {
public:
  explicit ParameterTexts(const std::vector<Value> &params);
  ParameterTexts(const ParameterTexts &) = delete;
  ParameterTexts &operator=(const ParameterTexts &) = delete;

  int count() const { return int(values_.size()); }
  const char *const *values() const { return values_.data(); }

private:
  std::vector<std::string> texts_;
  std::vector<const char *> values_;
};

} // namespace store::backend::postgresql
