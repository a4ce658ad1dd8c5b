// The simulator window frmTarnwell: its design, its Load, and the drawing of the tank, the
// pipes, the goal line, the level marks and the unit blocks.
#pragma once

#include "display/TarnwellControls.h"
#include "platform/forms/Form.h"

#include <cstdint>
#include <string>
#include <vector>

class frmTarnwell final : public forms::Form {
public:
  frmTarnwell() : forms::Form("frmTarnwell") {}

  void Design() override;
  void Load() override;
  void Activate() override;
  void QueryUnload(bool &cancel, forms::UnloadMode mode) override;

  // Places `count` level marks labelled with `labels`, sets TankScale and UnitsPerMark, and
  // scales the goal, the initial stock and the stock (once per window).
  void PlaceYMarks(std::int16_t &count, std::vector<std::string> &labels);
  // Moves the goal line and its label to `height` twips above the tank bottom.
  void PlaceGoalLine(double &height);
  // Draws the stock `amount` (held form) in tank `tank`; never changes the amount.
  void FillTank(std::int16_t &tank, double &amount);
  // Shows or hides a pipe filling (tank mode only; only pipes 0 and 3 ever show water).
  void PipeWater(std::int16_t &pipe, bool &visible);

  // The controls the year cycle works on.
  TarnwellControls Controls() const;

private:
  void DrawUnits(double amount);
  void ClearUnits();
  void ShowTankView();
  void ShowUnitView();
};
