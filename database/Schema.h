// Creating a new experiment database from the schema and a sample configuration, on either
// backend.
#pragma once

#include "platform/support/Result.h"

#include <string>
#include <utility>
#include <vector>

namespace store {
class Database;
}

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

// What this version's schema has and a database made by an earlier version lacks.
struct SchemaGap {
  std::vector<std::string> tables;                          // missing whole, with their indexes
  std::vector<std::pair<std::string, std::string>> columns; // table, column of a table held
  bool empty() const { return tables.empty() && columns.empty(); }
  // "the tables datAssignments and tblSessions and the column tblSetup.Language"
  std::string describe() const;
};
// `server`: whether `db` is a server's database (store::IsServer of its location).
support::Result<SchemaGap> FindSchemaGap(store::Database &db, bool server);

// Adds to the database at `path` (a file, or a server's URI) what FindSchemaGap finds missing,
// in one transaction, changing no row: the tables with their indexes, and the columns, empty. On
// a server whose database has roles of its own, the new tables get the rights and row level
// security GrantServerRoles gives (a database whose seats share the old roles gets them from
// UpgradeServerRoles). A file claimed by a running program is refused. Returns what was added;
// empty when nothing was missing.
support::Result<SchemaGap> UpgradeSchema(const std::string &path, const std::string &password);

enum class SampleKind { Main, Demo, Empty };

// Writes a new experiment database at `path` (a file, or a server's database named by a
// connection URI, which must hold no experiment database yet); refuses to overwrite an
// existing file.
support::Status CreateExperimentDatabase(const std::string &path, const std::string &password,
                                         SampleKind kind);

// The roles of one experiment database on a lab's server; logins are made members of them by
// the server's administrator. Each database has roles of its own, so that a seat of one study
// reaches no other study on the same server. The program never names them: databases made with
// other role names work the same.
struct ServerRoles {
  std::string seat;  // what a seat's program may do
  std::string admin; // what the researchers' tool may do
};
// ventora_seat_<database> and ventora_admin_<database>, within the server's 63 bytes.
ServerRoles ServerRoleNames(const std::string &database);

// Creates the two roles when they are missing and gives them their rights on the server
// database at `uri`: a seat reads every table, appends result rows and completes the year's
// summary row, only for the participants its login plays (row-level security; a participant
// passes to the login of the seat that claims it, see ventora_take_participant), and nothing
// else; the admin role reads and writes every table. Everyone else loses the right to connect.
support::Result<ServerRoles> GrantServerRoles(const std::string &uri, const std::string &password);

// Gives a server database made by an earlier version (whose seats shared the roles
// ventora_seat and ventora_admin with every study on the server, and could change every result
// row) the roles GrantServerRoles makes now: the database's own roles with their rights, their
// memberships given to the logins of the old roles, and the old roles' rights on this database
// taken away (the old roles stay, for other databases). Running it again changes nothing more.
// `made` tells whether the roles' rights were made now or were there already. A database whose
// roles came before ventora_assign gets the function, and its seats lose their direct appends to
// datAssignments.
support::Result<ServerRoles> UpgradeServerRoles(const std::string &uri, const std::string &password,
                                                bool &made);

// Whether what GrantServerRoles took away is really gone (a login that does not own the schema
// or the database cannot revoke everything, and an older server lets everyone create in schema
// public); a configuration error naming what is still allowed and the statements to run
// otherwise.
support::Status VerifyServerRoles(const std::string &uri, const std::string &password,
                                  const ServerRoles &roles);
