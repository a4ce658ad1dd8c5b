// The start-up shared by the two deliverables.
#include "programs/common/Startup.h"

#include "database/Assignment.h"
#include "database/Settings.h"
#include "database/modDatabase.h"
#include "display/Simulator.h"
#include "platform/forms/Ui.h"
#include "platform/os/Secrets.h"
#include "platform/os/Signals.h"
#include "platform/os/System.h"
#include "platform/qt/QtUi.h"
#include "platform/qt/Render.h"
#include "platform/store/Store.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool displayAvailable() {
  const char *platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform)
    return true; // offscreen, vnc and the like need no display
  const char *x11 = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// A problem that keeps the program from starting: said on the terminal and on the screen.
int cannotStart(const ProgramKind &program, const std::string &message) {
  std::fprintf(stderr, "%s: %s\n", program.title.c_str(), message.c_str());
  QMessageBox::critical(nullptr, QString::fromStdString(program.title),
                        QString::fromStdString(message));
  return 2;
}

// The demonstration's picture of its window as the run ends, for machines without a screen:
// written to the path in VENTORA_SNAPSHOT. The experiment never writes one, so that nothing of
// a participant's run leaves the database.
void takeSnapshotAtEnd(const ProgramKind &program) {
  if (program.deliverable != Deliverable::Quillmere)
    return;
  const char *path = std::getenv(SnapshotVariable);
  if (!path || !*path)
    return;
  forms::AtProgramEnd([path = std::string(path), title = program.title] {
    forms::Form &window = SimulatorWindow();
    if (!window.loaded())
      return;
    if (!qtui::saveFormPng(window, path))
      std::fprintf(stderr, "%s: the picture of the window could not be written to %s\n",
                   title.c_str(), path.c_str());
  });
}

// A computer shutting down (SIGTERM), its terminal going away (SIGHUP) or Ctrl+C (SIGINT) ends
// the program as an experimenter's exit does: at once, every row written stays, and the run
// resumes at the next login. Returns false when the signals could not be routed.
bool endOnShutdownSignals(QObject *owner) {
  // Not "signals": Qt defines that word.
  const int signalFd = os::shutdownSignals();
  if (signalFd < 0)
    return false;
  auto *notifier = new QSocketNotifier(signalFd, QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    os::drainShutdownSignals();
    EndAtShutdown();
  });
  return true;
}

} // namespace

int RunProgram(int argc, char **argv, const ProgramKind &program) {
  if (!displayAvailable()) {
    std::fprintf(stderr,
                 "%s: no display is available (DISPLAY is not set); the program needs a desktop "
                 "to show its windows.\n",
                 program.title.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromStdString(program.title));
  // Qt takes the C library's locale from the environment as it starts. Numbers go through
  // support/Number.h, which ignores it; putting the numeric part back keeps any other formatter
  // (a library's printf, a Qt widget) from writing a decimal comma on some seats.
  std::setlocale(LC_NUMERIC, "C");
  QLocale::setDefault(QLocale::c());
  std::string folder = os::programFolder();
  auto settings = ReadSettings(folder + "/" + SettingsFileName);
  if (!settings)
    return cannotStart(program, settings.error().message);
  auto rule = ReadVersionRule(*settings, folder + "/" + SettingsFileName);
  if (!rule)
    return cannotStart(program, rule.error().message);
  // On the terminal only: a box would keep the participant from the window over a file the
  // experimenter has to fix.
  if (!settings->Warning.empty())
    std::fprintf(stderr, "%s: %s\n", program.title.c_str(), settings->Warning.c_str());
  // The settings may name a server that holds the experiment database of every seat; without
  // one, the program's own file.
  std::string database = settings->Database;
  if (database.empty()) {
    database = folder + "/data/" + program.databaseFile;
    struct stat st {};
    if (stat(database.c_str(), &st) != 0)
      return cannotStart(program, "The experiment database " + database +
                                      " is missing. Create it with: ventora-admin init " +
                                      database);
  }
  store::AllowPlaintextToServers(settings->AllowPlaintext);
  ConfigureDatabase(database, settings->DatabasePassword, settings->PreviousDatabasePassword);
  // The database's key holds its own copy from here on.
  os::wipe(settings->DatabasePassword);
  os::wipe(settings->PreviousDatabasePassword);
  SetSeatName(settings->Seat.empty() ? os::computerName() : settings->Seat);

  if (!endOnShutdownSignals(&app))
    std::fprintf(stderr, "%s: a shutdown of the computer will not end the program cleanly\n",
                 program.title.c_str());
  qtui::QtUi ui;
  ui.programTitle = program.title;
  takeSnapshotAtEnd(program);
  SetDeliverable(program.deliverable, program.fixedVersion);
  // The demonstration logs itself in with its own version.
  if (program.deliverable == Deliverable::Ventora)
    SetVersionRule(std::move(rule.value()), settings->Session);
  SetCalculatorCommand(settings->Calculator);
  SetEndExperimentHandler([] { EndExperimentAfterFailure(); });
  Main();
  // Main's last steps may change the windows after their last event (a resumed run is played
  // again once its window is shown, and may end waiting for a decision with no timer running):
  // the windows show that state, with the focus where it belongs, before the loop waits.
  ui.syncAll();
  return app.exec();
}
