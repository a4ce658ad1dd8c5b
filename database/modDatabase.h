// The only way to the experiment database: every operation opens one source, reads or writes
// in a transaction of its own, and ends; the connection stays open for the next operation. Lock
// conflicts are retried with a growing random wait; other failures are put to the person at the
// screen, who may retry or end the experiment.
#pragma once

#include "platform/store/Store.h"

#include <functional>
#include <optional>
#include <string>

using store::Recordset;
using store::Source;
using store::Value;

// Where the database is (a file, or a server's connection URI) and how it opens; set once at
// program start. On a server the one connection of each access is kept for the whole run and
// made again when it breaks.
// `previous`: the file's key before a change of key that may not have finished (the settings'
// PreviousDatabasePassword), tried when the password does not open the file.
void ConfigureDatabase(const std::string &path, const std::string &password,
                       const std::string &previous = {});
const std::string &DatabasePath();
// The key ConfigureDatabase made, for a connection of its own beside OpenTable's (the login's
// claim).
const store::Key &DatabaseKey();
// The name of the computer the participant plays at, recorded with the participant.
void SetSeatName(const std::string &seat);
const std::string &SeatName();

// Opens the database (read-only, or for writing) and the source in it (a snapshot, or a
// dynaset). Never fails: a failure is retried or put to the person, whose No ends the
// experiment through the end handler; Yes opens the file again, so that what the person mended
// meanwhile (a file made writable, put back, or remounted) counts. A kept connection whose file
// is no longer the one at the path (replaced, cut short, removed) is closed and put to the
// person like a file that cannot be opened (3049, or 3024 when nothing is at the path), so no
// row goes to a file the program no longer names. The connection stays open until
// CloseDatabase.
Recordset OpenTable(const Source &source, bool readOnly, const std::string &context);
// Ends the operation of the most recent OpenTable that is still open. Its connection, with no
// transaction left open, is kept for the next operation (see ReleaseDatabase).
void CloseDatabase();
// Closes the connections kept between operations, so that the file can be moved, replaced or
// removed. The next OpenTable opens the file again. The program's end does the same.
void ReleaseDatabase();

// Stores the new or changed row of a recordset. A failure is put to the person like an opening
// failure: Yes tries again, No ends the experiment. Rows are never dropped silently.
void UpdateRecord(Recordset &rs, const std::string &context);

// One step of a write (AddNew, Edit, setting a column, Update): a failure rolls the write back
// and is put to the person like an opening failure (a lock conflict backs off and is retried as
// at the opening), so a row is never stored with a column silently missing. After Yes the file
// is opened again and the step retried with the row still pending, so it is stored once.
// Returns once the step succeeded.
void RequireStep(Recordset &rs, const std::function<store::Status()> &step,
                 const std::string &context);

// A column of the current row; a missing column or no current row is put to the person like any
// other database failure.
Value FieldValue(const Recordset &rs, const std::string &column, const std::string &context);

// Called by OpenTable when the person ends the experiment; must not return (the program ends).
void SetEndExperimentHandler(std::function<void()> handler);

// For tests: a hook consulted before each step of the opening sequence (1: open the file, 2:
// open the source). A returned error is treated as the failure of that step.
enum class OpenStep { Database = 1, Recordset = 2 };
void SetOpenFaultHook(std::function<std::optional<support::Error>(OpenStep)> hook);
// For tests: the waits of the back-off, in passes, in the order they were made.
const std::vector<long> &BackOffPasses();
void ClearBackOffPasses();
// The number of connections OpenTable has open now.
int OpenConnections();
