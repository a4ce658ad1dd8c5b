// The end of a program whose own invariant broke.
#include "platform/support/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace support {

void assertionFailed(const char *file, int line, std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "internal error at %s:%d: %.*s\n", file, line, int(message.size()),
               message.data());
  std::fflush(stderr);
  std::abort();
}

} // namespace support
