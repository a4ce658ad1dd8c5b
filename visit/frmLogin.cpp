// The login form and its Start.
#include "visit/frmLogin.h"

#include "database/Configuration.h"
#include "engine/ExperimentSetup.h"
#include "database/LoginClaim.h"
#include "database/Participants.h"
#include "database/Resume.h"
#include "engine/SimulationState.h"
#include "database/Visit.h"
#include "database/VisitTexts.h"
#include "platform/forms/Design.h"
#include "platform/forms/Input.h"
#include "platform/forms/Ui.h"
#include "visit/frmNewSubject.h"
#include "visit/modSetup.h"
#include "platform/os/Clock.h"
#include "platform/os/Formats.h"
#include "platform/os/System.h"
#include "platform/support/Utf8.h"

#include <algorithm>
#include <cctype>

using forms::Kind;
using forms::design::place;

namespace {

std::string trimBlanks(const std::string &s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos)
    return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool sameIgnoringCase(const std::string &a, const std::string &b) {
  return utf8::sameIgnoringCase(a, b);
}

// An initial pipeline content meets a delay of one year: the engine would never deliver it.
bool pipelineMeetsOneYearDelay() {
  return InitialPipelineMeetsOneYearDelay(Setup(), State().UserInflowTP, State().UserOutflowTP);
}

// The demonstration's login: user, computer, time of day, date and the process number. Time and
// date take the fixed forms of the Time and Date columns: the login is the key of every row the
// run writes, and a regional form would make the rows depend on the seat's settings. The time
// of day has whole seconds, so two demonstrations started together on one computer would share
// the first four fields and mix their rows under one login; the process number sets them apart.
std::string generatedLogin() {
  os::DateTime now = os::clock().now();
  const std::string computer =
      DemonstrationComputer().empty() ? os::computerName() : DemonstrationComputer();
  return trimBlanks(os::userName() + "," + computer + "," + os::timeColumnText(now) + "," +
                    os::dateColumnText(now) + "," + std::to_string(os::processId()));
}

// The participant's message when the login is taken or cannot be checked.
std::string LoginInUseText(const std::string &login, const LoginClaim &claim) {
  if (claim.outcome == LoginClaim::Outcome::Failed)
    return Text("frmLogin.msgLoginUnchecked", {{"Login", login}, {"Reason", claim.seat}});
  const std::string where = claim.seat.empty()
                                ? Text("frmLogin.msgLoginInUse.AnotherSeat")
                                : Text("frmLogin.msgLoginInUse.AtSeat", {{"Seat", claim.seat}});
  return Text("frmLogin.msgLoginInUse", {{"Login", login}, {"Where", where}});
}

} // namespace

void frmLogin::Design() {
  caption = Text("frmLogin.Caption");
  startedGiven_ = false;
  width = 6375;
  height = 1725;
  borderStyle = forms::BorderStyle::FixedSingle;
  controlBox = false;
  minButton = false;
  maxButton = false;
  movable = false;
  startUpPosition = forms::StartUpPosition::CenterOwner;

  place(*this, Kind::Label, "lblLogin", 120, 240, 615, 255, Text("frmLogin.lblLogin"));
  // A seat that gives the version shows no list to pick from: the login box takes the row.
  const bool listed = !SeatVersionRule().assigns();
  auto &name = place(*this, Kind::TextBox, "txtName", 735, 195, listed ? 2175 : 5445, 315);
  place(*this, Kind::Label, "lblVersion", 3030, 240, 735, 255, Text("frmLogin.lblVersion"))
      .visible = listed;
  auto &version = place(*this, Kind::ComboBox, "cboVersion", 3765, 195, 2415, 315);
  version.visible = listed;
  auto &start = place(*this, Kind::CommandButton, "cmdStart", 3765, 720, 1095, 375,
                      Text("frmLogin.cmdStart"));
  start.font = forms::design::font("MS Sans Serif", 8.25, /*bold=*/true);
  start.enabled = false;
  auto &quit =
      place(*this, Kind::CommandButton, "cmdQuit", 5085, 720, 1095, 375, Text("frmLogin.cmdQuit"));
  auto &none = place(*this, Kind::Label, "lblNoVersions", 120, 660, 3525, 495,
                     Text("frmLogin.lblNoVersions"));
  none.foreColor = forms::colours::red;
  none.visible = false;

  name.onChange = [this] { NameChanged(); };
  name.onKeyPress = [this](int &key) {
    if (key != forms::keys::Enter || !control("cmdStart").enabled)
      return;
    key = 0;
    Start();
  };
  version.onKeyPress = [this](int &key) {
    if (key == forms::keys::Enter && control("cmdStart").enabled)
      Start();
  };
  version.onValidate = [this](bool &) { VersionValidate(); };
  start.onClick = [this] { Start(); };
  quit.onClick = [this] { Quit(); };
}

void frmLogin::Activate() {
  if (CurrentDeliverable() == Deliverable::Quillmere) {
    Start();
    return;
  }
  // A study link's login: pressed once; should the person come back here (a cancelled details
  // form, a refused login), Start and Quit are theirs.
  if (GivenLogin().empty() || startedGiven_)
    return;
  startedGiven_ = true;
  forms::Control &name = control("txtName");
  forms::Control &version = control("cboVersion");
  name.setText(GivenLogin());
  version.setText(GivenVersion());
  name.enabled = false;
  version.enabled = false;
  Start();
}

