// Everything that changes during a run: the year, the stock, the per-year decisions and flows,
// the pipelines, the costs and the times of the current year.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SimulationState {
  std::int32_t Trial = 0;         // current simulated year; 0 before the first year
  std::int32_t EventID = 0;       // number of the last event row written
  double AmountInTank = 0;        // the stock; times TankScale in tank mode
  double TankScale = 0;           // twips of the tank per unit of the stock; 1 in unit-block mode
  std::vector<double> UserInFlow; // fossil emissions chosen for year t (0..MaxTrial+1)
  std::vector<double> UserInFlowDefor;  // land-use emissions chosen for year t
  std::vector<double> UserInFlowTotal;  // retained total of year t, enters after the delay
  std::vector<double> UserOutFlow;      // the participant's outflow of year t (always 0)
  std::vector<double> BackOrder;        // initial inflow pipeline entering in year t
  std::vector<double> ForwardDischarge; // initial outflow pipeline leaving in year t
  double TotalBackOrder = 0;            // inflow decided but not yet in the stock
  double TotalForwardDischarge = 0;     // outflow decided but not yet applied
  std::int16_t UserInflowTP = 0;        // current inflow delay, years
  std::int16_t UserOutflowTP = 0;       // current outflow delay, years
  std::vector<double> EnvInFlow;        // environment inflow of year t (stays 0)
  std::vector<double> EnvOutFlow;       // absorption of year t
  double CurrentBonus = 0;              // cost (tank mode) or bonus of the current year
  double TotBonus = 0;                  // sum of CurrentBonus over the run
  bool IsUserInFlow = false;            // a delayed user inflow was announced this year
  bool IsUserOutFlow = false;           // the same for the user outflow
  bool IsEnvInFlow = false;             // the environment has moved this year
  bool IsEnvOutFlow = false;            // set and cleared with IsEnvInFlow
  bool UserFlowPending = false;         // a positive delayed user flow was announced or applied
  bool EnvMoved = false;                // the environment moved in this time-driven year
  double LastUserInFlow = 0;            // fossil emissions of the last submission
  double LastUserInFlowDefor = 0;       // land-use emissions of the last submission
  double startTime = 0;                 // time of day the current year began
  double endTime = 0;                   // time of day the last decision was fixed
  double submitTime = 0;                // time of day of the last accepted decision; 0 unset
  double submittedFossil = 0;           // the last accepted decision, as submitted
  double submittedDefor = 0;
  std::string submitPhase;     // the steps of the year under way at that submission
  double envMoveTime = 0;      // time of day the environment last moved
  std::int32_t GapSeconds = 0; // seconds between submission and move

  std::int16_t TankId = 0;     // tank index passed to FillTank
  std::int16_t PipeUserIn = 0; // pipe identifiers passed to PipeWater
  std::int16_t PipeUserOut = 1;
  std::int16_t PipeEnvIn = 2;
  std::int16_t PipeEnvOut = 3;
  double UnitsPerMark = 0; // value step between two level marks
};

// The state of the program's run (CurrentRun().state, engine/Run.h).
SimulationState &State();

// Sizes EnvInFlow and EnvOutFlow to 0..MaxNumberOfAScenarioType+1, all 0.
void AllocateEnvironmentArrays();

// Starts the run afresh as at program start: configuration, state and stopped flag (tests start
// each program run afresh).
void ResetProgramState();
