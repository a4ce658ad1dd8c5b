// Runs a program as a process through the shell, as a person at a terminal would, and keeps
// what it printed.
#pragma once

#include <string>

namespace testing_support {

struct CommandRun {
  int status = -1;    // the exit status; -1 when it did not exit normally or could not start
  std::string output; // standard output (and whatever the command line sends there)
};

CommandRun RunCommand(const std::string &commandLine);

} // namespace testing_support
