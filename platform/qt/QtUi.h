// The Qt 6 window system for the real programs: forms as top-level windows, Qt timers, message
// boxes and nested event loops for modal forms.
#pragma once

#include "forms/Ui.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>
#include <map>
#include <set>
#include <string>

class QEventLoop;
class QTimer;

namespace qtui {

class FormWindow;

class QtUi final : public forms::Ui {
public:
  // Installs itself as the window system; the destructor restores none. A QApplication must
  // exist. Forms must be unloaded before they are destroyed.
  QtUi();
  ~QtUi() override;
  QtUi(const QtUi &) = delete;
  QtUi &operator=(const QtUi &) = delete;

  std::string programTitle = "Ventora";
  // Runs once when the program ends, before any window closes (the windows still show the
  // program's last state).
  std::function<void()> beforeEnd;

  // The window showing a form, or nullptr.
  FormWindow *window(const forms::Form &form) const;
  forms::Form *activeForm() const { return stack_.active(); }
  // Brings every window in line with its form.
  void syncAll();

  // forms::Ui
  void show(forms::Form &form, forms::Modality modality) override;
  void hidden(forms::Form &form) override;
  void doEvents() override;
  void wait(double ms) override;
  forms::Answer message(const forms::MessageBox &box) override;
  [[noreturn]] void endProgram(int code) override;
  std::string title() const override { return programTitle; }
  void focusChanged(forms::Form &form, forms::Control *control) override;
  void timerChanged(forms::Control &timer) override;

private:
  struct TimerEntry {
    forms::Form *form = nullptr;
    QTimer *timer = nullptr; // kept for the life of the QtUi
  };

  FormWindow *createWindow(forms::Form &form);
  void fire(forms::Control *timer);
  bool timerAlive(forms::Control *timer, const TimerEntry &entry) const;

  QObject owner_; // parent of the Qt timers
  std::map<const forms::Form *, QPointer<FormWindow>> windows_;
  std::map<forms::Control *, TimerEntry> timers_;
  std::map<const forms::Form *, QEventLoop *> modalLoops_;
  std::set<forms::Form *> known_; // forms shown since they were loaded: their timers run
  forms::FormStack stack_;
  bool ended_ = false;
  QElapsedTimer lastSync_; // when the windows were last brought in line with their forms
  static constexpr int SyncIntervalMs = 15;
  // Room a window manager's frame takes around a form's client area: a caption bar and thin
  // borders, on the generous side so that the frame stays on the screen too.
  static constexpr QSize FrameAllowance{16, 38};
};

} // namespace qtui
