// The one configuration and simulation state of the program run.
#include "engine/ExperimentSetup.h"
#include "engine/SimulationState.h"

#include <algorithm>

namespace {
ExperimentSetup setup;
SimulationState state;
} // namespace

ExperimentSetup &Setup() { return setup; }
SimulationState &State() { return state; }

void AllocateEnvironmentArrays() {
  size_t size = size_t(std::max<int>(Setup().MaxNumberOfAScenarioType + 2, 0));
  State().EnvInFlow.assign(size, 0.0);
  State().EnvOutFlow.assign(size, 0.0);
}

void ResetProgramState() {
  setup = ExperimentSetup{};
  state = SimulationState{};
}
