// The server's numbered parameters for the store's `?` marks.
#include "platform/store/PgPlaceholders.h"

namespace store::backend::postgresql {

std::string numberedParameters(const std::string &sql) {
  std::string out;
  out.reserve(sql.size() + 8);
  int n = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    // A quoted run is copied whole, with its closing quote; an unclosed one runs to the end and
    // finishes the loop.
    if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      while (j < sql.size() && sql[j] != c)
        ++j;
      out.append(sql, i, j + 1 - i);
      i = j;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t j = sql.find('\n', i);
      j = j == std::string::npos ? sql.size() : j;
      out.append(sql, i, j - i);
      // Stops before the newline, which the next round copies as an ordinary character; for
      // example "x = ? -- ?" gives "x = $1 -- ?".
      i = j - 1;
    } else if (c == '?') {
      out += "$" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

} // namespace store::backend::postgresql
