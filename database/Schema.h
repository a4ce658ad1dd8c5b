// Creating a new experiment database from the schema and a sample configuration.
#pragma once

#include "support/Result.h"

#include <string>

const char *SchemaSql();     // every table and index
const char *SampleSql();     // the sample versions of the main program
const char *SampleDemoSql(); // the versions of the demonstration programs
const char *LabelsSql();     // label rows for every version of tblSetup

enum class SampleKind { Main, Demo, Empty };

// Writes a new encrypted database at `path`; refuses to overwrite an existing file.
support::Status CreateExperimentDatabase(const std::string &path, const std::string &password,
                                         SampleKind kind);
