// The regional settings the number tests run under, compiled by the tests themselves so that
// they do not depend on what the machine has installed.
#pragma once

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

} // namespace testing_support
