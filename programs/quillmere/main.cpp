// The fifty-year demonstration programs: quillmere shows the tank, quillmerex the unit blocks.
#include "programs/common/Startup.h"

#ifndef DEMO_VERSION
#error "DEMO_VERSION names the version the demonstration plays"
#endif

int main(int argc, char **argv) {
  return RunProgram(argc, argv,
                    {Deliverable::Quillmere, "Quillmere", "TarnwellDemo.db", DEMO_VERSION});
}
