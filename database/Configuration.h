// Loading the configuration of the chosen version into the shared ExperimentSetup: the
// tblSetup row, the delay scenario and its schedules, and the label lists of the tank and the
// graphs. A configuration the run cannot use stops the program with a message that names the
// version, the table, the column and the problem, before anything is written. The researchers'
// check of a version by the same rules is CheckVersionConfiguration (ConfigurationCheck.h).
#pragma once

#include "engine/ExperimentSetup.h"
#include "database/Visit.h"
#include "platform/forms/Control.h"

#include <string>
#include <vector>

// Fills the version list of the login form and selects its first entry.
void LoadVersions(forms::Control &cboVersion);

void LoadSetup();
void LoadDelayScenario();
void BuildDelaySchedule();
// The three above, in order: what the login's Start loads for the chosen version.
void LoadVersionConfiguration();

// The ten label loaders, in the order Main calls them (tank mode only).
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

// Shows the message and ends the program at once; nothing is written.
[[noreturn]] void ConfigurationError(const std::string &message);

// True when an initial pipeline content meets a first delay of one year, which the login
// refuses: the content would have to reach the stock in the year it is already there.
bool InitialPipelineMeetsOneYearDelay(const ExperimentSetup &setup, int inflowDelay,
                                      int outflowDelay);
