// Leaving the experiment early: the participant's confirmation and, in the simulator window,
// an experimenter's user name and password.
#pragma once

#include "platform/forms/Form.h"

class frmPasswordAuth : public forms::Form {
public:
  frmPasswordAuth() : forms::Form("frmPasswordAuth") {}
  void Design() override;
  void Load() override;
  void Activate() override;

private:
  void Authenticate();
  void clearBoxes();
};

frmPasswordAuth &FrmPasswordAuth();

// The exit confirmation: true for any answer but No.
bool ConfirmExit();
// Shows the authentication form modally. A successful authentication ends the program inside;
// otherwise returns false once the experimenter cancels.
bool ShowAuthentication();
// True after a successful authentication, false after Cancel; keeps its value in between.
bool IsAuthenticated();
// True once an early exit was confirmed or authorised.
bool IsEarlyExit();
