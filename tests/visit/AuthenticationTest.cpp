// The experimenter authentication and what its outcomes do.
#include "tests/visit/VisitFixture.h"

#include "database/Credentials.h"

namespace visittest {
namespace {

class Authentication : public VisitTest {
protected:
  // A function-local static hashes the password once for the whole test program, so every test's
  // SetUp stores the same hash rather than hashing again.
  static std::string &storedHash() {
    static std::string hash = HashPassword("Tarn-Secret 7");
    return hash;
  }
  // The base SetUp runs first so the database the insert writes to is ready; each test then starts
  // with one Experimenter row whose password is kept only as its hash, passed as a bound value.
  void SetUp() override {
    VisitTest::SetUp();
    exec("INSERT INTO tblPasswords (username, Password) VALUES ('Experimenter', ?)",
         {store::Value(storedHash())});
  }
  // find returns a pointer that is dereferenced unchecked, so every name passed here must be a
  // control on the password form.
  forms::Control &box(const char *name) { return *FrmPasswordAuth().find(name); }
  // Types both values and clicks Command1, the click that makes the form check them; Command2 is
  // used elsewhere to cancel.
  void tryCredentials(const std::string &user, const std::string &password) {
    forms::typeText(box("txtUsername"), user);
    forms::typeText(box("txtPassword"), password);
    forms::click(box("Command1"));
  }
};

TEST_F(Authentication, WrongCredentialsAreRefusedUntilCancel) {
  struct Case {
    const char *what, *user, *password;
  } cases[] = {
      {"wrong password", "Experimenter", "Tarn-Secret 8"},
      {"letter case differs", "Experimenter", "tarn-secret 7"},
      {"trailing blank", "Experimenter", "Tarn-Secret 7 "},
      {"unknown user", "Nobody", "Tarn-Secret 7"},
      {"unknown user, another password", "Nobody", "x"},
  };
  // Each case queues a step for the form and then the refusal message, so the queue runs step,
  // message, step, message; after each OK the form must show again for the next case's step to
  // fire.
  for (const auto &c : cases) {
    ui.when([] { return FrmPasswordAuth().visible(); },
            [=, this] {
              SCOPED_TRACE(c.what);
              // After every refusal, focus is back in the user name box.
              EXPECT_EQ(FrmPasswordAuth().activeControl(), &box("txtUsername"));
              tryCredentials(c.user, c.password);
              // A refusal leaves PasswordMatches false and empties both boxes.
              EXPECT_FALSE(Visit().PasswordMatches);
              EXPECT_EQ(box("txtUsername").text(), "");
              EXPECT_EQ(box("txtPassword").text(), "");
            });
    ui.answer("Username or Password is incorrect. Please try again", forms::Answer::OK);
  }
  // Only after the last refusal does Command2 cancel the form.
  ui.then([this] { forms::click(box("Command2")); });
  bool succeeded = true;
  Visit().IsAuthenticated = true; // Cancel clears an earlier success
  // The run returns -1 here, unlike the 0 a successful login returns when it ends the program.
  EXPECT_EQ(ui.run([&] { succeeded = ShowAuthentication(); }), -1);
  EXPECT_TRUE(ui.scriptDone());
  EXPECT_FALSE(succeeded);
  EXPECT_FALSE(IsAuthenticated());
  EXPECT_FALSE(IsEarlyExit());
  EXPECT_FALSE(FrmPasswordAuth().loaded());
  // One refusal message per case, five in all.
  ASSERT_EQ(ui.messages().size(), std::size(cases));
  EXPECT_EQ(ui.messages()[0].caption, "Password Incorrect");
  EXPECT_EQ(ui.messages()[0].icon, forms::Icon::Exclamation);
}

// Enter in the password box presses "Exit Application", the form's default button, as a click
// on it would.
TEST_F(Authentication, EnterInThePasswordBoxAuthenticates) {
  ui.when([] { return FrmPasswordAuth().visible(); },
          [this] {
            forms::typeText(box("txtUsername"), "Experimenter");
            forms::typeText(box("txtPassword"), "wrong");
            forms::pressKey(box("txtPassword"), forms::keys::Enter);
          });
  ui.answer("Username or Password is incorrect. Please try again", forms::Answer::OK);
  ui.then([this] { forms::click(box("Command2")); });
  EXPECT_EQ(ui.run([] { ShowAuthentication(); }), -1);
  EXPECT_TRUE(ui.scriptDone()) << "the password was checked";
  EXPECT_EQ(ui.messages().size(), 1u);
}

TEST_F(Authentication, EmptyBoxesAreReportedAndNothingIsLookedUp) {
  struct Case {
    const char *user, *password, *message;
  } cases[] = {
      {"", "", "Please enter Username"},
      {"", "Tarn-Secret 7", "Please enter Username"},
      {"Experimenter", "", "Please enter Password"},
  };
  for (const auto &c : cases) {
    ui.when([] { return FrmPasswordAuth().visible(); },
            [=, this] {
              // The boxes are emptied first because an empty-box refusal leaves them as they were,
              // and typing would otherwise add to the previous case's text.
              forms::editText(box("txtUsername"), "");
              forms::editText(box("txtPassword"), "");
              // Set true as a marker: it is still true afterwards only if no lookup ran.
              Visit().PasswordMatches = true; // untouched when nothing is looked up
              tryCredentials(c.user, c.password);
              EXPECT_TRUE(Visit().PasswordMatches);
              EXPECT_EQ(box("txtUsername").text(), c.user);
            });
    ui.answer(c.message, forms::Answer::OK);
  }
  ui.then([this] { forms::click(box("Command2")); });
  EXPECT_EQ(ui.run([] { ShowAuthentication(); }), -1);
  EXPECT_TRUE(ui.scriptDone());
  // Empty-box messages carry the program's caption, not the "Password Incorrect" one used for
  // refusals.
  EXPECT_EQ(ui.messages().at(0).caption, "Ventora");
}

// The user name is found without letter case, as the credentials table compares it.
class SuccessfulAuthentication : public Authentication,
                                 public ::testing::WithParamInterface<const char *> {};

// A success ends the run with 0 at once, with no message shown.
TEST_P(SuccessfulAuthentication, EndsTheProgramAtOnce) {
  ui.when([] { return FrmPasswordAuth().visible(); },
          [this] { tryCredentials(GetParam(), "Tarn-Secret 7"); });
  EXPECT_EQ(ui.run([] { ShowAuthentication(); }), 0);
  EXPECT_TRUE(ui.messages().empty()); // no questionnaire, no earnings
  EXPECT_TRUE(IsAuthenticated());
  EXPECT_TRUE(IsEarlyExit());
}

// The two names differ only in letter case, so both must find the same row.
INSTANTIATE_TEST_SUITE_P(UserNames, SuccessfulAuthentication,
                         ::testing::Values("Experimenter", "experimenter"));

} // namespace
} // namespace visittest
