// Starting programs, the program's own folder and the names of the user and the computer.
#pragma once

#include <string>

namespace os {

// The folder that holds the running program's executable, without a trailing slash.
std::string programFolder();

// Starts a program file detached, without waiting for it. Returns false when it could not be
// started (no such file, not executable); the caller decides whether that matters.
bool startProgram(const std::string &path);
// Starts a command line of the settings (program and arguments separated by blanks, no shell).
bool startCommand(const std::string &commandLine);

// The name of the logged-on user; empty when it cannot be found.
std::string userName();
// The name of the computer; empty when it cannot be found.
std::string computerName();
// The number of the running process, unique among the processes running on this computer.
long processId();

} // namespace os
