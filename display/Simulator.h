// The simulator window as the rest of the program sees it: shown once by Main, then driven by
// its own timers and buttons until the run ends.
#pragma once

#include "platform/forms/Form.h"

#include <functional>

// What the simulator window needs from the visit flow. Main installs these before it shows the
// window; each must be set.
struct SimulatorHooks {
  // Ends the program the normal way (questionnaire and earnings after a completed run).
  std::function<void()> EndExperiment;
  // Starts the desktop calculator.
  std::function<void()> LaunchCalculator;
  // The exit confirmation: true unless the person answers No.
  std::function<bool()> ConfirmExit;
  // Shows the experimenter authentication modally; true when it succeeded (in which case the
  // program has ended already and this never returns).
  std::function<bool()> Authenticate;
  // The demonstration program replaces the window's Activate (which otherwise puts the focus
  // into the fossil-fuel box); empty in the main program.
  std::function<void(forms::Form &)> OnActivate;
  // The demonstration's window has no control box.
  bool controlBox = true;
};

void SetSimulatorHooks(SimulatorHooks hooks);

// Hooks for a window played with nobody at the screen (tests, tools, a pilot run): the end of
// the run calls `ended`, the calculator never starts, and an exit is neither confirmed nor
// authorised, so only the end of the run closes the window.
SimulatorHooks UnattendedHooks(std::function<void()> ended);

// The one simulator window of the program run (frmTarnwell).
forms::Form &SimulatorWindow();

// Shows the window modelessly; its Load sets up the display from the shared state and starts
// the run.
void ShowSimulatorWindow();
