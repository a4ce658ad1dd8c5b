// The experiment program.
#include "programs/common/Startup.h"

int main(int argc, char **argv) {
  return RunProgram(argc, argv, {Deliverable::Ventora, "Ventora", "Tarnwell.db", ""});
}
