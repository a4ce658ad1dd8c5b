// A fresh experiment database, a headless window system and a clean visit for every test.
#pragma once

#include "database/Configuration.h"
#include "engine/ExperimentSetup.h"
#include "database/Schema.h"
#include "engine/SimulationState.h"
#include "display/Simulator.h"
#include "visit/Tasks1.h"
#include "database/Visit.h"
#include "database/VisitTexts.h"
#include "platform/forms/Input.h"
#include "visit/frmInstructions.h"
#include "visit/frmLogin.h"
#include "visit/frmNewSubject.h"
#include "visit/frmPasswordAuth.h"
#include "visit/frmSplash.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"
#include "visit/modSetup.h"
#include "platform/store/Store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace visittest {

inline constexpr const char *Password = "test-password";

using Row = std::vector<store::Value>;

// The sample database is made once per test program (its key derivation is slow) and copied
// afresh for every test; the copy keeps the salt, so the key is derived once.
class VisitTest : public ::testing::Test {
protected:
  // Made once per test program and removed when it exits.
  static std::filesystem::path folder() {
    static struct Folder {
      std::filesystem::path path =
          std::filesystem::temp_directory_path() / ("ventora-visit-" + std::to_string(::getpid()));
      Folder() { std::filesystem::create_directories(path); }
      ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    } f;
    return f.path;
  }
  static std::string templatePath() { return (folder() / "template.db").string(); }
  // A file of its own for every test: the log a previous test's last commit left beside its
  // file, not yet written back, can never be read into this test's copy.
  static int &liveNumber() {
    static int n = 0;
    return n;
  }
  static std::string livePath() {
    return (folder() / ("Tarnwell-" + std::to_string(liveNumber()) + ".db")).string();
  }
  static store::Key &key() {
    static store::Key k(Password);
    return k;
  }

  static void SetUpTestSuite() {
    if (!std::filesystem::exists(templatePath())) {
      auto made = CreateExperimentDatabase(templatePath(), Password, SampleKind::Main);
      ASSERT_TRUE(made.ok()) << made.error().message;
    }
    ConfigureDatabase(livePath(), Password);
  }

  void SetUp() override {
    ++liveNumber();
    std::filesystem::copy_file(templatePath(), livePath(),
                               std::filesystem::copy_options::overwrite_existing);
    ConfigureDatabase(livePath(), Password);
    ResetProgramState();
    Visit() = VisitValues{};
    UseTexts("", {});
    SetDeliverable(Deliverable::Ventora);
    SetCountedWaitScale(1);
    SetCalculatorCommand("galculator");
    SetStarters(
        [this](const std::string &p) {
          programs.push_back(p);
          return true;
        },
        [this](const std::string &c) {
          commands.push_back(c);
          return true;
        });
    discardForms();
    ui.passMs = 0.0001;
  }

  void TearDown() override {
    discardForms();
    SetStarters({}, {});
    SetEndExperimentHandler({});
  }

  static void discardForms() {
    for (forms::Form *f : std::initializer_list<forms::Form *>{
             &FrmSplash(), &FrmLogin(), &FrmNewSubject(), &FrmInstructions(), &Tasks1(),
             &FrmPasswordAuth(), &SimulatorWindow()})
      f->discard();
  }

  void exec(const std::string &sql, const std::vector<store::Value> &params = {}) {
    auto db = store::Database::Open(livePath(), key(), store::Access::ReadWrite);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto status = params.empty() ? db->Execute(sql) : db->Execute(sql, params);
    ASSERT_TRUE(status.ok()) << status.error().message << "\n" << sql;
    db->Close();
  }

  // Every row of a query, its columns in order.
  std::vector<Row> rows(const std::string &sql, const std::vector<store::Value> &params = {}) {
    std::vector<Row> out;
    auto db = store::Database::Open(livePath(), key(), store::Access::ReadOnly);
    EXPECT_TRUE(db.ok());
    if (!db)
      return out;
    auto rs = db->OpenRecordset(store::Source::query(sql, params), store::RecordsetType::Snapshot);
    EXPECT_TRUE(rs.ok()) << (rs.ok() ? "" : rs.error().message);
    if (!rs)
      return out;
    auto columns = rs->Columns();
    for (; !rs->Eof(); rs->MoveNext()) {
      Row row;
      for (auto &c : columns)
        row.push_back(rs->Field(c).value());
      out.push_back(std::move(row));
    }
    rs->Close();
    db->Close();
    return out;
  }

