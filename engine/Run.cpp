// The one run of the program and the accessors the rest of the program reads it by.
#include "engine/Run.h"

#include <algorithm>

namespace {
Run run;
} // namespace

Run &CurrentRun() {
  return run;
}

ExperimentSetup &Setup() {
  return run.setup;
}
SimulationState &State() {
  return run.state;
}

void AllocateEnvironmentArrays() {
  size_t size = size_t(std::max<int>(run.setup.MaxNumberOfAScenarioType + 2, 0));
  run.state.EnvInFlow.assign(size, 0.0);
  run.state.EnvOutFlow.assign(size, 0.0);
}

void ResetProgramState() {
  run = Run{};
}
