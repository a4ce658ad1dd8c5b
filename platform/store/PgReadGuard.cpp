// The names of the functions an SQL text calls, read as the server's lexer reads the text.
#include "platform/store/PgReadGuard.h"

#include "platform/store/PgConnection.h"
#include "platform/store/PgErrors.h"

#include <algorithm>
#include <iterator>

namespace store::backend::postgresql {

namespace {

constexpr std::size_t NameBytes = 63; // NAMEDATALEN - 1: the server cuts longer names

bool identStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}

bool identPart(char c) {
  return identStart(c) || (c >= '0' && c <= '9') || c == '$';
}

class Lexer {
public:
  Lexer(const std::string &sql, bool standardStrings) : s_(sql), standard_(standardStrings) {}

  std::optional<std::set<std::string>> names() {
    std::set<std::string> out;
    while (i_ < s_.size()) {
      if (skipBlank())
        continue;
      const char c = s_[i_];
      if (c == '\'') {
        skipQuoted('\'', !standard_);
      } else if (c == '"') {
        std::string name = quotedName();
        if (followedByBracket())
          out.insert(cut(name));
      } else if (c == '$' && dollarQuote()) {
      } else if (identStart(c)) {
        const std::size_t start = i_;
        while (i_ < s_.size() && identPart(s_[i_]))
          ++i_;
        std::string word = s_.substr(start, i_ - start);
        // A letter right before a quote is a string's prefix: E'...' reads backslashes,
        // B'...', X'...' and N'...' are plain, and U& takes Unicode escapes.
        if (i_ < s_.size() && s_[i_] == '\'' && word.size() == 1) {
          skipQuoted('\'', lower(word[0]) == 'e' || !standard_);
          continue;
        }
        if (sameName(word, "u") && i_ < s_.size() && s_[i_] == '&' && i_ + 1 < s_.size() &&
            (s_[i_ + 1] == '\'' || s_[i_ + 1] == '"'))
          return std::nullopt;
        for (char &ch : word)
          ch = lower(ch);
        if (followedByBracket())
          out.insert(cut(word));
      } else {
        ++i_;
      }
    }
    return out;
  }

private:
  const std::string &s_;
  const bool standard_;
  std::size_t i_ = 0;

  static std::string cut(std::string name) {
    if (name.size() > NameBytes)
      name.resize(NameBytes);
    return name;
  }

  // Skips blanks and comments at the position; whether there were any.
  bool skipBlank() {
    const std::size_t from = i_;
    for (;;) {
      if (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) {
        ++i_;
      } else if (s_.compare(i_, 2, "--") == 0) {
        i_ = std::min(s_.find('\n', i_), s_.size());
      } else if (s_.compare(i_, 2, "/*") == 0) {
        // Block comments nest.
        int depth = 0;
        do {
          if (s_.compare(i_, 2, "/*") == 0) {
            ++depth;
            i_ += 2;
          } else if (s_.compare(i_, 2, "*/") == 0) {
            --depth;
            i_ += 2;
          } else {
            ++i_;
          }
        } while (depth > 0 && i_ < s_.size());
      } else {
        return i_ != from;
      }
    }
  }

  bool followedByBracket() {
    skipBlank();
    return i_ < s_.size() && s_[i_] == '(';
  }

  // From an opening quote to past its closing one; a doubled quote stands for itself.
  void skipQuoted(char quote, bool backslashes) {
    ++i_;
    while (i_ < s_.size()) {
      if (backslashes && s_[i_] == '\\') {
        i_ += 2;
      } else if (s_[i_] == quote) {
        ++i_;
        if (i_ < s_.size() && s_[i_] == quote)
          ++i_;
        else
          return;
      } else {
        ++i_;
      }
    }
  }

  std::string quotedName() {
    std::string name;
    ++i_;
    while (i_ < s_.size()) {
      if (s_[i_] == '"') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
          name += '"';
          i_ += 2;
          continue;
        }
        ++i_;
        break;
      }
      name += s_[i_++];
    }
    return name;
  }

  // $tag$...$tag$ (the tag may be empty); a $ that starts none ($1, a parameter) is left.
  bool dollarQuote() {
    std::size_t j = i_ + 1;
    if (j < s_.size() && identStart(s_[j]))
      while (j < s_.size() && identPart(s_[j]) && s_[j] != '$')
        ++j;
    if (j >= s_.size() || s_[j] != '$')
      return false;
    const std::string delimiter = s_.substr(i_, j + 1 - i_);
    const std::size_t end = s_.find(delimiter, j + 1);
    i_ = end == std::string::npos ? s_.size() : end + delimiter.size();
    return true;
  }
};

} // namespace

std::optional<std::set<std::string>> calledNames(const std::string &sql, bool standardStrings) {
  return Lexer(sql, standardStrings).names();
}

bool harmlessVolatile(const std::string &name) {
  static const char *const names[] = {"random", "clock_timestamp", "timeofday", "gen_random_uuid",
                                      "statement_timestamp"};
  return std::any_of(std::begin(names), std::end(names), [&](const char *n) { return name == n; });
}

