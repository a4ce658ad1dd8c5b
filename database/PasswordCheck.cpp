// The experimenters' credentials check.
#include "database/PasswordCheck.h"

#include "database/Credentials.h"
#include "database/Visit.h"
#include "database/modDatabase.h"

// Reads the stored hash for `username` and sets Visit().PasswordMatches from it. If several rows
// share the username, only the first row's hash is used. The database is closed before returning.
void CheckPassword(const std::string &username, const std::string &password) {
  const char *const context = "Checking password";
  Recordset rs = OpenTable(
      Source::query("Select password from tblPasswords where username=?", {Value(username)}), true,
      context);
  bool found = false;
  std::string storedHash;
  if (!rs.Eof()) {
    rs.MoveFirst();
    found = true;
    storedHash = FieldValue(rs, "Password", context).asText();
  }
  rs.Close();
  // When no row matched, `found` short-circuits the check, so VerifyPassword is never called for
  // an unknown user.
  Visit().PasswordMatches = found && VerifyPassword(storedHash, password);
  CloseDatabase();
}
