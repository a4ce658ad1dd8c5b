// The start-up shared by the two deliverables.
#include "Startup.h"

#include "Settings.h"
#include "Simulator.h"
#include "modDatabase.h"
#include "os/System.h"
#include "qt/QtUi.h"
#include "qt/Render.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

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
void takeSnapshotAtEnd(qtui::QtUi &ui, const ProgramKind &program) {
  if (program.deliverable != Deliverable::Quillmere)
    return;
  const char *path = std::getenv(SnapshotVariable);
  if (!path || !*path)
    return;
  ui.beforeEnd = [path = std::string(path), title = program.title] {
    forms::Form &window = SimulatorWindow();
    if (!window.loaded())
      return;
    if (!qtui::saveFormPng(window, path))
      std::fprintf(stderr, "%s: the picture of the window could not be written to %s\n",
                   title.c_str(), path.c_str());
  };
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
  ConfigureDatabase(database, settings->DatabasePassword);
  SetSeatName(settings->Seat.empty() ? os::computerName() : settings->Seat);

  qtui::QtUi ui;
  ui.programTitle = program.title;
  takeSnapshotAtEnd(ui, program);
  SetDeliverable(program.deliverable, program.fixedVersion);
  SetCalculatorCommand(settings->Calculator);
  SetEndExperimentHandler([] { EndExperimentAfterFailure(); });
  Main();
  // Main's last steps may change the windows after their last event (a resumed run is played
  // again once its window is shown, and may end waiting for a decision with no timer running):
  // the windows show that state, with the focus where it belongs, before the loop waits.
  ui.syncAll();
  return app.exec();
}
