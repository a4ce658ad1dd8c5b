// Checking a version's configuration for the researchers' tool, by the rules the program
// applies when a participant starts and by what a run would meet only later.
#pragma once

#include "platform/store/Store.h"

#include <string>
#include <vector>

// Every problem of the version's configuration, one line each naming the version, the table,
// the column and the value as stored: first what makes the program refuse the version when a
// participant starts (the same rules, the same messages), then, for a version that passes,
// what the program would meet only later in a run (the label scales, the graphs' time axis,
// the delay schedule against the run's length). Reads `db` directly, without retry prompts;
// an unreadable table is itself a problem. Empty when the version is sound.
std::vector<std::string> CheckVersionConfiguration(store::Database &db, const std::string &version);
