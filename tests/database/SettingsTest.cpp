// Reading ventora.ini: the file's password, or a server and the seat's name.
#include "database/Settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <iterator>
#include <unistd.h>

namespace {

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode));
  return text;
}

TEST(Settings, ChooseTheFileOrAServer) {
  const std::string longSession =
      "DatabasePassword = pw\nSession = " + std::string(101, 's') + "\n";
  struct Case {
    const char *name;
    const char *text;
    bool ok;
    const char *database;      // expected Database
    const char *seat;          // expected Seat
    const char *error = "";    // part of the message when the file is refused
    bool plaintext = false;    // expected AllowPlaintext
    const char *previous = ""; // expected PreviousDatabasePassword
  } cases[] = {
      {"the file", "DatabasePassword = pw\n", true, "", ""},
      {"a server with its password",
       "DatabasePassword = pw\nDatabase = "
       "postgresql://lab-server/ventora?user=seat01&sslmode=verify-full\n"
       "Seat = Booth 3\n",
       true, "postgresql://lab-server/ventora?user=seat01&sslmode=verify-full", "Booth 3"},
      {"a server whose password is in libpq's password file",
       "Database = postgres://lab-server/ventora\n", true, "postgres://lab-server/ventora", ""},
      {"a path is not a server", "DatabasePassword = pw\nDatabase = /mnt/share/Tarnwell.db\n",
       false, "", ""},
      {"no password and no server", "Seat = Booth 3\n", false, "", ""},
      // A misspelt key would leave the program on its own file without a word.
      {"a misspelt key",
       "DatabasePassword = pw\n# the lab's server\nDatabse = postgresql://lab/v\n", false, "", "",
       "line 3: \"Databse\" is not a setting"},
      {"a line that is no setting", "DatabasePassword = pw\nSeat Booth 3\n", false, "", "",
       "line 2: \"Seat Booth 3\" is not a setting"},
      {"comments, blank lines and a section heading", "; old\n\n[ventora]\nDatabasePassword = pw\n",
       true, "", ""},
      {"plain text allowed on a trusted network",
       "Database = postgresql://lab-server/ventora?sslmode=disable\nAllowPlaintext = yes\n", true,
       "postgresql://lab-server/ventora?sslmode=disable", "", "", true},
      {"plain text refused in so many words", "DatabasePassword = pw\nAllowPlaintext = no\n", true,
       "", ""},
      // Anything but yes or no could be read either way.
      {"a word that is not yes or no", "DatabasePassword = pw\nAllowPlaintext = true\n", false, "",
       "", "line 2: AllowPlaintext is yes or no, not \"true\""},
      // Both keys of a change of key that rekey has not finished.
      {"a browser server's settings",
       "DatabasePassword = pw\nLoginParameter = PROLIFIC_PID\nOnlyLinks = yes\n"
       "LinkVersions = A, B\nCompletionUrl = https://example.org/done?cc=X1&id={login}\n"
       "AllowedOrigins = https://study.example.org\nVisitTimeout = 90\nMaxVisits = 12\n",
       true, "", ""},
      {"a timeout that is no number", "DatabasePassword = pw\nVisitTimeout = 10m\n", false, "", "",
       "line 2: VisitTimeout is a whole number above 0, not \"10m\""},
      {"no visits at all", "DatabasePassword = pw\nMaxVisits = 0\n", false, "", "",
       "line 2: MaxVisits is a whole number above 0"},
      {"links only, in a word that is not yes or no", "DatabasePassword = pw\nOnlyLinks = 1\n",
       false, "", "", "line 2: OnlyLinks is yes or no"},
      // How the seat's participants get their version.
      {"a fixed version and a session", "DatabasePassword = pw\nVersion = B\nSession = Mon am\n",
       true, "", ""},
      {"a set to draw from", "DatabasePassword = pw\nVersions = A, B, C, D\n", true, "", ""},
      {"a fixed version and a set", "DatabasePassword = pw\nVersion = A\nVersions = A, B\n", false,
       "", "", "sets both Version"},
      {"a session label too long to list", longSession.c_str(), false, "", "",
       "Session longer than 100 characters"},
      {"a change of key under way",
       "DatabasePassword = new-key\nPreviousDatabasePassword = old-key\n", true, "", "", "", false,
       "old-key"},
  };
  const auto path = std::filesystem::temp_directory_path() /
                    ("ventora-settings-" + std::to_string(::getpid()) + ".ini");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path) << c.text;
    auto settings = ReadSettings(path.string());
    ASSERT_EQ(settings.ok(), c.ok) << (settings.ok() ? "" : settings.error().message);
    if (!c.ok) {
      EXPECT_NE(settings.error().message.find(path.string()), std::string::npos);
      EXPECT_NE(settings.error().message.find(c.error), std::string::npos)
          << settings.error().message;
      continue;
    }
    EXPECT_EQ(settings->Database, c.database);
    EXPECT_EQ(settings->Seat, c.seat);
    EXPECT_EQ(settings->AllowPlaintext, c.plaintext);
    EXPECT_EQ(settings->PreviousDatabasePassword, c.previous);
    // What is written reads back the same.
    ASSERT_TRUE(WriteSettings(path.string(), *settings).ok());
    auto again = ReadSettings(path.string());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->Database, c.database);
    EXPECT_EQ(again->Seat, c.seat);
    EXPECT_EQ(again->AllowPlaintext, c.plaintext);
    EXPECT_EQ(again->PreviousDatabasePassword, c.previous);
    // A change of key rewrites the file: the browser server's settings must come through it.
    EXPECT_EQ(again->LoginParameter, settings->LoginParameter);
    EXPECT_EQ(again->OnlyLinks, settings->OnlyLinks);
    EXPECT_EQ(again->LinkVersions, settings->LinkVersions);
    EXPECT_EQ(again->CompletionUrl, settings->CompletionUrl);
    EXPECT_EQ(again->AllowedOrigins, settings->AllowedOrigins);
    EXPECT_EQ(again->VisitTimeout, settings->VisitTimeout);
    EXPECT_EQ(again->MaxVisits, settings->MaxVisits);
    EXPECT_EQ(again->Version, settings->Version);
    EXPECT_EQ(again->Versions, settings->Versions);
    EXPECT_EQ(again->Session, settings->Session);
  }
  std::filesystem::remove(path);
}

