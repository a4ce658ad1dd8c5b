// A study link's login and version: the login form shows them locked and starts by itself; the
// rest of the login is the desktop's.
#include "tests/visit/VisitFixture.h"

#include "tests/support/ClaimHolder.h"

namespace visittest {
namespace {

class GivenLogin : public VisitTest {
protected:
  // Clearing the link's login keeps later tests from starting with it.
  void TearDown() override {
    SetGivenLogin({}, {});
    VisitTest::TearDown();
  }
  // The boxes hold the link's values and the person cannot change them.
  void expectLocked(const std::string &name, const std::string &version) {
    EXPECT_EQ(login("txtName").text(), name);
    EXPECT_EQ(login("cboVersion").text(), version);
    EXPECT_FALSE(login("txtName").enabled);
    EXPECT_FALSE(login("cboVersion").enabled);
  }
  // count(*) always yields one row, so at(0).at(0) is safe to read.
  long long subjects(const std::string &name) {
    return rows("SELECT count(*) FROM datSubject WHERE Subject = ?", {store::Value(name)})
        .at(0)
        .at(0)
        .asInteger();
  }
};

TEST_F(GivenLogin, StartsWithoutTypingAndGoesOnAsTheDesktopDoes) {
  struct Case {
    const char *login;
    bool returning; // registered with two years played: the continue question follows
  } cases[] = {{"link-new", false}, {"link-back", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.login);
    if (c.returning) {
      // A registered login with an event behind it makes the login a returning one, so the
      // continue question comes instead of the details form.
      registerParticipant(c.login, "A");
      addEvent(c.login, "A", 4, 2);
    }
    SetGivenLogin(c.login, "A");
    if (c.returning) {
      // The callback checks that the boxes stay locked while the question is up.
      ui.answer("Continue with Trial #3", forms::Answer::Yes,
                [this, c] { expectLocked(c.login, "A"); });
    } else {
      ui.when([] { return FrmNewSubject().visible(); },
              [this, c] {
                expectLocked(c.login, "A");
                fillDetails();
                forms::click(details("btnBegin"));
              },
              "details");
    }
    EXPECT_EQ(ui.run([this] { showLogin(); }), -1) << "the visit goes on";
    EXPECT_TRUE(ui.scriptDone());
    EXPECT_TRUE(Visit().HasParticipant);
    EXPECT_EQ(Subject(), c.login);
    // Exactly one row: a returning login is not registered twice.
    EXPECT_EQ(subjects(c.login), 1);
    // Forms and visit values are reset so the second case starts as a fresh visit.
    discardForms();
    Visit() = VisitValues{};
  }
}

TEST_F(GivenLogin, AVersionTheDatabaseLacksIsSaidAndEndsTheVisit) {
  SetGivenLogin("link-9", "Q9");
  ui.answer("There is no version \"Q9\". Please choose a version from the list.",
            forms::Answer::OK);
  // An unknown version ends the run with 0, marks a quit at the login and writes no participant.
  EXPECT_EQ(ui.run([this] { showLogin(); }), 0);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_TRUE(Visit().IsQuitAtLogin);
  EXPECT_EQ(subjects("link-9"), 0);
}

TEST_F(GivenLogin, ALoginPlayedElsewhereIsRefusedAndStartWaitsForThePerson) {
  SetSeatName("web-1");
  // Another seat holds the same login, so this seat's start is refused with a message naming that
  // seat.
  testing_support::ClaimHolder other("link-busy", "A", "web-2");
  ASSERT_TRUE(other.holds());
  SetGivenLogin("link-busy", "A");
  ui.answer("web-2", forms::Answer::OK);
  ui.then([this, &other] {
    EXPECT_TRUE(FrmLogin().visible());
    expectLocked("link-busy", "A");
    EXPECT_TRUE(login("cmdStart").enabled);
    // The claim is released before Start is clicked again, so the second try passes and goes on to
    // the details form.
    other.kill();
    forms::click(login("cmdStart"));
  });
  ui.when([] { return FrmNewSubject().visible(); },
          [this] {
            fillDetails();
            forms::click(details("btnBegin"));
          },
          "details");
  EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_EQ(subjects("link-busy"), 1);
}

} // namespace
} // namespace visittest
