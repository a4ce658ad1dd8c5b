// The store's error numbers for what a PostgreSQL server and libpq report.
#include "platform/store/PgErrors.h"

#include <cstring>
#include <string>

namespace store::backend::postgresql {

namespace {

// A null message gives an empty string; only trailing newlines and spaces are dropped, so libpq's
// closing newline never reaches the store's message.
std::string trimmed(const char *message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
    s.pop_back();
  return s;
}

} // namespace

// Compares only the first strlen(prefix) characters, so "57P01" is of class "57P" and also of
// "57"; a null state is of no class.
bool classOf(const char *state, const char *prefix) {
  return state && std::strncmp(state, prefix, std::strlen(prefix)) == 0;
}

// Exact states are tested before the classes, so a listed state wins over its class; a state that
// matches nothing gives Other.
int numberFor(const char *state, Phase phase) {
  if (!state)
    return errors::ConnectionFailed;
  const std::string s = state;
  if (s == "55P03" || s == "40001" || s == "40P01")
    return phase == Phase::Read ? errors::FileLocked : errors::RecordLocked;
  if (s == "28P01" || s == "28000")
    return errors::WrongKey;
  if (s == "3D000")
    return errors::FileNotFound;
  if (s == "42P01")
    return errors::NoSuchTable;
  if (s == "42703")
    return errors::NoSuchColumn;
  if (s == "42601")
    return errors::SyntaxError;
  if (s == "25006" || s == "42501")
    return errors::ReadOnly;
  if (s == "53100")
    return errors::DiskFull;
  if (classOf(state, "23"))
    return errors::Constraint;
  if (classOf(state, "58"))
    return errors::IoError;
  if (classOf(state, "08") || classOf(state, "57P"))
    return errors::ConnectionFailed;
  return errors::Other;
}

Error connectionError(const PGconn *pg) {
  std::string message = trimmed(PQerrorMessage(pg));
  int number = errors::ConnectionFailed;
  // The password tests come first, so a message that names both a failed password and a missing
  // database gives WrongKey; FileNotFound needs both "does not exist" and "database" in the text.
  if (message.find("password authentication failed") != std::string::npos ||
      message.find("no password supplied") != std::string::npos || PQconnectionNeedsPassword(pg))
    number = errors::WrongKey;
  else if (message.find("does not exist") != std::string::npos &&
           message.find("database") != std::string::npos)
    number = errors::FileNotFound;
  return makeError(number, message);
}

Error errorOf(const PGconn *pg, const PGresult *res, Phase phase) {
  // Only a result carries a state: with a null res the state is null, and numberFor then gives
  // ConnectionFailed.
  const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = trimmed(res ? PQresultErrorMessage(res) : PQerrorMessage(pg));
  if (message.empty())
    message = trimmed(PQerrorMessage(pg));
  // Drops the 8-character severity prefix so the message starts with the server's own words.
  if (startsWith(message, "ERROR:  "))
    message = message.substr(8);
  int number = numberFor(state, phase);
  // This overrides the state's number: a statement error seen on a connection that is broken by
  // now reads as ConnectionFailed.
  if (pg && PQstatus(pg) != CONNECTION_OK)
    number = errors::ConnectionFailed;
  return makeError(number, message);
}

} // namespace store::backend::postgresql
