// Start-up and end of the program.
#include "visit/modSetup.h"

#include "database/Configuration.h"
#include "engine/ExperimentSetup.h"
#include "engine/Numbers.h"
#include "database/Resume.h"
#include "engine/Random.h"
#include "engine/SimulationState.h"
#include "display/Simulator.h"
#include "visit/Tasks1.h"
#include "database/Visit.h"
#include "database/VisitTexts.h"
#include "platform/forms/Ui.h"
#include "visit/frmInstructions.h"
#include "visit/frmLogin.h"
#include "visit/frmPasswordAuth.h"
#include "visit/frmSplash.h"
#include "database/modDatabase.h"
#include "platform/os/Clock.h"
#include "platform/os/System.h"

#include "platform/os/Formats.h"
#include "database/Settings.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <random>
#include <thread>

namespace {

Deliverable deliverable = Deliverable::Ventora;
std::string fixedVersion;
std::string calculatorCommand;
Starter programStarter;
Starter commandStarter;
double countedWaitScale = 1;
std::string givenLogin, givenVersion;
std::string demonstrationComputer;
VersionRule seatRule;
std::string seatSession;

bool isDemonstration() {
  return deliverable == Deliverable::Quillmere;
}

// A wait for the eye of `passes` passes, as many as a counting loop from 1 to `passes` makes;
// the windows keep painting meanwhile.
void yieldPasses(double passes) {
  forms::WaitPasses(std::floor(passes * countedWaitScale));
}

} // namespace

void AutomaticDecision(forms::Form &window) {
  // The simulator window designs both emission boxes and the decision button, so a window that
  // is still loaded has them; the demonstration only stops when it was closed during a wait.
  auto typeInto = [&window](const char *name, const char *text) {
    forms::Control &box = window.control(name);
    window.setFocus(&box);
    box.setText(text);
  };
  yieldPasses(1000000);
  if (!window.loaded())
    return;
  typeInto("txtUsrInflowVal", "6.88");
  yieldPasses(500000);
  if (!window.loaded())
    return;
  typeInto("txtUsrInflowValDefor", "1.30");
  yieldPasses(1000000);
  if (!window.loaded())
    return;
  forms::Control &submit = window.control("cmdNextTrial");
  window.setFocus(&submit);
  yieldPasses(500000);
  if (window.loaded() && submit.onClick)
    submit.onClick();
}

namespace {

// Runs one step of EndExperiment; a failure is reported and the next step follows.
template <typename Step> void endStep(Step step) {
  try {
    step();
  } catch (const std::exception &e) {
    forms::MsgBox(forms::ui().title() + e.what());
  }
}

// The versions the seat's settings assign to it; none while its settings assign none.
std::vector<std::string> seatVersions() {
  return seatRule.assigns() ? seatRule.versions : std::vector<std::string>{};
}

void ShowEarnings() {
  double amount = Earnings(State().TotBonus, Setup().BaseMoney);
  forms::MsgBox(Text("modSetup.msgEarnings", {{"Amount", amount}}), forms::Buttons::OK,
                Text("modSetup.msgEarnings.Caption"));
}

// How far EndExperiment has got: a database failure answered No inside the questionnaire
// re-enters it, and then the earnings follow without the questionnaire being shown again.
enum class Ending { No, Questionnaire, Earnings };
Ending ending = Ending::No;

int exitStatus() {
  return Visit().EndedByFailure ? 1 : 0;
}

} // namespace

void SetDeliverable(Deliverable which, std::string version) {
  deliverable = which;
  fixedVersion = std::move(version);
}

Deliverable CurrentDeliverable() {
  return deliverable;
}
const std::string &FixedVersion() {
  return fixedVersion;
}

void SetCalculatorCommand(std::string commandLine) {
  calculatorCommand = std::move(commandLine);
}

void SetStarters(Starter program, Starter command) {
  programStarter = std::move(program);
  commandStarter = std::move(command);
}

void SetGivenLogin(std::string login, std::string version) {
  givenLogin = std::move(login);
  givenVersion = std::move(version);
}
const std::string &GivenLogin() {
  return givenLogin;
}
const std::string &GivenVersion() {
  return givenVersion;
}

void SetVersionRule(VersionRule rule, std::string session) {
  seatRule = std::move(rule);
  seatSession = std::move(session);
}
const VersionRule &SeatVersionRule() {
  return seatRule;
}

