// The experiment program.
#include "programs/common/Startup.h"

#include "platform/os/Secrets.h"

#include <cstdio>

int main(int argc, char **argv) {
  // Before the settings are read: the database password is in memory from then on.
  if (!os::keepMemoryPrivate())
    std::fprintf(stderr, "Ventora: core files could not be turned off; a crash may leave the "
                         "database key on the disk.\n");
  return RunProgram(argc, argv, {Deliverable::Ventora, "Ventora", "Tarnwell.db", ""});
}
