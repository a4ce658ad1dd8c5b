// The claim on a login that is being played, against another process holding it (the whole
// suite also runs on a server: database_tests.OnServer).
#include "database/LoginClaim.h"

#include "tests/support/ClaimHolder.h"
#include "tests/support/TestDatabase.h"
#include "database/modDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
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

} // namespace
