// What a person's query on a server may call: the names of the functions an SQL text (or the
// server's EXPLAIN of it) calls, read past strings, quoted names and comments as the server
// reads them. Internal to the server backend.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace store::backend::postgresql {

// The names written before an opening bracket (a function's call, or a type's modifier: both
// are looked up among the functions, which costs nothing but a name that matches none),
// unquoted ones folded to lower case and every one cut to the server's 63 bytes. With
// `standardStrings` (the server's standard_conforming_strings) a backslash in '...' is an
// ordinary character. Nothing when the text spells a name or string with Unicode escapes
// (U&"..."), which only the server could read.
std::optional<std::set<std::string>> calledNames(const std::string &sql, bool standardStrings);

// The functions a person's query may call although the server counts them volatile: they only
// give numbers or times and change nothing.
bool harmlessVolatile(const std::string &name);

} // namespace store::backend::postgresql
