// The start-up shared by the two deliverables: the window system, the settings and the
// database of the program's own folder, then Main.
#pragma once

#include "visit/modSetup.h"

#include <string>

struct ProgramKind {
  Deliverable deliverable;  // the experiment or the demonstration
  std::string title;        // caption of message boxes that name none
  std::string databaseFile; // file name under the program folder's data/
  std::string fixedVersion; // the demonstration's version; empty for the experiment
};

// The demonstration writes a PNG picture of its simulator window to the path this environment
// variable names, just before it ends.
inline constexpr const char *SnapshotVariable = "VENTORA_SNAPSHOT";

// Runs the program until it ends; returns the process's exit code.
int RunProgram(int argc, char **argv, const ProgramKind &program);
