// Creating a new experiment database from the schema and a sample configuration, on either
// backend.
#pragma once

#include "support/Result.h"

#include <string>
#include <vector>

enum class SqlDialect { SQLite, PostgreSql };

// Every table and index of the experiment database, in the SQL of one backend.
std::string SchemaSql(SqlDialect dialect);

// The sample configurations; their SQL reads the same on both backends.
const char *SampleSql();     // the sample versions of the main program
const char *SampleDemoSql(); // the versions of the demonstration programs
const char *LabelsSql();     // label rows for every version of tblSetup

enum class SampleKind { Main, Demo, Empty };

// Writes a new experiment database at `path` (a file, or a server's database named by a
// connection URI, which must hold no experiment database yet); refuses to overwrite an
// existing file.
support::Status CreateExperimentDatabase(const std::string &path, const std::string &password,
                                         SampleKind kind);
