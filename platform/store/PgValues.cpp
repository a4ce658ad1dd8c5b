// Column values to and from the server's text form.
#include "platform/store/PgValues.h"

#include "platform/support/Number.h"

#include <cstdint>
#include <cstdlib>

namespace store::backend::postgresql {

namespace {

// Type numbers of the server's built-in types that arrive as numbers.
constexpr Oid BoolOid = 16, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, OidOid = 26, Float4Oid = 700,
              Float8Oid = 701, NumericOid = 1700;

} // namespace

Value decodedValue(Oid type, const char *text, int length) {
  switch (type) {
  case BoolOid:
    return Value(text[0] == 't');
  case Int2Oid:
  case Int4Oid:
  case Int8Oid:
  case OidOid:
    return Value(std::int64_t(std::strtoll(text, nullptr, 10)));
  case Float4Oid:
  case Float8Oid:
  case NumericOid: {
    // The server writes these in one fixed form ("1.5", "NaN", "Infinity") on every seat.
    double d = 0;
    support::ReadNumber(text, d);
    return Value(d);
  }
  default:
    return Value(std::string(text, std::size_t(length)));
  }
}

Value valueOf(const PGresult *res, int row, int column) {
  if (PQgetisnull(res, row, column))
    return Value();
  return decodedValue(PQftype(res, column), PQgetvalue(res, row, column),
                      PQgetlength(res, row, column));
}

ParameterTexts::ParameterTexts(const std::vector<Value> &params)
    : texts_(params.size()), values_(params.size()) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].isNull())
      continue;
    texts_[i] = params[i].asText();
    values_[i] = texts_[i].c_str();
  }
}

} // namespace store::backend::postgresql
