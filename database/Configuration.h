// Loading the configuration of the chosen version into the shared ExperimentSetup: the
// tblSetup row, the delay scenario and its schedules, and the label lists of the tank and the
// graphs. A configuration the run cannot use is a configuration error that names the version,
// the table, the column and the problem; the program shows it and ends before anything is
// written. The researchers' check of a version by the same rules is CheckVersionConfiguration
// (ConfigurationCheck.h).
#pragma once

#include "database/Visit.h"
#include "engine/ExperimentSetup.h"
#include "platform/forms/Control.h"
#include "platform/support/Result.h"

#include <string>
#include <vector>

// Fills the version list of the login form and selects its first entry.
void LoadVersions(forms::Control &cboVersion);

// What the login's Start loads for the chosen version: the tblSetup row, the delay scenario
// and the delay schedule. Stops at the first problem and returns it, of the configuration kind.
support::Status ReadVersionConfiguration();
// The label lists and scale values of a version that draws the tank, as ReadVersionConfiguration.
support::Status ReadLabelLists();

// The loaders one by one, for the tools and tests that run a version step by step: a problem
// ends the program through ConfigurationError.
void LoadSetup();
void LoadDelayScenario();
void BuildDelaySchedule();
// The three above, in order (ReadVersionConfiguration, ending on a problem).
void LoadVersionConfiguration();

// The ten label loaders, in the order Main calls them (tank mode only); LoadLabelLists is
// ReadLabelLists ending on a problem.
void LoadLabelLists();
void LoadTankLabels();
void LoadAmountLabels();
void LoadEmissionLabels();
void LoadAbsorptionLabels();
void LoadTankTopValue();
void LoadTankBottomValue();
void LoadAbsorptionAxisTop();
void LoadEmissionAxisTop();
void LoadAmountAxisTop();
void LoadAmountAxisBottom();

// The program's reaction to a configuration error: shows its message and ends the program at
// once with exit status 2 (support::codes::Configuration); nothing is written.
[[noreturn]] void ConfigurationError(const support::Error &error);

// True when an initial pipeline content meets a first delay of one year, which the login
// refuses: the content would have to reach the stock in the year it is already there.
bool InitialPipelineMeetsOneYearDelay(const ExperimentSetup &setup, int inflowDelay,
                                      int outflowDelay);