  // Registers a participant for a version, without any events.
  void registerParticipant(const std::string &subject, const std::string &version) {
    exec("INSERT INTO datSubject (Subject, Version, Condition) VALUES (?, ?, 'continuous')",
         {store::Value(subject), store::Value(version)});
  }
  // One event row of a participant's run.
  void addEvent(const std::string &subject, const std::string &version, int eventId, int trial,
                double totBonus = 0) {
    exec("INSERT INTO datExperimentTrials (Subject, Version, eventType, EventID, Trial, "
         "UserInFlow, UserInFlowDefor, UserOutFlow, AmountInTank, TotBonus, CurrentBonus, "
         "UserInflowTP, UserOutflowTP, graphicalMode, BonusAmount) "
         "VALUES (?, ?, 'After Cost Calculation', ?, ?, 8, 1, 0, 800, ?, 0, 1, 1, 1, 0.1)",
         {store::Value(subject), store::Value(version), store::Value(eventId), store::Value(trial),
          store::Value(totBonus)});
  }
  static std::string quote(const std::string &text) {
    std::string out = "'";
    for (char c : text)
      out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  // A copy of version `from` under another name, label rows included; `changes` continues the
  // UPDATE of the copy (", column = value, ...").
  void copyVersion(const std::string &from, const std::string &to,
                   const std::string &changes = "") {
    std::string script =
        "CREATE TEMP TABLE v AS SELECT * FROM tblSetup WHERE Version = " + quote(from) +
        ";\nUPDATE temp.v SET Version = " + quote(to) + changes +
        ";\nINSERT INTO tblSetup SELECT * FROM temp.v;\nDROP TABLE temp.v;\n";
    for (const char *table : {"tblLabels", "tblAmtLabels", "tblEmmLabels", "tblAbsLabels"})
      script += std::string("INSERT INTO ") + table +
                " (LabelName, LabelNumber, version) SELECT LabelName, LabelNumber, " + quote(to) +
                " FROM " + table + " WHERE version = " + quote(from) + ";\n";
    exec(script);
  }

  forms::Control &login(const char *name) { return *FrmLogin().find(name); }
  // The login form as Main prepares it, shown modally with the script run against it.
  void showLogin() {
    FrmLogin().load();
    LoadVersions(login("cboVersion"));
    FrmLogin().VersionsLoaded();
    FrmLogin().show(forms::Modality::Modal);
  }
  forms::Control &details(const char *name) { return *FrmNewSubject().find(name); }
  forms::Control &page(const char *name) { return *FrmInstructions().find(name); }

  // Scripts: the login form is filled in and started.
  void scriptLogin(const std::string &name, const std::string &version) {
    ui.when([] { return FrmLogin().visible(); },
            [this, name, version] {
              forms::editText(login("txtName"), name);
              forms::choose(login("cboVersion"), version);
              forms::click(login("cmdStart"));
            },
            "login " + name);
  }
  void fillDetails() {
    forms::typeText(details("txtAge"), "23");
    forms::click(details("optFemale"));
    forms::choose(details("cboMajor"), "Physics");
    forms::choose(details("cboEducation"), "Bachelors");
    forms::choose(details("cboRace"), "Other");
    forms::typeText(details("txtOrigin"), "Chile");
    forms::choose(details("cboParty"), "Independent");
    forms::choose(details("cboNews"), "Website");
  }
  void scriptDetails() {
    ui.when([] { return FrmNewSubject().visible(); },
            [this] {
              fillDetails();
              forms::click(details("btnBegin"));
            },
            "details");
  }
  void scriptInstructionsContinue() {
    ui.when([] { return FrmInstructions().visible(); },
            [this] {
              for (int i = 1; i < 8; ++i)
                forms::click(page("cmdRight"));
              forms::click(page("cmdContinue"));
            },
            "instructions");
    ui.answer("If you have any questions", forms::Answer::OK);
  }

  std::vector<std::string> messageTexts() const {
    std::vector<std::string> out;
    for (auto &m : ui.messages())
      out.push_back(m.text);
    return out;
  }

  headless::HeadlessUi ui;
  std::vector<std::string> programs; // program files started
  std::vector<std::string> commands; // command lines started
};

} // namespace visittest
