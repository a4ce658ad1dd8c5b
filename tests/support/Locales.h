// The regional settings the number tests run under, compiled by the tests themselves so that
// they do not depend on what the machine has installed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// The locales, as LC_ALL names them: "C" first, the reference run, then a decimal comma with a
// full-stop grouping (de_DE), a decimal comma with a narrow no-break space grouping (fr_FR),
// and Arabic decimal and grouping separators of two bytes each (ps_AF).
const std::vector<std::string> &TestLocales();

// The folder that holds the compiled locales, to be given as LOCPATH. The first call compiles
// them with localedef into a folder under the build tree; later calls and later test programs
// find them there. A failure to compile is a failure of the calling test (never a skip): the
// result is then empty and `why` says what went wrong.
std::string CompiledLocales(std::string &why);

// Calls `each` once under every test locale, with the process's locale (LC_ALL) switched to it
// and the locale's name in the failure messages, and puts the process back to C afterwards. A
// locale that cannot be compiled or switched to fails the calling test.
void ForEachTestLocale(const std::function<void(const std::string &name)> &each);

// Whether a result column holds the login, the date or a time of day: those differ between any
// two runs, so a run under another locale is compared with the C run without them.
bool ClockOrLoginColumn(const std::string &column);

// Empty when the rows of a run are those of the C run; else where they first part.
std::string FirstDifference(const std::vector<std::string> &reference,
                            const std::vector<std::string> &rows);

} // namespace testing_support
