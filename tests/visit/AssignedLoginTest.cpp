// The login form of a seat that gives the version (Version or Versions in its settings): no
// list, Start draws or keeps the version, and every new participant's row in datAssignments.
#include "tests/visit/VisitFixture.h"

namespace visittest {
namespace {

class AssignedLogin : public VisitTest {
protected:
  void TearDown() override {
    SetVersionRule({}, "");
    SetGivenLogin("", "");
    VisitTest::TearDown();
  }
  // Types the login, starts, and cancels the details form of a new participant.
  void startAndCancel(const std::string &name) {
    ui.when([] { return FrmLogin().visible(); },
            [this, name] {
              forms::editText(login("txtName"), name);
              forms::click(login("cmdStart"));
            },
            "login " + name);
    ui.when([] { return FrmNewSubject().visible(); },
            [this] { forms::click(details("btnCancel")); }, "details");
    ui.when([] { return FrmLogin().visible(); }, [] { FrmLogin().unload(); }, "done");
    EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
    EXPECT_TRUE(ui.scriptDone());
    discardForms();
  }
  std::vector<Row> assignments() {
    return rows("select Subject, Version, Assignment, Session from datAssignments order by ID");
  }
};

TEST_F(AssignedLogin, TheFormShowsNoVersionListAndTheLoginBoxTakesTheRow) {
  struct Case {
    const char *name;
    VersionRule rule;
    bool listed;
  } cases[] = {{"chosen", {}, true},
               {"fixed", {VersionRule::Kind::Fixed, {"B"}}, false},
               {"drawn", {VersionRule::Kind::Drawn, {"A", "B"}}, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetVersionRule(c.rule, "");
    FrmLogin().load();
    EXPECT_EQ(login("lblVersion").visible, c.listed);
    EXPECT_EQ(login("cboVersion").visible, c.listed);
    const forms::Control &box = login("txtName");
    // Unlisted: the box reaches the right edge the list had, nothing hangs beside it.
    const forms::Control &list = login("cboVersion");
    if (c.listed)
      EXPECT_LT(box.left + box.width, list.left);
    else
      EXPECT_EQ(box.left + box.width, list.left + list.width);
    discardForms();
  }
}

TEST_F(AssignedLogin, StartDrawsTheVersionKeepsItForTheLoginAndRecordsTheSession) {
  exec("insert into tblSessions (Label, Opened) values ('Monday', '2026-12-14 08:00:00')");
  SetVersionRule({VersionRule::Kind::Drawn, {"A", "B"}}, "");
  startAndCancel("p1");
  const std::string first = Version();
  EXPECT_TRUE(first == "A" || first == "B") << first;
  // The other one is the least played now; the first login keeps its own in any letter case.
  startAndCancel("p2");
  EXPECT_NE(Version(), first);
  startAndCancel("P1");
  EXPECT_EQ(Version(), first);
  const auto rows = assignments();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].asText(), "p1");
  EXPECT_EQ(rows[0][1].asText(), first);
  EXPECT_EQ(rows[0][2].asText(), "drawn from A, B");
  EXPECT_EQ(rows[0][3].asText(), "Monday");
  EXPECT_TRUE(ui.messages().empty());
}

TEST_F(AssignedLogin, APickFromTheListIsRecordedAsChosenOnceForEachVersion) {
  for (const char *version : {"C", "C", "D"}) {
    ui.when([] { return FrmLogin().visible(); },
            [this, version] {
              forms::editText(login("txtName"), "p9");
              forms::choose(login("cboVersion"), version);
              forms::click(login("cmdStart"));
            },
            "login");
    ui.when([] { return FrmNewSubject().visible(); },
            [this] { forms::click(details("btnCancel")); }, "details");
    ui.when([] { return FrmLogin().visible(); }, [] { FrmLogin().unload(); }, "done");
    EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
    discardForms();
  }
  const auto rows = assignments();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1].asText(), "C");
  EXPECT_EQ(rows[0][2].asText(), "chosen");
  EXPECT_EQ(rows[1][1].asText(), "D");
}

// A study link that names no version on such a seat gets the seat's version.
TEST_F(AssignedLogin, ALinkWithoutAVersionGetsTheSeatsVersion) {
  SetVersionRule({VersionRule::Kind::Fixed, {"D"}}, "Booth session");
  SetGivenLogin("prolific-1", "");
  ui.when([] { return FrmNewSubject().visible(); }, [this] { forms::click(details("btnCancel")); },
          "details");
  ui.when([] { return FrmLogin().visible(); }, [] { FrmLogin().unload(); }, "done");
  EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
  EXPECT_EQ(Version(), "D");
  const auto rows = assignments();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2].asText(), "fixed");
  EXPECT_EQ(rows[0][3].asText(), "Booth session");
}

// A database made by the previous version has no datAssignments: a seat that gives versions
// cannot record one, says who can mend it and how, and stays at the login with nothing written.
TEST_F(AssignedLogin, ADatabaseWithoutAssignmentsSendsTheParticipantToTheExperimenter) {
  exec("drop table datAssignments");
  SetVersionRule({VersionRule::Kind::Drawn, {"A", "B"}}, "");
  ui.when([] { return FrmLogin().visible(); },
          [this] {
            forms::editText(login("txtName"), "p1");
            forms::click(login("cmdStart"));
          },
          "login");
  ui.answer("ventora-admin upgrade", forms::Answer::OK);
  ui.when([] { return FrmLogin().visible(); }, [] { FrmLogin().unload(); }, "still at the login");
  EXPECT_EQ(ui.run([this] { showLogin(); }), -1);
  EXPECT_TRUE(ui.scriptDone());
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_NE(ui.messages()[0].text.find("Please call the experimenter"), std::string::npos)
      << ui.messages()[0].text;
  EXPECT_FALSE(FrmNewSubject().visible());
  EXPECT_TRUE(rows("select Subject from datSubject where Subject = 'p1'").empty());
}

} // namespace
} // namespace visittest
