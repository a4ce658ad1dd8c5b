// Tests of the encrypted-file backend's file helpers that stand alone.
#include "platform/store/SqliteFiles.h"

#include "platform/store/Store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace store::backend::sqlcipher {
namespace {

// A path is handed to SQLite as a URI when a query parameter follows it: a character that a
// URI gives a meaning would otherwise cut the path short or open another file.
TEST(SqliteFilesTest, APathBecomesAUriThatNamesTheSameFile) {
  struct Case {
    const char *path;
    const char *uri;
  };
  const Case cases[] = {
      {"/data/run.db", "file:/data/run.db"},
      {"run.db", "file:run.db"},
      {"/data/who?.db", "file:/data/who%3f.db"},
      {"/data/#1.db", "file:/data/%231.db"},
      {"/data/100%.db", "file:/data/100%25.db"},
      {"/data/%3f.db", "file:/data/%253f.db"},
      // Everything else stays as it is, bytes beyond ASCII and blanks included.
      {"/data/Müller & Co/run 1.db", "file:/data/Müller & Co/run 1.db"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fileUri(c.path), c.uri);
  }
}

// What a command printed on standard output and error, and whether it succeeded.
struct Ran {
  bool ok = false;
  std::string output;
};
Ran runQuiet(const std::string &commandLine) {
  Ran ran;
  FILE *pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
  if (!pipe)
    return ran;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe))
    ran.output += buffer;
  ran.ok = ::pclose(pipe) == 0;
  return ran;
}

// Another user of the computer tries to copy the database while the program has it open (its
// log and shared-memory index beside it), with a umask that would let everyone read: the
// files' own mode stops them.
TEST(SqliteFilesTest, ANewDatabaseAndItsCompanionsAreTheOwnersAlone) {
  char made[] = "/tmp/ventora-modes-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string folder = made;
  // Others may pass through the folder, so that only the files' modes keep them out.
  ::chmod(folder.c_str(), 0755);
  const std::string path = folder + "/run.db";
  const mode_t umaskBefore = ::umask(0);
  auto db = Database::Create(path, Key("modes-password"));
  ::umask(umaskBefore);
  ASSERT_TRUE(db.ok()) << db.error().message;
  ASSERT_TRUE(db->Execute("CREATE TABLE t (a); INSERT INTO t VALUES (1)").ok());

  const std::string control = folder + "/notes.txt";
  std::ofstream(control) << "anybody may read this\n";
  ::chmod(control.c_str(), 0644);
  const bool root = ::geteuid() == 0;
  const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups cat ";
  if (root) {
    ASSERT_TRUE(runQuiet(asNobody + control).ok) << "the folder lets another user in";
  }

  for (const char *suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    SCOPED_TRACE(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << "the file is there while the database is open";
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
    if (root) {
      const Ran other = runQuiet(asNobody + file);
      EXPECT_FALSE(other.ok);
      EXPECT_NE(other.output.find("Permission denied"), std::string::npos) << other.output;
    }
  }
  if (!root)
    std::printf("Not run as root: the reads as another user were left out.\n");
  db->Close();
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace store::backend::sqlcipher
