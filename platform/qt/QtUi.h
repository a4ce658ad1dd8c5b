// The Qt 6 window system for the real programs: forms as top-level windows, Qt timers, message
// boxes and nested event loops for modal forms.
#pragma once

#include "platform/forms/TimerSchedule.h"
#include "platform/forms/Ui.h"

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
  void waitPasses(double passes) override;
  forms::Answer message(const forms::MessageBox &box) override;
  std::vector<forms::Form *> knownForms() const override;
  void stopEvents() override;
  [[noreturn]] void leave(int code) override;
  std::string title() const override { return programTitle; }
  void focusChanged(forms::Form &form, forms::Control *control) override;
  void timerChanged(forms::Control &timer) override;

private:
  struct TimerEntry {
    forms::Form *form = nullptr;
    QTimer *timer = nullptr; // kept for the life of the QtUi
    double due = 0;          // ms on clock_ when the timer fires next
  };

  FormWindow *createWindow(forms::Form &form);
  void fire(forms::Control *timer);
  bool timerAlive(forms::Control *timer, const TimerEntry &entry) const;
  // Whether a running timer is due in less than `ms` milliseconds.
  bool timerDueWithin(double ms) const;
  double nowMs() const;
  // Whether the code running now belongs to a timer's handler (not to events processed inside
  // it by a modal form or a message box, which run one event loop deeper).
  bool inHandler() const;
  // Starts the Qt timer so that it fires at entry.due.
  void arm(TimerEntry &entry);
  // Processes events until `end` on clock_, sleeping in between.
  void waitUntil(double end);

  QObject owner_; // parent of the Qt timers
  std::map<const forms::Form *, QPointer<FormWindow>> windows_;
  std::map<forms::Control *, TimerEntry> timers_;
  std::map<const forms::Form *, QEventLoop *> modalLoops_;
  std::set<forms::Form *> known_; // forms shown since they were loaded: their timers run
  forms::FormStack stack_;
  bool ended_ = false;
  QElapsedTimer clock_; // the monotonic clock of the timers' deadlines
  forms::TimerSchedule schedule_;
  int handlerLoopLevel_ = -1; // event-loop depth of the running timer handler, -1 for none
  QElapsedTimer lastSync_;    // when the windows were last brought in line with their forms
  static constexpr int SyncIntervalMs = 15;
  // A timer due sooner than this after another's handler fires before the windows are brought
  // in line with what that handler changed.
  static constexpr double SyncDeferMs = 5;
  QTimer *deferredSync_ = nullptr; // single-shot: brings the windows in line after a deferral
};

} // namespace qtui