std::optional<std::string> GiveVersion(const std::string &login, bool chosen) {
  const os::DateTime now = os::clock().now();
  AssignmentRequest request{login,
                            chosen ? VersionRule{VersionRule::Kind::Chosen, {Version()}} : seatRule,
                            SeatName(),
                            seatSession,
                            os::dateColumnText(now),
                            os::timeColumnText(now)};
  const bool server = store::IsServer(DatabasePath());
  std::mt19937 jitter(std::random_device{}());
  for (int attempt = 1;; ++attempt) {
    auto db = store::Database::Open(DatabasePath(), DatabaseKey(), store::Access::ReadWrite);
    support::Result<Assignment> given =
        db ? AssignVersion(*db, server, request) : support::Result<Assignment>(db.error());
    if (db)
      db->Close();
    if (given)
      return given->version;
    const support::Error &e = given.error();
    // Another seat writing at this moment: its transaction is short.
    if ((e.isStore(store::errors::FileLocked) || e.isStore(store::errors::RecordLocked)) &&
        attempt < 60) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + jitter() % 200));
      continue;
    }
    // A database made before assignments were recorded: the picked version is played as before.
    if (chosen && e.isStore(store::errors::NoSuchTable))
      return Version();
    const std::string why =
        e.isStore(store::errors::NoSuchTable)
            ? "the experiment database was made by an earlier version and has no table "
              "datAssignments. The researcher runs ventora-admin upgrade on it once (or removes "
              "Version and Versions from " +
                  std::string(SettingsFileName) + ")."
            : e.message;
    forms::MsgBox((chosen ? "The version of login " + login + " could not be recorded: "
                          : "No version could be given to login " + login + ": ") +
                      why + " Please call the experimenter.",
                  forms::Buttons::OK, "Login " + login, forms::Icon::Critical);
    return std::nullopt;
  }
}

void SetDemonstrationComputer(std::string name) {
  demonstrationComputer = std::move(name);
}
const std::string &DemonstrationComputer() {
  return demonstrationComputer;
}

void SetCountedWaitScale(double fraction) {
  countedWaitScale = fraction;
}

double Earnings(double totBonus, double baseMoney) {
  double x = (3.0 / 385.0) * (400 - totBonus);
  double r = RoundAwayFromZero(x, 1);
  return r < 0 ? baseMoney : baseMoney + r;
}

void LaunchProgram(const std::string &path) {
  if (programStarter)
    programStarter(path);
  else
    os::startProgram(path);
}

void LaunchCalculator() {
  if (calculatorCommand.empty())
    return;
  if (commandStarter)
    commandStarter(calculatorCommand);
  else
    os::startCommand(calculatorCommand);
}

void Main() {
  Randomize(os::clock().tickCount());
  SetEndExperimentHandler(EndExperimentAfterFailure);
  // The splash and the login speak the language of the seat's versions before one is chosen.
  LoadTexts(LoginLanguage(seatVersions()));
  if (!isDemonstration()) {
    FrmSplash().show(forms::Modality::Modeless);
    forms::DoEvents();
    yieldPasses(SplashPasses);
    FrmSplash().unload();
  }
  FrmLogin().load();
  LoadVersions(FrmLogin().control("cboVersion"));
  if (seatRule.assigns())
    if (auto known = MatchConfiguredVersions(seatRule, FrmLogin().control("cboVersion").items);
        !known)
      ConfigurationError(known.error());
  FrmLogin().VersionsLoaded();
  FrmLogin().show(forms::Modality::Modal);

  PrepareRunState();
  if (!isDemonstration() && Visit().IsNewSubject && Version() != "50Years")
    FrmInstructions().show(forms::Modality::Modal);

  SimulatorHooks hooks;
  hooks.EndExperiment = [] { EndExperiment(); };
  hooks.LaunchCalculator = LaunchCalculator;
  hooks.ConfirmExit = ConfirmExit;
  hooks.Authenticate = ShowAuthentication;
  if (isDemonstration()) {
    hooks.OnActivate = AutomaticDecision;
    hooks.controlBox = false;
    // The demonstration plays in front of a participant and records nothing of theirs: a
    // request to close it (the window manager's close button, the system) or to leave it ends
    // it at once instead of asking the participant for the experimenter's password.
    hooks.Authenticate = [] {
      EndExperiment();
      return true;
    };
  }
  SetSimulatorHooks(std::move(hooks));
  ShowSimulatorWindow();
}

void EndExperiment() {
  if (isDemonstration())
    forms::EndProgram(exitStatus());
  const VisitValues &v = Visit();
  const Ending reached = ending;
  struct Leaving {
    Ending before;
    ~Leaving() { ending = before; } // the headless backend ends the program by unwinding
  } leaving{reached};
  // Without a participant there is no one to ask or to pay, and nothing to record under.
  const bool participantLeft = v.HasParticipant || !v.EndedByFailure;
  if (!v.IsEarlyExit && !v.IsQuitAtLogin && participantLeft && reached != Ending::Earnings) {
    if (!v.IsRunComplete && reached == Ending::No) {
      ending = Ending::Questionnaire;
      endStep([] {
        Tasks1().show(forms::Modality::Modal);
        Tasks1().unload();
      });
    }
    ending = Ending::Earnings;
    endStep(ShowEarnings);
  }
  endStep([] { Tasks1().unload(); });
  forms::EndProgram(exitStatus());
}

void EndAtShutdown() {
  Visit().IsEarlyExit = true;
  EndExperiment();
}

void EndExperimentAfterFailure() {
  Visit().EndedByFailure = true;
  EndExperiment();
}
