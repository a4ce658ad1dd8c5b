// The names of the functions a person's query calls, read past what hides them from a reader
// that only looks for words: quotes, comments, string prefixes, dollar quotes.
#include "platform/store/PgReadGuard.h"

#include <gtest/gtest.h>

namespace store::backend::postgresql {
namespace {

TEST(PgReadGuardTest, EveryCalledNameIsFoundAndNoStringHidesOne) {
  using Names = std::set<std::string>;
  struct Case {
    const char *sql;
    Names names;
    bool standardStrings = true;
  } cases[] = {
      {"select 1", {}},
      {"select pg_sleep(10)", {"pg_sleep"}},
      {"SELECT PG_SLEEP (10)", {"pg_sleep"}},
      {"select \"pg_sleep\"(10)", {"pg_sleep"}},
      {"select \"PG_SLEEP\"(1)", {"PG_SLEEP"}},
      {"select pg_catalog.pg_sleep(1)", {"pg_sleep"}},
      {"select \"pg_catalog\" . \"pg_sleep\" (1)", {"pg_sleep"}},
      {"select * from pg_sleep(10)", {"pg_sleep"}},
      {"select pg_sleep/* a */(1)", {"pg_sleep"}},
      {"select pg_sleep/* /* nested */ */(1)", {"pg_sleep"}},
      {"select pg_sleep -- a\n(1)", {"pg_sleep"}},
      {"select \"a\"\"b\"(1)", {"a\"b"}},
      // Key words before a bracket are looked up too, and match no function.
      {"select count(*) from t where x in (select nextval('s'))", {"count", "in", "nextval"}},
      {"with c as (select set_config('a', 'b', false)) select * from c", {"as", "set_config"}},
      {"select cast(pg_cancel_backend(1) as text)", {"cast", "pg_cancel_backend"}},
      // What only looks like a call inside strings, names and comments is none.
      {"select 'pg_sleep(1)'", {}},
      {"select 'it''s pg_sleep(1)'", {}},
      {"select \"pg_sleep(1)\"", {}},
      {"select 1 -- pg_sleep(1)", {}},
      {"select /* pg_sleep(1) */ 1", {}},
      {"select $$pg_sleep(1)$$", {}},
      {"select $x$ $$ pg_sleep(1) $x$", {}},
      {"select x'00', b'1', n'pg_sleep(1)'", {}},
      // A string ends where the server ends it: standard strings take a backslash as it is, an
      // E'' string and a server without standard strings as an escape.
      {"select 'a\\', pg_sleep(1), ''", {"pg_sleep"}},
      {"select e'a\\', pg_sleep(1), '", {}},
      {"select E'a\\'' , pg_sleep(1)", {"pg_sleep"}},
      {"select 'a\\', pg_sleep(1), '", {}, false},
      // $1 is a parameter, a$b$ one name.
      {"select a$b$(1), $1, f($2)", {"a$b$", "f"}},
      {"select 1$$", {}},
      // Names longer than the server keeps are cut as the server cuts them.
      {"select pg_sleepxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx(1)",
       {"pg_sleepxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}},
      // EXPLAIN VERBOSE's own lines.
      {"Function Scan on pg_catalog.pg_sleep  (cost=0.00..0.01 rows=1 width=4)\n"
       "  Output: pg_sleep\n  Function Call: pg_sleep('10'::double precision)\n",
       {"pg_sleep"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    const auto names = calledNames(c.sql, c.standardStrings);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, c.names);
  }
}

TEST(PgReadGuardTest, UnicodeEscapesAreNotReadButRefused) {
  for (const char *sql :
       {"select U&\"\\0070g_sleep\"(1)", "select u&'\\0070' || 1", "select * from U&\"t\""}) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(calledNames(sql, true).has_value());
  }
  EXPECT_TRUE(calledNames("select u & 1", true).has_value());
}

} // namespace
} // namespace store::backend::postgresql
