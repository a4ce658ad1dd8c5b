// The eight instruction pages a new participant reads before the simulator window opens; the
// numbers on them come from the chosen version's configuration.
#pragma once

#include "platform/forms/Form.h"

#include <cstdint>

class frmInstructions : public forms::Form {
public:
  frmInstructions() : forms::Form("frmInstructions") {}
  void Design() override;
  void Load() override;

  std::int16_t PageNumber = 0; // the page shown, 1 to 8; 0 while the form loads

  // The picture file of one picture box for a version, or empty when the version has no
  // picture folder (only "A" to "D", in exactly that case).
  static std::string PicturePath(const std::string &version, int box);
  // The demonstration program Continue starts for a version, or empty when none.
  static std::string DemonstrationPath(const std::string &version);

private:
  void ShowPage();
  void Continue();
  void ExitKey(int &key);
  void LoadPictures();
};

frmInstructions &FrmInstructions();