namespace {

// Functions that do more than read where a server may count them stable: those that run a query
// given as text (what that query calls is never seen here, and the planner calls a stable
// function while it estimates a condition; PostgreSQL 15 counts them volatile, which this does
// not rely on), and those that give the transaction a number of its own (stable in 15).
bool stableButActing(const std::string &name) {
  static const char *const names[] = {
      "query_to_xml",        "query_to_xmlschema", "query_to_xml_and_xmlschema", "cursor_to_xml",
      "cursor_to_xmlschema", "txid_current",       "pg_current_xact_id"};
  return std::any_of(std::begin(names), std::end(names), [&](const char *n) { return name == n; });
}

// A text[] literal of names, each quoted.
std::string arrayOf(const std::set<std::string> &names) {
  std::string out = "{";
  for (const std::string &name : names) {
    if (out.size() > 1)
      out += ',';
    out += '"';
    for (char c : name) {
      if (c == '"' || c == '\\')
        out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

Error refused(const std::string &function) {
  return makeError(errors::ReadOnly,
                   "The SQL text calls " + function +
                       ", a function that may change something or hold up the server; a query "
                       "may only call functions that read.");
}

} // namespace

// The functions a query calls are found by name rather than listed by the server: its parse tree
// is out of reach without writing (a view would show them in pg_depend, but a snapshot may not
// create one). The names come from two readings, each of which misses what the other sees: the
// text as written (the rows of a VALUES list, which EXPLAIN does not show) and the server's
// EXPLAIN VERBOSE (what views and inlined functions call, written out by the server itself, so
// quoting tricks are undone). A name is refused when any function of that name is volatile,
// whatever its schema, apart from a few that only give numbers or times: a volatile function is
// the server's own word for one that may change something (pg_terminate_backend, set_config,
// nextval, pg_advisory_lock, pg_notify, lo_import, dblink, pg_reload_conf, ...)
// or whose effect outlasts the row (pg_sleep); so are a few stable ones that act all the same
// (stableButActing), before the EXPLAIN, since the planner may already call them. Whatever passes
// runs in the snapshot's read-only transaction under a statement timeout (and the session's lock
// timeout).
Result<Rows> PgConnection::personsQuery(const std::string &sql) {
  if (!startsAReading(sql))
    return wouldWrite();
  VENTORA_TRY(reconnectIfBroken());
  if (!inTransaction())
    VENTORA_TRY(beginSnapshot());
  // The session's lock timeout (a moment) already bounds a wait for a lock.
  VENTORA_TRY(
      command("SET LOCAL statement_timeout = '" + std::to_string(QueryTimeLimitSeconds) + "s'",
              Phase::Read, false));

  const char *scs = PQparameterStatus(pg_, "standard_conforming_strings");
  const auto written = calledNames(sql, scs && std::string(scs) == "on");
  if (!written)
    return makeError(errors::SyntaxError, "The SQL text spells a name or a string with Unicode "
                                          "escapes (U&\"...\"); write it out plainly.");
  VENTORA_TRY_ASSIGN(const std::string first, refusedFunction(*written));
  if (!first.empty())
    return refused(first);

  // One statement only: the extended protocol refuses several, and so the EXPLAIN does.
  PgResult plan(direct("EXPLAIN (VERBOSE) " + sql, {}));
  if (PQresultStatus(plan.get()) != PGRES_TUPLES_OK) {
    const char *message = PQresultErrorField(plan.get(), PG_DIAG_MESSAGE_PRIMARY);
    if (message && std::string(message).find("multiple commands") != std::string::npos)
      return makeError(errors::SyntaxError,
                       "The SQL text holds more than one statement; a query runs one.");
    return errorOf(pg_, plan.get(), Phase::Read);
  }
  std::string explained;
  for (int r = 0; r < PQntuples(plan.get()); ++r)
    explained += std::string(PQgetvalue(plan.get(), r, 0)) + "\n";
  const auto planned = calledNames(explained, true);
  if (!planned)
    return makeError(errors::SyntaxError, "The server's plan of the SQL text cannot be read.");
  VENTORA_TRY_ASSIGN(const std::string hidden, refusedFunction(*planned));
  if (!hidden.empty())
    return refused(hidden);

  // Without parameters the text is sent as written ("?" is one of the server's operators).
  PgResult res(direct(sql, {}));
  const ExecStatusType status = PQresultStatus(res.get());
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
    return rowsOf(res.get(), false);
  const char *state = PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
  if (state && std::string(state) == "57014")
    return makeError(errors::Other, "The query ran longer than " +
                                        std::to_string(QueryTimeLimitSeconds) +
                                        " seconds and was stopped.");
  return errorOf(pg_, res.get(), Phase::Read);
}

Result<std::string> PgConnection::refusedFunction(const std::set<std::string> &names) {
  if (names.empty())
    return std::string();
  PgResult res(direct("SELECT p.proname, p.provolatile = 'v', "
                      "p.pronamespace = 'pg_catalog'::regnamespace FROM pg_catalog.pg_proc p "
                      "WHERE p.proname::text = ANY ($1::text[]) ORDER BY 1",
                      {Value(arrayOf(names))}));
  if (PQresultStatus(res.get()) != PGRES_TUPLES_OK)
    return errorOf(pg_, res.get(), Phase::Read);
  for (int r = 0; r < PQntuples(res.get()); ++r) {
    const std::string name = PQgetvalue(res.get(), r, 0);
    const bool isVolatile = PQgetvalue(res.get(), r, 1)[0] == 't';
    const bool builtIn = PQgetvalue(res.get(), r, 2)[0] == 't';
    if (stableButActing(name) || (isVolatile && !(builtIn && harmlessVolatile(name))))
      return name;
  }
  return std::string();
}

} // namespace store::backend::postgresql
