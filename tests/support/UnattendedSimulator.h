// The simulator window of a test, played with nobody at the screen until its run ends.
#pragma once

#include "display/Simulator.h"
#include "platform/forms/Ui.h"

#include <functional>
#include <utility>

namespace testing_support {

// Installs the unattended hooks (no calculator, no exit): the end of the run first calls
// `atEnd`, when given, while the window still shows the last year, then ends the user
// interface's run with 0.
inline void PlayUnattended(std::function<void()> atEnd = {}) {
  SetSimulatorHooks(UnattendedHooks([atEnd = std::move(atEnd)] {
    if (atEnd)
      atEnd();
    forms::EndProgram(0);
  }));
}

// The same, counting the runs that ended in `endings`.
inline void PlayUnattended(int &endings) {
  PlayUnattended([&endings] { ++endings; });
}

} // namespace testing_support
