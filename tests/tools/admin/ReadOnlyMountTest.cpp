// A database on a file system mounted read-only: the researchers' tool reads and exports it and
// leaves nothing behind. Mounting needs the right to mount (root in a container that allows
// it); elsewhere the test is skipped.
#include "database/Schema.h"
#include "database/Settings.h"

#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace {

int runTool(const std::string &arguments, std::string &out) {
  auto run =
      testing_support::RunCommand(std::string("'") + ADMIN_PATH + "' " + arguments + " 2>&1");
  out = run.output;
  return run.status;
}

TEST(ReadOnlyMount, QueryAndExportReadTheFileAndLeaveNothingBehind) {
  char tmpl[] = "/tmp/ventora-romount-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path folder = tmpl;
  const fs::path mountPoint = folder / "mnt";
  fs::create_directory(mountPoint);
  struct Cleanup {
    fs::path folder, mountPoint;
    bool mounted = false;
    ~Cleanup() {
      if (mounted)
        umount2(mountPoint.c_str(), MNT_DETACH);
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{folder, mountPoint};
  if (mount("ventora-test", mountPoint.c_str(), "tmpfs", 0, "size=16m") != 0)
    GTEST_SKIP() << "no right to mount a file system here";
  cleanup.mounted = true;

  const std::string settings = (folder / SettingsFileName).string();
  std::ofstream(settings) << "DatabasePassword = mount-test-password\n";
  // As the tool wants it: others who may read it would be warned about on every run.
  fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path database = mountPoint / "Tarnwell.db";
  auto made = CreateExperimentDatabase(database.string(), "mount-test-password", SampleKind::Main);
  ASSERT_TRUE(made.ok()) << made.error().message;
  ASSERT_EQ(mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << "remounting read-only";
  std::vector<std::string> before;
  for (const auto &entry : fs::directory_iterator(mountPoint))
    before.push_back(entry.path().filename().string());

  std::string out;
  EXPECT_EQ(runTool("--settings '" + settings + "' query --db '" + database.string() +
                        "' \"select Version from tblSetup where Version = 'A'\"",
                    out),
            0)
      << out;
  EXPECT_NE(out.find("\nA\n"), std::string::npos) << out;
  const fs::path exported = folder / "export";
  fs::create_directory(exported);
  EXPECT_EQ(runTool("--settings '" + settings + "' export --db '" + database.string() + "' '" +
                        exported.string() + "'",
                    out),
            0)
      << out;
  EXPECT_TRUE(fs::exists(exported / "datSubject.csv"));

  std::vector<std::string> after;
  for (const auto &entry : fs::directory_iterator(mountPoint))
    after.push_back(entry.path().filename().string());
  EXPECT_EQ(after, before) << "files left on the read-only mount";
}

} // namespace
