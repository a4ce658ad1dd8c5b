// The window system's services: showing forms, message boxes, processing pending events and
// ending the program. One backend is installed per program run: Qt for the real programs, the
// headless loop with virtual time for tests.
#pragma once

#include "platform/forms/Form.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace forms {

// The length of one pass of a counted wait (the splash delay, the demonstration's typing, the
// passes before the environment moves): a millisecond is a thousand passes, about what one
// yielding pass of the counting loops took, so the waits keep the length they were made for.
inline constexpr double PassMs = 0.001;

enum class Buttons { OK, YesNo };
enum class Icon { None, Question, Exclamation, Information, Critical };
enum class Answer { OK, Yes, No };

struct MessageBox {
  std::string text;
  Buttons buttons = Buttons::OK;
  std::string caption; // empty: the program's own title
  Icon icon = Icon::None;
  // Stays in front of every other window, also those of a program started just before it (a
  // demonstration opening its window while the message waits).
  bool inFront = false;
};

// Thrown by the headless backend's leave() to end the program; its run() catches it.
struct ProgramEnded {
  int code = 0;
};

class Ui {
public:
  virtual ~Ui() = default;

  // Shows a loaded form. A modal show returns when the form is hidden or unloaded; other forms
  // take no input meanwhile, but timers keep firing.
  virtual void show(Form &form, Modality modality) = 0;
  // The form was hidden or unloaded by code.
  virtual void hidden(Form &form) = 0;
  // Processes the pending events once.
  virtual void doEvents() = 0;
  // Waits about the given time from now while processing events (the database's back-off).
  virtual void wait(double ms) = 0;
  // A counted wait: `passes` passes during which the windows keep painting and events are
  // processed, each pass PassMs long, on the clock and without keeping a processor busy. Inside a
  // timer's handler it is a phase of the handler's schedule (see TimerSchedule).
  virtual void waitPasses(double passes) = 0;
  virtual Answer message(const MessageBox &box) = 0;
  // The steps of the program's end that differ between backends; EndProgram runs them in order.
  // The forms shown since they were loaded, which the end unloads without events.
  virtual std::vector<Form *> knownForms() const = 0;
  // No timer fires and no window takes input from now on; the windows go away.
  virtual void stopEvents() = 0;
  // Leaves the program with its exit code once the forms are unloaded and the output flushed:
  // the process exits, or (headless) the program's frames unwind to run(), which returns the
  // code, so that a test goes on in the same process.
  [[noreturn]] virtual void leave(int code) = 0;
  // The program's own title, used as the caption of message boxes that name none.
  virtual std::string title() const = 0;
  // The focus moved to a control by code.
  virtual void focusChanged(Form & /*form*/, Control * /*control*/) {}
  // A timer was enabled, disabled or given a new interval: its count starts again.
  virtual void timerChanged(Control & /*timer*/) {}
};

// The installed backend. Programs and tests install one before any form is shown.
Ui &ui();
void setUi(Ui *backend);
bool hasUi();

Answer MsgBox(const std::string &text, Buttons buttons = Buttons::OK,
              const std::string &caption = {}, Icon icon = Icon::None);
inline void DoEvents() {
  ui().doEvents();
}
inline void WaitPasses(double passes) {
  ui().waitPasses(passes);
}
// The one way the program ends, on every backend: the hooks of AtProgramEnd run (once, in the
// order they were given, while the windows still show the program's last state), events stop,
// every form is unloaded without events, standard output and error are flushed, and the program
// leaves with `code`. Never returns.
[[noreturn]] void EndProgram(int code);
// Runs `hook` when the program ends, before any window closes. Hooks are taken by the end that
// runs them: a hook that itself ends the program does not run again.
void AtProgramEnd(std::function<void()> hook);

// Forms currently shown, in the order they were activated; the last one is the active form.
// Both backends keep it so that Activate is raised the same way: when a form is shown, and when
// the form shown above it goes away.
class FormStack {
public:
  void shown(Form &form);
  // Raises Activate on the form that becomes active again, if any.
  void gone(Form &form);
  Form *active() const { return stack_.empty() ? nullptr : stack_.back(); }
  const std::vector<Form *> &forms() const { return stack_; }
  void clear() { stack_.clear(); }

private:
  std::vector<Form *> stack_;
};

} // namespace forms
