// Creating a new experiment database from the schema and a sample configuration, on either
// backend.
#pragma once

#include "platform/support/Result.h"

#include <string>
#include <vector>

enum class SqlDialect { SQLite, PostgreSql };

// Every table and index of the experiment database, in the SQL of one backend.
std::string SchemaSql(SqlDialect dialect);

// What a table's column holds, as the schema defines it for both backends.
enum class ColumnType { Integer, Real, Text };
struct SchemaColumn {
  std::string name; // as the program writes it
  ColumnType type;
  bool numbered; // the row's number: the database gives one when a new row has none
};
// The columns of one of the experiment database's tables, in their order; empty when the schema
// has no table of that name (the name compares exactly).
std::vector<SchemaColumn> SchemaColumns(const std::string &table);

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

// The roles of a lab's server, shared by every experiment database on it. Logins are made
// members of them by the server's administrator.
inline constexpr const char *SeatRole = "ventora_seat";   // what a seat's program may do
inline constexpr const char *AdminRole = "ventora_admin"; // what the researchers' tool may do

// Creates the two roles when they are missing and gives them their rights on the server
// database at `uri`: a seat reads the configuration and the experimenters' hashes and inserts
// and updates result rows, nothing else (no delete, no change of the schema or of the
// configuration); the admin role reads and writes every table. Everyone else loses the right
// to connect.
support::Status GrantServerRoles(const std::string &uri, const std::string &password);
