// Draws the run's values on frmTarnwell: the status captions, the flow indicators, the unit
// blocks, the allowed ranges, the costs and the absorption formula. The year cycle decides when;
// the presenter decides how a value reads and which colour marks it.
#pragma once

#include "display/TarnwellControls.h"
#include "engine/YearStep.h"

#include <cstdint>
#include <string>

// The digits a range box shows: "00" (Whole) or "00.000" (ThreeDecimals).
enum class NumberFormat { Whole, ThreeDecimals };

// The values of the status area after the user flows, unit of the configuration.
struct StatusValues {
  double envInflow = 0;        // environment inflow of the year
  double absorption = 0;       // absorption of the year
  bool userFlowsShown = false; // false: only the environment's and the goal's values change
  bool inflowArrived = false;  // false: the inflow decision dates from before the run
  double totalInflow = 0;      // retained emissions arriving
  double fossilInflow = 0;     // fossil emissions arriving
  double deforInflow = 0;      // deforestation emissions arriving
  double outflow = 0;          // user outflow arriving
  double goal = 0;             // the goal as shown
  double lowerBound = 0;       // edges of the goal band as shown
  double upperBound = 0;
  double stock = 0; // the stock as shown
  double preIndustryLevel = 0;
  double backOrder = 0;      // TotalBackOrder
  double dischargeOrder = 0; // TotalForwardDischarge
};

class TarnwellPresenter {
public:
  // `tankMode` picks the display format of the mode ("00.000" in tank mode, "00" otherwise).
  TarnwellPresenter(const TarnwellControls &controls, bool tankMode)
      : c_(controls), tank_(tankMode) {}

  // The year shown beside "Year".
  void ShowYear(double calendarYear);
  void ShowStatus(const StatusValues &v);
  void ShowCosts(double current, double total);

  // The allowed range: the four limits in `limits`, their sums (of the limits as shown, so they
  // agree with what the participant reads) in `totals`.
  void ShowRanges(const AllowedRange &range, NumberFormat limits, NumberFormat totals);
  // The range 0 to 0: limits in the mode's format, totals in "00.000".
  void ShowZeroRanges();

  void ShowAbsorptionFormula(const std::string &units, double rate, double stockUnits,
                             double preIndustryLevel);

  // A delayed user flow on its way into (or out of) the stock, and its arrival.
  void AnnounceUserInflow(double amount);
  void AnnounceUserOutflow(double amount);
  void UserInflowArrived();
  void UserOutflowArrived();
  // The unit blocks and their colours of the user's phase, back to blank.
  void ClearUserBlocks();

  // The environment's move of `inflow` and `absorption` over `timeStep`.
  void AnnounceEnvironmentMove(double inflow, double absorption, double timeStep);
  void ShowEnvironmentBlocks(double inflow, double absorption, double timeStep);
  void ClearEnvironmentIndicators();
  void ClearEnvironmentBlocks();

  // Before a decision: the indicators repeat the emissions and the absorption of the status.
  void RepeatStatusInIndicators();

private:
  std::string modeText(double x) const;

  TarnwellControls c_;
  bool tank_;
};
