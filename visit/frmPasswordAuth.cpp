// The exit confirmation and the experimenter authentication.
#include "visit/frmPasswordAuth.h"

#include "platform/forms/Design.h"
#include "database/PasswordCheck.h"
#include "database/Visit.h"
#include "database/VisitTexts.h"
#include "platform/forms/Ui.h"
#include "visit/modSetup.h"

using forms::Kind;
using forms::design::place;

void frmPasswordAuth::Design() {
  caption = Text("frmPasswordAuth.Caption");
  width = 4680;
  height = 3090;
  borderStyle = forms::BorderStyle::FixedSingle;
  controlBox = false;
  minButton = false;
  maxButton = false;
  startUpPosition = forms::StartUpPosition::CenterScreen;

  const forms::Font bold = forms::design::font("MS Sans Serif", 8.25, /*bold=*/true);
  place(*this, Kind::Label, "Label1", 360, 420, 1215, 315, Text("frmPasswordAuth.Label1")).font =
      bold;
  place(*this, Kind::TextBox, "txtUsername", 1680, 360, 2535, 375);
  place(*this, Kind::Label, "Label2", 360, 1080, 1215, 315, Text("frmPasswordAuth.Label2")).font =
      bold;
  place(*this, Kind::TextBox, "txtPassword", 1680, 1020, 2535, 375).passwordChar = '*';
  auto &exit = place(*this, Kind::CommandButton, "Command1", 360, 1800, 1815, 495,
                     Text("frmPasswordAuth.Command1"));
  exit.font = bold;
  auto &cancel = place(*this, Kind::CommandButton, "Command2", 2400, 1800, 1815, 495,
                       Text("frmPasswordAuth.Command2"));
  cancel.font = bold;

  // Enter in either box authenticates, as the experimenter expects of a login dialog.
  defaultButton = &exit;
  exit.onClick = [this] { Authenticate(); };
  // Cancel records a refusal before unloading, so ShowAuthentication, which reads IsAuthenticated
  // once the modal form closes, returns false.
  cancel.onClick = [this] {
    Visit().IsAuthenticated = false;
    unload();
  };
}

// Each load starts with empty, visible boxes, so a name or password typed at an earlier showing is
// not offered again.
void frmPasswordAuth::Load() {
  clearBoxes();
}

// Focus goes to the user name box on every activation of the form.
void frmPasswordAuth::Activate() {
  setFocus(&control("txtUsername"));
}

void frmPasswordAuth::clearBoxes() {
  for (const char *name : {"txtUsername", "txtPassword"}) {
    control(name).setText("");
    control(name).visible = true;
  }
}

void frmPasswordAuth::Authenticate() {
  const std::string &username = control("txtUsername").text();
  const std::string &password = control("txtPassword").text();
  if (username.empty())
    forms::MsgBox(Text("frmPasswordAuth.msgNoUsername"));
  else if (password.empty())
    forms::MsgBox(Text("frmPasswordAuth.msgNoPassword"));
  // An empty box has already been reported above, with at most one message (the user name first),
  // and no check is made.
  if (username.empty() || password.empty())
    return;
  CheckPassword(username, password);
  if (Visit().PasswordMatches) {
    Visit().IsEarlyExit = true;
    Visit().IsAuthenticated = true;
    // EndExperiment never returns, so the failure message below is reached only when the password
    // did not match.
    EndExperiment();
  }
  forms::MsgBox(Text("frmPasswordAuth.msgIncorrect"), forms::Buttons::OK,
                Text("frmPasswordAuth.msgIncorrect.Caption"), forms::Icon::Exclamation);
  // After a failure both boxes are emptied and the user name takes focus, so the experimenter
  // types both again.
  clearBoxes();
  setFocus(&control("txtUsername"));
}

// A function-local static: the form is built on the first call, and every caller shares it.
frmPasswordAuth &FrmPasswordAuth() {
  static frmPasswordAuth form;
  return form;
}

bool ConfirmExit() {
  return forms::MsgBox(Text("frmPasswordAuth.msgConfirmExit"), forms::Buttons::YesNo,
                       Text("frmPasswordAuth.msgConfirmExit.Caption")) != forms::Answer::No;
}

bool ShowAuthentication() {
  // The modal show returns once the form unloads, as Cancel does; a successful authentication ends
  // the program inside Authenticate instead.
  FrmPasswordAuth().show(forms::Modality::Modal);
  return Visit().IsAuthenticated;
}

bool IsAuthenticated() {
  return Visit().IsAuthenticated;
}
bool IsEarlyExit() {
  return Visit().IsEarlyExit;
}
