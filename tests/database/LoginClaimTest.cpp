// The claim on a login that is being played, against another process holding it (the whole
// suite also runs on a server: database_tests.OnServer).
#include "database/LoginClaim.h"

#include "tests/support/ClaimHolder.h"
#include "tests/support/TestDatabase.h"
#include "database/modDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace {

using Outcome = LoginClaim::Outcome;
using testing_support::ClaimHolder;
using testing_support::TestDatabase;

struct LoginClaimTest : ::testing::Test {
  TestDatabase db;
  void TearDown() override { ReleaseLoginClaim(); }
};

TEST_F(LoginClaimTest, ALoginPlayedElsewhereIsRefusedNamingTheSeatUntilThatProgramDies) {
  ClaimHolder booth07("F002", "A", "Booth 07");
  ASSERT_TRUE(booth07.holds());
  SetSeatName("Booth 12");
  struct Case {
    const char *login, *version;
    Outcome expected;
  } cases[] = {
      {"F002", "A", Outcome::Refused},
      {"f002", "a", Outcome::Refused}, // the login as found in the register, in any letter case
      {"F002", "B", Outcome::Claimed}, // another version is another participant
      {"F003", "A", Outcome::Claimed},
      {"F00", "2A", Outcome::Claimed}, // the same letters split otherwise
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.login) + " / " + c.version);
    const LoginClaim claim = ClaimLogin(c.login, c.version);
    EXPECT_EQ(claim.outcome, c.expected);
    if (c.expected == Outcome::Refused) {
      EXPECT_EQ(claim.seat, "Booth 07");
    }
    ReleaseLoginClaim();
  }

  // The seat dies: its login can be resumed from here. A server ends the dead seat's session
  // once it notices the connection gone, which is not at once.
  booth07.kill();
  LoginClaim claim = ClaimLogin("F002", "A");
  for (int tries = 0; claim.outcome == Outcome::Refused && tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    claim = ClaimLogin("F002", "A");
  }
  EXPECT_EQ(claim.outcome, Outcome::Claimed);
}

TEST_F(LoginClaimTest, ALoginLetGoOfIsFreeForAnotherProgramAndOneHeldIsNot) {
  SetSeatName("Booth 12");
  ASSERT_EQ(ClaimLogin("F002", "A").outcome, Outcome::Claimed);
  ReleaseLoginClaim();
  ClaimHolder booth07("F002", "A", "Booth 07");
  EXPECT_TRUE(booth07.holds());
  booth07.kill();
}

// A server that cannot be reached cannot say whether the login is free: the person is told so and
// stays at the login rather than playing unclaimed.
TEST_F(LoginClaimTest, AServerThatCannotBeReachedRefusesToGuess) {
  ConfigureDatabase("postgresql:///ventora?host=/nonexistent-socket-folder&connect_timeout=2", "");
  const LoginClaim claim = ClaimLogin("F002", "A");
  EXPECT_EQ(claim.outcome, Outcome::Failed);
  EXPECT_EQ(LoginInUseMessage("F002", claim).rfind("The login F002 cannot be checked: ", 0), 0u)
      << LoginInUseMessage("F002", claim);
}

// The lock files name the logins played and the seats playing them. Beside an owner-only
// database they are the owner's alone; beside a database shared with a group they are shared
// with it, so that every user who may play on the file may still claim its logins.
TEST_F(LoginClaimTest, TheLockFilesAreSharedExactlyAsTheDatabaseIs) {
  if (testing_support::OnServer())
    GTEST_SKIP() << "a server holds its claims in its sessions, not in files";
  struct Case {
    mode_t database, folder, lock;
  } cases[] = {{0600, 0700, 0600}, {0640, 0750, 0640}, {0660, 0770, 0660}};
  const std::string folder = db.path() + ".logins";
  const mode_t umaskBefore = ::umask(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.database);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(::chmod(db.path().c_str(), c.database), 0);
    ASSERT_EQ(ClaimLogin("F002", "A").outcome, Outcome::Claimed);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.folder);
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
      ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.lock) << entry.path();
    }
    ReleaseLoginClaim();
  }
  ::umask(umaskBefore);
}

} // namespace
