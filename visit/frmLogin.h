// The login form: the participant's login and the experiment version; Start loads and checks
// the version's configuration and registers or resumes the participant.
#pragma once

#include "platform/forms/Form.h"

#include <string>

class frmLogin : public forms::Form {
public:
  frmLogin() : forms::Form("frmLogin") {}
  void Design() override;
  void Activate() override;

  // Main calls this once LoadVersions has filled the version list: without any version the
  // form says so and Start stays disabled.
  void VersionsLoaded();
  // Start: the click of cmdStart, or Enter in either box while Start is enabled.
  void Start();

private:
  void Quit();
  void NameChanged();
  void VersionValidate();
  bool hasVersions() const;
  // Whether the version box's text names an entry of the list, letter case aside.
  bool VersionListed(const std::string &version) const;
  bool startedGiven_ = false; // the given login was started once since the form was loaded
};

frmLogin &FrmLogin();
