// Whether a connection to a server may travel in plain text, and with which sslmode it is made.
// Every connection of the server backend (a seat's, the tool's) is made through sslmodeFor.
#pragma once

#include "platform/store/Backend.h"

#include <string>

namespace store::backend::postgresql {

// The sslmode a connection to `location` (a libpq URI or keyword/value text) is made with, read
// as libpq reads it: the text's own host, hostaddr and sslmode, else PGHOST, PGHOSTADDR and
// PGSSLMODE. Empty: libpq's own choice stands, because every host is this machine (a local
// socket, localhost, 127.0.0.0/8 or ::1). When some host is another machine: the sslmode asked
// for (by the text, else PGSSLMODE), else verify-full; one that may fall back to plain text
// (disable, allow, prefer) is refused unless `allowPlaintext`. A connection service is refused
// too: its file could name another host and sslmode than the ones checked here.
Result<std::string> sslmodeFor(const std::string &location, bool allowPlaintext);

// ReadServerAddress.
Result<ServerAddress> readAddress(const std::string &location);

// What the settings' AllowPlaintext set (AllowPlaintextToServers).
bool PlaintextAllowed();

// Whether a host or address names this machine: empty (the default socket), a socket folder,
// localhost, or a loopback address.
bool isLocalHost(const std::string &host);

} // namespace store::backend::postgresql
