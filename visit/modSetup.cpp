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

#include <cmath>
#include <exception>

namespace {

Deliverable deliverable = Deliverable::Ventora;
std::string fixedVersion;
std::string calculatorCommand;
Starter programStarter;
Starter commandStarter;
double countedWaitScale = 1;
std::string givenLogin, givenVersion;
std::string demonstrationComputer;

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
  return {};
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
