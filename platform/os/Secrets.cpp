// Keeping the secrets in memory to this process.
#include "platform/os/Secrets.h"

#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace os {

bool keepMemoryPrivate() {
  const rlimit none{0, 0};
  const bool noCore = ::setrlimit(RLIMIT_CORE, &none) == 0;
  // The limit alone is not enough: a core pattern that pipes to a handler ignores it, and a
  // debugger of the same user could read the memory directly.
  const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return noCore && undumpable;
}

void wipe(void *bytes, std::size_t size) {
  if (bytes && size > 0)
    sodium_memzero(bytes, size);
}

void wipe(std::string &text) {
  // Spare capacity may hold what a longer value left behind: the whole buffer is wiped.
  text.resize(text.capacity());
  wipe(text.data(), text.size());
  text.clear();
}

} // namespace os
