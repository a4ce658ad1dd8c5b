// The settings file beside the program: the database password, the calculator's command and the
// browser server's settings.
// It is the one place where the password is kept; it is written readable by its owner only.
#pragma once

#include "platform/support/Result.h"

#include <string>

struct Settings {
  std::string DatabasePassword; // opens the experiment database (on a server: the login's)
  // The file's key before `ventora-admin rekey` changed it: set only while a change is under
  // way, so that the file opens whether or not it has been replaced yet.
  std::string PreviousDatabasePassword;
  std::string Calculator; // command line that starts the desktop calculator
  // A server that holds the experiment database instead of the file beside the program: a
  // libpq connection URI ("postgresql://host/db?user=seat&sslmode=verify-full"). Empty: the file.
  std::string Database;
  std::string Seat; // the name this computer's rows carry on a shared database; empty: its name
  // The version every participant of this seat plays (Version), or the versions a new
  // participant is given one of, the least played first (Versions, separated by commas). At most
  // one of the two; neither: the participant picks from the login form's list.
  std::string Version, Versions;
  // The lab session recorded with each participant of this seat, for a seat without a server
  // (`ventora-admin session start` opens one for every seat); empty: the open one, if any.
  std::string Session;
  // Not a setting: what the person starting the program should hear about the file itself (that
  // others may read it); empty when nothing. The caller says it on the terminal.
  std::string Warning;
  // A server on another computer may be reached in plain text (sslmode disable, allow or
  // prefer): "AllowPlaintext = yes", for a lab network that is trusted. Otherwise refused.
  bool AllowPlaintext = false;

  // The browser server (ventora-web). A study link carries the participant's identifier in the
  // query parameter LoginParameter ("PROLIFIC_PID"); empty: "login". OnlyLinks = yes refuses a
  // visit whose link carries none (an online study: nobody types a login of their choice).
  std::string LoginParameter;
  bool OnlyLinks = false;
  // The versions a link may start, separated by commas; empty: any configured version.
  std::string LinkVersions;
  // Where the earnings message leads once a run is finished; "{login}" stands for the
  // participant's identifier (URL-encoded). Empty: no link.
  std::string CompletionUrl;
  // Pages of other origins ("https://study.example.org") whose WebSocket upgrades are taken;
  // separated by commas. A page's own origin (its Host) is always taken.
  std::string AllowedOrigins;
  // TLS served by ventora-web itself: a PEM certificate (chain) and its key. Empty: plain HTTP,
  // for loopback or behind a proxy that speaks TLS.
  std::string TlsCertificate, TlsKey;
  // Seconds a visit goes on without any browser before it is ended (its rows stay).
  int VisitTimeout = 600;
  // Visits running at once; a further one is told to come back later.
  int MaxVisits = 250;
};

inline constexpr const char *SettingsFileName = "ventora.ini";

// Reads "key = value" lines; '#' starts a comment. A line that is no setting above
// (a misspelt key, a line without "=") is an error naming the file and the line number. A
// missing file is an error, and so is an AllowPlaintext other than yes or no, and a
// missing password unless Database names a server (whose password may come from libpq's
// password file instead). A Database that is neither empty nor a server's URI is an error.
// The file names the command the program starts and holds the database password: one that
// others (group or world) may write is an error, and so is one in a folder anybody may write
// without the sticky bit (anybody could put another file in its place); one that others may
// read is read, with a Warning.
// `keyNeeded` false: a file without a password is read as it is (init gives it one).
support::Result<Settings> ReadSettings(const std::string &path, bool keyNeeded = true);
// Writes the file with owner-only permissions, all or nothing: a new file is put on disk and
// renamed over the old one, so that a crash leaves either the old settings or the new ones.
// Fails when it cannot.
support::Status WriteSettings(const std::string &path, const Settings &settings);
