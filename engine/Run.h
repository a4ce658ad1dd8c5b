// One run of the simulation as one object: the configuration it runs on and everything that
// changes while it runs. Setup() and State() are the names the visit and the window read it by.
#pragma once

#include "engine/ExperimentSetup.h"
#include "engine/SimulationState.h"

// The environment's flows of its last move, kept for the two timers that clear its display.
struct EnvironmentMove {
  double inflow = 0;     // environment inflow of the move's year, unit of the configuration
  double absorption = 0; // absorption of the move's year, unit of the configuration
};

struct Run {
  ExperimentSetup setup;    // the chosen version's configuration, scaled once the window loads
  SimulationState state;    // the year, the stock, the flows and the costs
  bool stopped = false;     // a failed formula has stopped the run; no handler does anything
  EnvironmentMove lastMove; // cleared whenever a window is connected to the run
};

// The one run of the program.
Run &CurrentRun();
