// Invariants of our own code: a broken one stops the program with where and why.
#pragma once

#include <string_view>

namespace support {
// Prints "internal error at FILE:LINE: MESSAGE" on standard error and aborts.
[[noreturn]] void assertionFailed(const char *file, int line, std::string_view message);
} // namespace support

// Checks an invariant in every build, not only in debug builds: a broken one is a fault of the
// program, never a condition a caller handles, so it reports file, line and why, and aborts.
// `message` (text or a std::string) is only evaluated when the check fails.
#define VENTORA_ASSERT(condition, message)                                                         \
  ((condition) ? static_cast<void>(0) : ::support::assertionFailed(__FILE__, __LINE__, (message)))
