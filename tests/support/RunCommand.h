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

// `text` as one word of a shell's command line, whatever it holds.
std::string ShellQuoted(const std::string &text);

// The bytes of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string &path);

} // namespace testing_support