// The file names the command the program starts and holds the database key: another user who
// may change it could run a command of theirs as the experimenter or send the data elsewhere.
TEST(Settings, AFileOthersMayChangeIsRefusedAndOneTheyMayReadIsWarnedAbout) {
  enum class Outcome { Read, Warned, Refused };
  struct Case {
    mode_t mode;
    Outcome outcome;
  } cases[] = {
      {0600, Outcome::Read},    {0400, Outcome::Read},    {0640, Outcome::Warned},
      {0604, Outcome::Warned},  {0644, Outcome::Warned},  {0620, Outcome::Refused},
      {0602, Outcome::Refused}, {0660, Outcome::Refused}, {0666, Outcome::Refused},
      {0422, Outcome::Refused}, // read-only for its owner, but not for the others
  };
  char made[] = "/tmp/ventora-settings-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string path = std::string(made) + "/ventora.ini";
  for (const Case &c : cases) {
    SCOPED_TRACE(octal(c.mode));
    std::filesystem::remove(path);
    std::ofstream(path) << "DatabasePassword = pw\n";
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    auto settings = ReadSettings(path);
    ASSERT_EQ(settings.ok(), c.outcome != Outcome::Refused);
    const std::string said = settings ? settings->Warning : settings.error().message;
    if (c.outcome == Outcome::Read) {
      EXPECT_EQ(said, "");
      continue;
    }
    EXPECT_NE(said.find(path), std::string::npos) << said;
    EXPECT_NE(said.find("chmod 600 " + path), std::string::npos) << said;
    EXPECT_NE(
        said.find(c.outcome == Outcome::Warned ? "read by other users" : "changed by other users"),
        std::string::npos)
        << said;
    if (settings) {
      EXPECT_EQ(settings->DatabasePassword, "pw");
    }
  }
  std::filesystem::remove_all(made);
}

// A folder every user may write lets any of them put a file of their own in the settings'
// place, whatever the file's mode; the sticky bit (as on /tmp) keeps them to their own files.
TEST(Settings, AFolderEveryoneMayWriteWithoutTheStickyBitIsRefused) {
  struct Case {
    mode_t folderMode;
    bool ok;
  } cases[] = {{0700, true}, {0775, true}, {01777, true}, {0777, false}, {0773, false}};
  char made[] = "/tmp/ventora-settings-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string path = std::string(made) + "/ventora.ini";
  std::ofstream(path) << "DatabasePassword = pw\n";
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(octal(c.folderMode));
    ASSERT_EQ(::chmod(made, c.folderMode), 0);
    auto settings = ReadSettings(path);
    EXPECT_EQ(settings.ok(), c.ok);
    if (!settings) {
      EXPECT_NE(settings.error().message.find("chmod o-w " + std::string(made)), std::string::npos)
          << settings.error().message;
    }
  }
  ::chmod(made, 0700);
  std::filesystem::remove_all(made);
}

// The temporary file the settings are written through may be left by a crash, or put there by
// someone else as a link to a file of theirs: it is made afresh, and nothing is written through
// it.
TEST(Settings, AreNeverWrittenThroughAFileLeftInTheWay) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("ventora-settings-link-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path path = folder / "ventora.ini", target = folder / "elsewhere";
  std::ofstream(target) << "not settings\n";
  fs::create_symlink(target, fs::path(path.string() + ".new"));
  Settings s;
  s.DatabasePassword = "the-key";
  s.Calculator = "galculator";
  ASSERT_TRUE(WriteSettings(path.string(), s).ok());
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not settings\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(path.string() + ".new"))));
  auto back = ReadSettings(path.string());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->DatabasePassword, "the-key");
  fs::remove_all(folder);
}

} // namespace
