// A computer shutting down (SIGTERM), its terminal going away (SIGHUP) or Ctrl+C (SIGINT), as
// something a program's event loop can wait for: a signal handler may do next to nothing, so it
// only writes a byte into a pipe, and the program ends from its loop, between two events, never
// in the middle of a row.
#pragma once

namespace os {

// Routes the three signals into a pipe (once per process) and returns its read end, which is
// non-blocking and closed on exec; -1 when the signals could not be routed.
int shutdownSignals();
// Reads every byte waiting in the pipe, so that the loop waits anew.
void drainShutdownSignals();

} // namespace os
