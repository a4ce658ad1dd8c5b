// The fifty-year demonstration programs: quillmere shows the tank, quillmerex the unit blocks.
#include "programs/common/Startup.h"

#include "platform/os/Secrets.h"

#include <cstdio>

#ifndef DEMO_VERSION
#error "DEMO_VERSION names the version the demonstration plays"
#endif

int main(int argc, char **argv) {
  // Before the settings are read: the database password is in memory from then on.
  if (!os::keepMemoryPrivate())
    std::fprintf(stderr, "Quillmere: core files could not be turned off; a crash may leave the "
                         "database key on the disk.\n");
  return RunProgram(argc, argv,
                    {Deliverable::Quillmere, "Quillmere", "TarnwellDemo.db", DEMO_VERSION});
}
