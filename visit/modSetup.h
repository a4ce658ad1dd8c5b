// Start-up and end of the program: Main leads one participant's visit from the splash screen to
// the simulator window; EndExperiment is the one place where the program ends.
#pragma once

#include "database/Assignment.h"
#include "platform/forms/Form.h"

#include <functional>
#include <optional>
#include <string>

// Which program this run is: the experiment itself, or the fifty-year demonstration, which logs
// itself in with a fixed version, shows no splash, details, instructions, questionnaire or
// earnings, and submits the year-2000 emissions by itself.
enum class Deliverable { Ventora, Quillmere };

// Set once at program start, before Main. `fixedVersion` is the demonstration's version.
void SetDeliverable(Deliverable deliverable, std::string fixedVersion = {});
Deliverable CurrentDeliverable();
const std::string &FixedVersion();

// The command line of the desktop calculator, from the settings file; set at program start.
void SetCalculatorCommand(std::string commandLine);

// A study link's login and version (a browser visit): the login form shows them locked and
// starts by itself, so the rest of the login is the desktop's; a version the database lacks
// ends the visit after the form's own message. An empty login: the person types both.
void SetGivenLogin(std::string login, std::string version);
const std::string &GivenLogin();
const std::string &GivenVersion();

// How this seat gives its participants their version (the settings' Version or Versions) and
// the seat's own session label (the settings' Session; empty: the lab's open session). Set
// once at program start, before Main; Main refuses to go on when a version named there is not
// in tblSetup.
void SetVersionRule(VersionRule rule, std::string session);
const VersionRule &SeatVersionRule();

// Gives `login` its version by the seat's rule and records it (datAssignments), or, with
// `chosen`, records the version picked on the form (Version()) for a new participant. A
// failure is said to the person, and nothing is returned: the login form stays.
std::optional<std::string> GiveVersion(const std::string &login, bool chosen);

// The computer name the demonstration's own login carries; empty: the computer's name. Browser
// demonstrations all run on the server's computer and take a name of their own.
void SetDemonstrationComputer(std::string name);
const std::string &DemonstrationComputer();

// Runs the visit up to the simulator window and returns once the window is open. Quit at the
// login, a finished run or a refused configuration end the program inside.
void Main();

// Ends the program: after a normally finished run with the questionnaire and the earnings
// message; after a quit at the login or an early exit at once. Never returns.
[[noreturn]] void EndExperiment();
// EndExperiment after a failure (the database retry's No, an engine stop): the program exits
// with a non-zero status, and without a participant it ends at once with nothing written.
[[noreturn]] void EndExperimentAfterFailure();

// Ends the program because its computer is shutting down or it was told to stop (a signal):
// as an experimenter's exit does, at once, without the questionnaire or the earnings, exit
// status 0. Every row written so far stays; a year left unfinished goes on at the next login.
[[noreturn]] void EndAtShutdown();

// Starts a program file without waiting for it. A file that is missing or cannot be started is
// no error for the caller: nothing starts and the visit goes on.
void LaunchProgram(const std::string &path);
// Starts the desktop calculator of the settings; a failure is ignored like LaunchProgram's.
void LaunchCalculator();

// The earnings message's amount in dollars: BaseMoney plus the performance payment, which
// falls from 4 dollars at no cost to nothing at a total cost of 400 and beyond.
double Earnings(double totBonus, double baseMoney);

// The demonstration's decision, run on every activation of the simulator window: after counted
// yields the year-2000 emissions appear in the two emission boxes one after the other and are
// submitted as a click on the decision button would.
void AutomaticDecision(forms::Form &window);

// For tests: replaces starting program files and command lines. Empty restores the system's.
using Starter = std::function<bool(const std::string &)>;
void SetStarters(Starter program, Starter command);

// The counted yields of the splash delay.
inline constexpr double SplashPasses = 2000000;
// For tests: the counted waits (the splash delay, the demonstration's typing) make this
// fraction of their passes; 1 restores them. Each pass costs real time in a test, however
// little virtual time it takes.
void SetCountedWaitScale(double fraction);