bool frmLogin::hasVersions() const {
  return !control("cboVersion").items.empty();
}

void frmLogin::VersionsLoaded() {
  control("lblNoVersions").visible = !hasVersions();
  NameChanged();
}

void frmLogin::NameChanged() {
  control("cmdStart").enabled = !trimBlanks(control("txtName").text()).empty() && hasVersions();
}

void frmLogin::VersionValidate() {
  forms::Control &box = control("cboVersion");
  if (box.items.empty())
    return; // nothing to select; the typed text stays
  auto it = std::find_if(box.items.begin(), box.items.end(), [&](const std::string &item) {
    return sameIgnoringCase(item, box.text());
  });
  box.setListIndex(it == box.items.end() ? 0 : int(it - box.items.begin()));
}

bool frmLogin::VersionListed(const std::string &version) const {
  const auto &items = control("cboVersion").items;
  // The configuration is looked up without regard to letter case, as the list is.
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string &item) { return sameIgnoringCase(item, version); });
}

void frmLogin::Quit() {
  Visit().IsQuitAtLogin = true;
  EndExperiment();
}

void frmLogin::Start() {
  forms::Control &name = control("txtName");
  if (CurrentDeliverable() == Deliverable::Quillmere) {
    name.setText(generatedLogin());
    control("cboVersion").setText(FixedVersion());
    Subject() = name.text();
    Version() = FixedVersion();
  } else if (SeatVersionRule().assigns() && GivenVersion().empty()) {
    Subject() = trimBlanks(name.text());
    const auto given = GiveVersion(Subject(), /*chosen=*/false);
    if (!given) {
      if (!GivenLogin().empty()) {
        Visit().IsQuitAtLogin = true;
        EndExperiment();
      }
      setFocus(&name);
      return;
    }
    Version() = *given;
    control("cboVersion").setText(*given);
  } else {
    // A version the list does not hold has no configuration to load: the person chooses again.
    forms::Control &version = control("cboVersion");
    if (!VersionListed(version.text())) {
      forms::MsgBox(version.text().empty()
                        ? Text("frmLogin.msgChooseVersion")
                        : Text("frmLogin.msgNoSuchVersion", {{"Version", version.text()}}));
      // A link's version is no choice of the person's: there is nothing else to choose.
      if (!GivenLogin().empty()) {
        Visit().IsQuitAtLogin = true;
        EndExperiment();
      }
      version.selectAll();
      setFocus(&version);
      return;
    }
    Subject() = trimBlanks(name.text());
    Version() = version.text();
  }
  name.selectAll();
  setFocus(&name);

  if (auto configuration = ReadVersionConfiguration(); !configuration)
    ConfigurationError(configuration.error());
  if (pipelineMeetsOneYearDelay()) {
    forms::MsgBox(Text("frmLogin.msgPipeline"));
    EndExperiment();
  }
  SizePipelines();

  const std::string typed = Subject(); // the lookup goes on under the registered spelling
  // Before the register is read: a second program on the same login must neither register it
  // again nor be offered to continue a run that is being played.
  const LoginClaim claim = ClaimLogin(typed, Version());
  if (claim.outcome != LoginClaim::Outcome::Claimed) {
    forms::MsgBox(LoginInUseText(typed, claim), forms::Buttons::OK,
                  Text("frmLogin.msgLoginInUse.Caption", {{"Login", typed}}));
    return;
  }
  if (CheckNewUser()) {
    // A seat that gave the version has recorded it already.
    if (CurrentDeliverable() != Deliverable::Quillmere &&
        !(SeatVersionRule().assigns() && GivenVersion().empty()) &&
        !GiveVersion(Subject(), /*chosen=*/true)) {
      ReleaseLoginClaim();
      return;
    }
    State().Trial = 0;
    hide();
    if (CurrentDeliverable() == Deliverable::Quillmere) {
      Visit().HasParticipant = true;
      unload();
      return;
    }
    FrmNewSubject().show(forms::Modality::Modal);
    if (FrmNewSubject().Cleared) {
      Visit().HasParticipant = true;
      unload();
      return;
    }
    // Cancel: the login again, nested in this Start; a later Start there unloads the form. The
    // login is free again until then.
    ReleaseLoginClaim();
    show(forms::Modality::Modal);
    return;
  }

  // A program stopped inside a year left that year unfinished: the run goes on in it.
  const bool finished = LastYearFinished();
  if (State().Trial >= Setup().MaxTrial && finished) {
    Visit().IsRunComplete = true;
    EndExperiment();
  }
  forms::Answer answer = forms::MsgBox(
      Text("frmLogin.msgContinue", {{"Trial", State().Trial + (finished ? 1 : 0)}}),
      forms::Buttons::YesNo, Text("frmLogin.msgContinue.Caption", {{"Login", typed}}));
  if (answer == forms::Answer::No) {
    ReleaseLoginClaim();
    return;
  }
  Visit().HasParticipant = true;
  unload();
}

frmLogin &FrmLogin() {
  static frmLogin form;
  return form;
}
