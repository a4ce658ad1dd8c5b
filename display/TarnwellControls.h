// The controls of frmTarnwell that the year cycle and its presenter work on, looked up once
// when the window loads.
#pragma once

#include "platform/forms/Control.h"

#include <array>

// The controls of frmTarnwell that the year cycle reads and writes.
struct TarnwellControls {
  forms::Control *txtUsrInflowVal = nullptr;      // fossil-fuel emissions entered
  forms::Control *txtUsrInflowValDefor = nullptr; // deforestation emissions entered
  forms::Control *txtUsrOutflowVal = nullptr;     // the participant's outflow (hidden, "0")
  forms::Control *txtTotEmmVal = nullptr;         // running total of the two entries
  forms::Control *txtEmmFossFromVal = nullptr;    // allowed fossil range, lower limit
  forms::Control *txtEmmFossToVal = nullptr;      // allowed fossil range, upper limit
  forms::Control *txtEmmDeforFromVal = nullptr;   // allowed deforestation range, lower limit
  forms::Control *txtEmmDeforToVal = nullptr;     // allowed deforestation range, upper limit
  forms::Control *txtEmmTotalFromVal = nullptr;   // sum of the lower limits (information only)
  forms::Control *txtEmmTotalToVal = nullptr;     // sum of the upper limits
  forms::Control *cmdNextTrial = nullptr;         // "Make Emission Decision"
  forms::Control *cmdCalc = nullptr;              // "Require Calculator?"
  forms::Control *lblCurrTimePeriod = nullptr;    // the calendar year shown
  forms::Control *lblUsrInCon = nullptr;          // emissions indicator beside the inflow pipe
  forms::Control *lblUsrOutCon = nullptr;         // outflow indicator (always hidden)
  forms::Control *lblEnvInCon = nullptr;          // environment inflow indicator (always hidden)
  forms::Control *lblEnvOutCon = nullptr;         // absorption indicator beside its pipe
  std::array<forms::Control *, 2> lblUserInput{}; // block labels of the unit-block view
  std::array<forms::Control *, 2> lblUserOutput{};
  std::array<forms::Control *, 2> lblEnvInput{};
  std::array<forms::Control *, 2> lblEnvOutput{};
  forms::Control *lblInFlowStatusEnvVal = nullptr;  // environment inflow of the year
  forms::Control *lblOutFlowStatusEnvVal = nullptr; // absorption of the year
  forms::Control *lblInFlowStatusVal = nullptr;     // total emissions arriving
  forms::Control *lblFossEmmVal = nullptr;          // fossil emissions arriving
  forms::Control *lblLandUseEmmVal = nullptr;       // deforestation emissions arriving
  forms::Control *lblOutFlowStatusVal = nullptr;    // user outflow arriving
  forms::Control *lblGoalStatusVal = nullptr;       // the goal
  forms::Control *lblLowerBoundGoalVal = nullptr;   // lower edge of the goal band
  forms::Control *lblUpperBoundGoalVal = nullptr;   // upper edge of the goal band
  forms::Control *lblAmountStatusVal = nullptr;     // the stock
  forms::Control *lblPreIndustrialVal = nullptr;    // the pre-industrial level
  forms::Control *lblBackOrderVal = nullptr;        // TotalBackOrder
  forms::Control *lblForwardOrderVal = nullptr;     // TotalForwardDischarge
  forms::Control *lblCurrBonusVal = nullptr;        // this year's cost
  forms::Control *lblAccuBonusVal = nullptr;        // the total cost
  forms::Control *lblAbsorptionDisplay = nullptr;   // the absorption formula line
  forms::Control *Timer1 = nullptr;                 // processes a submission
  forms::Control *Timer2 = nullptr;                 // starts a time-driven year
  forms::Control *tmrUserDelay = nullptr;           // applies the user flows
  forms::Control *tmrEnvDelay = nullptr;            // clears the environment's display
  forms::Control *tmrUserMv = nullptr;              // ends the user phase and the year
  forms::Control *tmrEnvMv = nullptr;               // ends the environment phase
};
