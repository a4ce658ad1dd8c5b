// The login form: enabling Start, the version box's lookup, Enter, and texts with apostrophes.
#include "tests/visit/VisitFixture.h"

#include "tests/support/ClaimHolder.h"

namespace visittest {
namespace {

class Login : public VisitTest {};

TEST_F(Login, StartIsEnabledExactlyWhenTheLoginHasMoreThanBlanks) {
  struct Case {
    const char *typed;
    bool enabled;
  } cases[] = {{"", false}, {"   ", false}, {" a ", true}, {"p1", true}};
  ui.then([&] {
    for (const auto &c : cases) {
      SCOPED_TRACE(c.typed);
      forms::editText(login("txtName"), c.typed);
      EXPECT_EQ(login("cmdStart").enabled, c.enabled);
      // Enter in either box does nothing while Start is disabled.
      if (!c.enabled) {
        forms::pressKey(login("txtName"), forms::keys::Enter);
        forms::pressKey(login("cboVersion"), forms::keys::Enter);
        EXPECT_TRUE(FrmLogin().visible());
      }
    }
    FrmLogin().unload();
  });
  EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
  EXPECT_TRUE(ui.messages().empty());
}

TEST_F(Login, LeavingTheVersionBoxSelectsTheMatchingEntryOrTheFirst) {
  struct Case {
    const char *typed;
    const char *selected;
  } cases[] = {{"a", "A"}, {"timedriven", "TimeDriven"}, {"D", "D"}, {"nonesuch", "50Years"}};
  ui.then([&] {
    for (const auto &c : cases) {
      SCOPED_TRACE(c.typed);
      ASSERT_TRUE(FrmLogin().setFocus(&login("cboVersion")));
      forms::editText(login("cboVersion"), c.typed);
      ASSERT_TRUE(FrmLogin().setFocus(&login("txtName")));
      EXPECT_EQ(login("cboVersion").text(), c.selected);
    }
    FrmLogin().unload();
  });
  EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
}

TEST_F(Login, EnterInTheLoginBoxStartsAndIsNotTyped) {
  ui.then([this] {
    forms::editText(login("txtName"), "p1 ");
    forms::choose(login("cboVersion"), "C");
    EXPECT_EQ(forms::pressKey(login("txtName"), forms::keys::Enter), 0);
  });
  ui.when([] { return FrmNewSubject().visible(); }, [this] { forms::click(details("btnCancel")); });
  ui.when([] { return FrmLogin().visible(); }, [] { FrmLogin().unload(); });
  EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_EQ(Subject(), "p1");
  EXPECT_EQ(Version(), "C");
  EXPECT_EQ(login("txtName").text(), "p1 ");
}

TEST_F(Login, AnEmptyVersionListKeepsStartDisabledAndSaysSo) {
  exec("DELETE FROM tblSetup");
  ui.then([this] {
    EXPECT_TRUE(login("lblNoVersions").visible);
    forms::editText(login("txtName"), "p1");
    EXPECT_FALSE(login("cmdStart").enabled);
    ASSERT_TRUE(FrmLogin().setFocus(&login("cboVersion")));
    forms::editText(login("cboVersion"), "A");
    ASSERT_TRUE(FrmLogin().setFocus(&login("txtName"))); // leaving the box is not refused
    EXPECT_EQ(login("cboVersion").text(), "A");
    FrmLogin().unload();
  });
  EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
  EXPECT_TRUE(ui.scriptDone());
}

// Enter in the version box starts with its text as typed: a version the list lacks is said and
// the person stays on the login form, where a listed version then starts.
TEST_F(Login, AVersionThatIsNotInTheListIsSaidAndTheLoginStays) {
  struct Case {
    const char *typed;
    const char *message; // empty: the version starts
  } cases[] = {
      {"", "Please choose a version from the list."},
      {"Z9", "There is no version \"Z9\". Please choose a version from the list."},
      {"A ", "There is no version \"A \". Please choose a version from the list."},
      {"c", ""}, // the list's own entry "C" in another letter case
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("'") + c.typed + "'");
    const bool refused = *c.message;
    const size_t before = ui.messages().size();
    Version() = "as before";
    ui.then([this, c] {
      forms::editText(login("txtName"), "p1");
      ASSERT_TRUE(FrmLogin().setFocus(&login("cboVersion")));
      forms::editText(login("cboVersion"), c.typed);
      forms::pressKey(login("cboVersion"), forms::keys::Enter);
    });
    if (refused) {
      ui.answer(c.message, forms::Answer::OK);
      ui.then([this] {
        EXPECT_TRUE(FrmLogin().visible()) << "the person stays on the login form";
        EXPECT_EQ(FrmLogin().activeControl(), &login("cboVersion"));
        FrmLogin().unload();
      });
    } else {
      ui.when([] { return FrmNewSubject().visible(); },
              [this] { forms::click(details("btnCancel")); });
      ui.when([] { return FrmLogin().visible(); }, [] { FrmLogin().unload(); });
    }
    EXPECT_EQ(ui.run([this] { showLogin(); }), -1) << "the program goes on";
    EXPECT_TRUE(ui.scriptDone());
    std::vector<std::string> said;
    for (size_t i = before; i < ui.messages().size(); ++i)
      said.push_back(ui.messages()[i].text);
    EXPECT_EQ(said, refused ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    EXPECT_EQ(Version(), refused ? "as before" : c.typed);
    discardForms();
  }
}

TEST_F(Login, VersionListShowsNoNoticeWhenFilled) {
  ui.then([this] {
    EXPECT_FALSE(login("lblNoVersions").visible);
    EXPECT_EQ(login("cboVersion").text(), "50Years"); // the first version, selected
    FrmLogin().unload();
  });
  EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
}

TEST_F(Login, LoginsAndVersionsWithApostrophesAreLookedUpAsTyped) {
  copyVersion("C", "O'Hara");
  registerParticipant("O'BRIEN", "O'Hara");
  addEvent("O'BRIEN", "O'Hara", 4, 2);
  ui.then([this] {
    forms::editText(login("txtName"), "o'brien");
    forms::choose(login("cboVersion"), "O'Hara");
    forms::click(login("cmdStart"));
  });
  ui.answer("Continue with Trial #3", forms::Answer::Yes);
  EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_FALSE(Visit().IsNewSubject);
  EXPECT_EQ(State().Trial, 2);
  EXPECT_EQ(ui.messages().at(0).caption, "Login o'brien already used");
}

// Logins in any script are typed key by key, stored as UTF-8 and found again without regard to
// letter case; the run goes on under the spelling registered first.
TEST_F(Login, LoginsInEveryScriptAreFoundWithoutRegardToLetterCase) {
  struct Case {
    const char *registered;
    const char *typed;
  } cases[] = {
      {"ÆRØSKØBING", "ærøskøbing"}, {"Łukasz", "ŁUKASZ"}, {"東京", "東京"}, {"Ольга", "ольга"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    registerParticipant(c.registered, "A");
    addEvent(c.registered, "A", 2, 2);
    ui.then([this, c] {
      forms::editText(login("txtName"), "");
      forms::typeText(login("txtName"), c.typed);
      forms::choose(login("cboVersion"), "A");
      forms::click(login("cmdStart"));
    });
    ui.answer("Continue with Trial #3", forms::Answer::Yes);
    EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
    EXPECT_TRUE(ui.scriptDone());
    EXPECT_FALSE(Visit().IsNewSubject);
    EXPECT_EQ(State().Trial, 2);
    EXPECT_EQ(Subject(), c.registered);
    EXPECT_EQ(ui.messages().back().caption, std::string("Login ") + c.typed + " already used");
    discardForms();
    ResetProgramState();
    Visit() = VisitValues{};
  }
}

// A login being played at another seat is refused with that seat named before the register is
// read: a returning one is not offered to continue, a new one is not registered a second time.
// Once that seat's program is gone, the login is played here: resumed, or registered once.
TEST_F(Login, ALoginPlayedAtAnotherSeatIsRefusedUntilThatSeatsProgramIsGone) {
  struct Case {
    const char *login;
    bool returning;
  } cases[] = {{"F002", true}, {"F009", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.login);
    if (c.returning) {
      registerParticipant(c.login, "A");
      addEvent(c.login, "A", 4, 2);
    }
    SetSeatName("Booth 12");
    testing_support::ClaimHolder booth07(c.login, "A", "Booth 07");
    ASSERT_TRUE(booth07.holds());
    const size_t first = ui.messages().size();
    ui.then([this, c] {
      forms::editText(login("txtName"), c.login);
      forms::choose(login("cboVersion"), "A");
      forms::click(login("cmdStart"));
    });
    ui.answer("Booth 07", forms::Answer::OK);
    ui.then([this, &booth07] {
      EXPECT_TRUE(FrmLogin().visible());
      booth07.kill();
      forms::click(login("cmdStart"));
    });
    if (c.returning)
      ui.answer("Continue with Trial #3", forms::Answer::Yes);
    else
      scriptDetails();
    EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
    EXPECT_TRUE(ui.scriptDone());
    ASSERT_GT(ui.messages().size(), first);
    EXPECT_EQ(ui.messages()[first].caption, std::string("Login ") + c.login + " in use");
    EXPECT_EQ(ui.messages()[first].text, std::string("The login ") + c.login +
                                             " is being played right now at Booth 07.\r\nPlease "
                                             "check the login, or call the experimenter.");
    EXPECT_EQ(rows("SELECT count(*) FROM datSubject WHERE Subject = ?", {store::Value(c.login)})
                  .at(0)
                  .at(0)
                  .asInteger(),
              1);
    discardForms();
    ResetProgramState();
    Visit() = VisitValues{};
  }
}

} // namespace
} // namespace visittest
