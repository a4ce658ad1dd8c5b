// The splash screen shown while the program starts: product, laboratory, platform, version.
#pragma once

#include "platform/forms/Form.h"

class frmSplash : public forms::Form {
public:
  frmSplash() : forms::Form("frmSplash") {}
  void Design() override;
};

frmSplash &FrmSplash();
