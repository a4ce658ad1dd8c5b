// The Qt 6 window system for the real programs.
#include "platform/qt/QtUi.h"

#include "platform/qt/FormWindow.h"
#include "platform/qt/Text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace qtui {

namespace {

double screenPixelsPerTwip() {
  const QScreen *screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  return (dpi > 0 ? dpi : 96.0) / 1440.0;
}

Qt::WindowFlags windowFlags(const forms::Form &form) {
  using forms::BorderStyle;
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
  if (form.borderStyle == BorderStyle::None)
    return flags | Qt::FramelessWindowHint;
  if (form.borderStyle == BorderStyle::FixedToolWindow)
    flags |= Qt::Tool;
  flags |= Qt::WindowTitleHint;
  if (!form.controlBox)
    return flags;
  flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  const bool boxes =
      form.borderStyle == BorderStyle::FixedSingle || form.borderStyle == BorderStyle::Sizable;
  if (boxes && form.minButton)
    flags |= Qt::WindowMinimizeButtonHint;
  if (boxes && form.maxButton)
    flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

QMessageBox::Icon messageIcon(forms::Icon icon) {
  switch (icon) {
  case forms::Icon::Question:
    return QMessageBox::Question;
  case forms::Icon::Exclamation:
    return QMessageBox::Warning;
  case forms::Icon::Information:
    return QMessageBox::Information;
  case forms::Icon::Critical:
    return QMessageBox::Critical;
  default:
    return QMessageBox::NoIcon;
  }
}

// A message box whose question must be answered with one of its buttons: a close request or
// Escape would otherwise count as "No", which ends the program in the database's retry question.
class MessageDialog : public QMessageBox {
public:
  MessageDialog(Icon icon, const QString &title, const QString &text, QWidget *parent)
      : QMessageBox(icon, title, text, NoButton, parent) {}

  bool mustAnswer = false;

  // Wide enough that the window manager shows the title whole: it holds the login in the resume
  // question, which the experimenter must be able to read.
  void keepTitleWhole() {
    QFont titleFont = font();
    titleFont.setBold(true);
    // Room for the frame's icon and buttons beside the title.
    const int wanted = QFontMetrics(titleFont).horizontalAdvance(windowTitle()) * 6 / 5 + 120;
    auto *grid = qobject_cast<QGridLayout *>(layout());
    if (!grid)
      return;
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }

protected:
  void closeEvent(QCloseEvent *event) override {
    if (mustAnswer && !clickedButton()) {
      event->ignore();
      return;
    }
    QMessageBox::closeEvent(event);
  }
  void keyPressEvent(QKeyEvent *event) override {
    if (mustAnswer && event->key() == Qt::Key_Escape) {
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
};

} // namespace

QtUi::QtUi() {
  clock_.start();
  deferredSync_ = new QTimer(&owner_);
  deferredSync_->setSingleShot(true);
  QObject::connect(deferredSync_, &QTimer::timeout, &owner_, [this] { syncAll(); });
  forms::setUi(this);
}

QtUi::~QtUi() {
  for (auto &[form, window] : windows_) {
    if (window) {
      window->detach();
      delete window.data();
    }
  }
  for (auto &[timer, entry] : timers_)
    delete entry.timer;
  forms::setUi(nullptr);
}

FormWindow *QtUi::window(const forms::Form &form) const {
  auto it = windows_.find(&form);
  return it == windows_.end() ? nullptr : it->second.data();
}

void QtUi::syncAll() {
  if (ended_)
    return;
  deferredSync_->stop();
  lastSync_.start();
  // A copy: syncing never raises model events, but stay safe against windows going away.
  std::vector<QPointer<FormWindow>> all;
  for (auto &[form, window] : windows_)
    all.push_back(window);
  for (auto &window : all)
    if (window)
      window->sync();
}

FormWindow *QtUi::createWindow(forms::Form &form) {
  QRect area(0, 0, 1 << 14, 1 << 14);
  if (const QScreen *screen = QGuiApplication::primaryScreen())
    area = screen->availableGeometry();
  const QSize frame = frameAllowance(form);
  // A form larger than the screen is drawn smaller as a whole (text, controls, pictures, the
  // tank and the graphs alike), so that every control stays on the screen and usable. The
  // screen's device pixel ratio scales the logical pixels up on dense screens.
  const double ppt = fittedPixelsPerTwip(form, screenPixelsPerTwip(), area.size());
  auto *w = new FormWindow(form, ppt, [this] { syncAll(); });
  w->setWindowFlags(windowFlags(form));
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  const QSize client = clientSize(form, ppt);
  const QSize outer = client + frame;
  const bool maximized = form.windowState == forms::WindowState::Maximized;
  if (maximized) {
    // The whole screen in the form's back colour, whether or not the window manager lets the
    // window be maximised.
    w->setMinimumSize(client);
    w->resize((area.size() - frame).expandedTo(client));
    w->move(area.topLeft());
    w->sync();
    return w;
  }
  w->resize(client);
  using forms::BorderStyle;
  if (form.borderStyle != BorderStyle::Sizable && form.borderStyle != BorderStyle::None)
    w->setFixedSize(client);

  QPoint topLeft(int(form.left * ppt), int(form.top * ppt));
  FormWindow *owner = stack_.active() ? window(*stack_.active()) : nullptr;
  if (form.startUpPosition == forms::StartUpPosition::CenterScreen ||
      (form.startUpPosition == forms::StartUpPosition::CenterOwner && !owner))
    topLeft = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
  else if (form.startUpPosition == forms::StartUpPosition::CenterOwner)
    topLeft = owner->frameGeometry().center() - QPoint(outer.width() / 2, outer.height() / 2);
  // Never partly off the screen, wherever the design or the owner puts it.
  topLeft.setX(std::clamp(topLeft.x(), area.left(),
                          std::max(area.left(), area.right() + 1 - outer.width())));
  topLeft.setY(std::clamp(topLeft.y(), area.top(),
                          std::max(area.top(), area.bottom() + 1 - outer.height())));
  w->move(topLeft);
  w->sync();
  return w;
}

void QtUi::show(forms::Form &form, forms::Modality modality) {
  if (ended_)
    return;
  const bool modal = modality == forms::Modality::Modal;
  FormWindow *w = window(form);
  if (!w) {
    w = createWindow(form);
    windows_[&form] = w;
  } else if (modal && w->windowModality() != Qt::ApplicationModal) {
    w->hide(); // modality takes effect on the next show
  }
  if (modal)
    w->setWindowModality(Qt::ApplicationModal);
  form.setVisibleState(true, modal);
  known_.insert(&form);
  for (auto *timer : form.timers())
    timerChanged(*timer);
  syncAll();
  if (form.windowState == forms::WindowState::Maximized)
    w->showMaximized();
  else
    w->show();
  if (QGuiApplication::platformName() != QLatin1String("offscreen"))
    w->raise(); // the offscreen platform only complains
  w->activateWindow();
  if (form.activeControl())
    w->focusControl(form.activeControl());
  stack_.shown(form);
  syncAll();
  if (!modal)
    return;
  QEventLoop loop;
  QEventLoop *outer = modalLoops_.count(&form) ? modalLoops_[&form] : nullptr;
  modalLoops_[&form] = &loop;
  while (!ended_ && form.loaded() && form.visible())
    loop.exec(QEventLoop::AllEvents);
  if (outer)
    modalLoops_[&form] = outer;
  else
    modalLoops_.erase(&form);
  syncAll();
}

void QtUi::hidden(forms::Form &form) {
  form.setVisibleState(false, false);
  auto it = windows_.find(&form);
  if (it != windows_.end()) {
    if (FormWindow *w = it->second) {
      w->detach();
      w->hide();
      w->deleteLater(); // a handler of one of its widgets may be running
    }
    windows_.erase(it);
  }
  if (auto loop = modalLoops_.find(&form); loop != modalLoops_.end())
    loop->second->quit();
  if (!ended_)
    stack_.gone(form);
  syncAll();
}

void QtUi::doEvents() {
  forms::TimerSchedule::Outside events(schedule_);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Counted waits yield millions of times; bringing the windows in line with their forms once
  // per screen frame is all the eye can see, and it keeps each yield cheap.
  if (!lastSync_.isValid() || lastSync_.elapsed() >= SyncIntervalMs)
    syncAll();
}

void QtUi::waitUntil(double end) {
  forms::TimerSchedule::Outside events(schedule_);
  syncAll();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const double remaining = end - nowMs();
    if (remaining <= 0)
      break;
    if (remaining < 1) {
      // Qt's timers count whole milliseconds; the rest is slept, too short to miss a frame.
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(remaining));
      continue;
    }
    // Sleeps in the event loop, waking once per frame to bring the windows in line.
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(std::min(int(remaining), SyncIntervalMs));
    loop.exec(QEventLoop::AllEvents);
    syncAll();
  }
  syncAll();
}

void QtUi::wait(double ms) {
  if (ms <= 0) {
    syncAll();
    doEvents();
    return;
  }
  waitUntil(nowMs() + ms);
}

void QtUi::waitPasses(double passes) {
  const double ms = std::max(passes, 0.0) * forms::PassMs;
  const double now = nowMs();
  waitUntil(inHandler() ? schedule_.countedWaitEnd(ms, now) : now + ms);
}

forms::Answer QtUi::message(const forms::MessageBox &box) {
  syncAll();
  FormWindow *parent = stack_.active() ? window(*stack_.active()) : nullptr;
  MessageDialog dialog(messageIcon(box.icon),
                       toQt(box.caption.empty() ? programTitle : box.caption), toQt(box.text),
                       parent);
  dialog.setWindowModality(Qt::ApplicationModal);
  if (box.inFront)
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  QPushButton *yes = nullptr;
  if (box.buttons == forms::Buttons::YesNo) {
    yes = dialog.addButton(QMessageBox::Yes);
    dialog.addButton(QMessageBox::No);
    dialog.setDefaultButton(yes);
    dialog.mustAnswer = true;
  } else {
    QPushButton *ok = dialog.addButton(QMessageBox::Ok);
    dialog.setDefaultButton(ok);
    dialog.setEscapeButton(ok);
  }
  dialog.keepTitleWhole();
  dialog.exec();
  syncAll();
  if (box.buttons == forms::Buttons::OK)
    return forms::Answer::OK;
  return dialog.clickedButton() == yes ? forms::Answer::Yes : forms::Answer::No;
}

std::vector<forms::Form *> QtUi::knownForms() const {
  return {known_.begin(), known_.end()};
}

void QtUi::stopEvents() {
  ended_ = true;
  for (auto &[timer, entry] : timers_)
    if (entry.timer)
      entry.timer->stop();
  for (auto &[form, window] : windows_) {
    if (window) {
      window->detach();
      window->hide();
    }
  }
}

void QtUi::leave(int code) {
  stack_.clear();
  std::exit(code);
}

void QtUi::focusChanged(forms::Form &form, forms::Control *control) {
  if (FormWindow *w = window(form))
    w->focusControl(control);
}

double QtUi::nowMs() const {
  return double(clock_.nsecsElapsed()) / 1e6;
}

bool QtUi::inHandler() const {
  return handlerLoopLevel_ >= 0 && handlerLoopLevel_ == QThread::currentThread()->loopLevel();
}

bool QtUi::timerAlive(forms::Control *timer, const TimerEntry &entry) const {
  forms::Form *form = entry.form;
  if (ended_ || !form || !form->loaded() || !known_.count(form))
    return false;
  // After a reload the form holds new controls: this one may be gone.
  const auto timers = form->timers();
  return std::find(timers.begin(), timers.end(), timer) != timers.end();
}

void QtUi::arm(TimerEntry &entry) {
  // Whole milliseconds, rounded down: fire() sleeps off the rest, so a timer fires neither early
  // nor up to a millisecond late.
  const double remaining = entry.due - nowMs();
  entry.timer->start(remaining <= 0 ? 0 : int(remaining));
}

void QtUi::timerChanged(forms::Control &timer) {
  TimerEntry &entry = timers_[&timer];
  entry.form = &timer.form();
  if (!entry.timer) {
    entry.timer = new QTimer(&owner_);
    entry.timer->setTimerType(Qt::PreciseTimer);
    entry.timer->setSingleShot(true); // each firing is armed for its own deadline
    forms::Control *control = &timer;
    QObject::connect(entry.timer, &QTimer::timeout, &owner_, [this, control] { fire(control); });
  }
  entry.timer->stop();
  if (ended_ || !known_.count(entry.form) || !entry.form->loaded() || !timer.timerEnabled() ||
      timer.interval() <= 0)
    return;
  const double now = nowMs();
  entry.due = inHandler() ? schedule_.dueAfter(timer.interval(), now) : now + timer.interval();
  arm(entry);
}

void QtUi::fire(forms::Control *timer) {
  auto it = timers_.find(timer);
  if (it == timers_.end())
    return;
  TimerEntry &entry = it->second;
  if (!timerAlive(timer, entry)) {
    entry.timer->stop();
    if (entry.form && !entry.form->loaded())
      known_.erase(entry.form);
    return;
  }
  if (!timer->timerEnabled() || timer->interval() <= 0)
    return;
  const double due = entry.due;
  const double early = due - nowMs();
  if (early >= 1) { // not due yet (the event loop woke early): wait for the deadline
    arm(entry);
    return;
  }
  if (early > 0)
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(early));
  // The next firing is one interval after this deadline unless the handler changes the timer
  // (or this firing came more than an interval late); like the headless loop, a handler that
  // waits or shows a modal form may see its own timer fire again meanwhile.
  entry.due = forms::TimerSchedule::nextDeadline(due, timer->interval(), nowMs());
  arm(entry);
  if (timer->onTimer) {
    struct Running {
      QtUi &ui;
      forms::TimerSchedule::Firing firing;
      int savedLevel;
      Running(QtUi &u, double due)
          : ui(u), firing(u.schedule_, due), savedLevel(u.handlerLoopLevel_) {
        ui.handlerLoopLevel_ = QThread::currentThread()->loopLevel();
      }
      ~Running() { ui.handlerLoopLevel_ = savedLevel; }
    } running(*this, due);
    timer->onTimer();
  }
  // Bringing the windows in line takes a millisecond or two. When another timer is due sooner
  // than that, doing it now would make that timer late; it is done after that timer instead
  // (its firing brings the windows in line), and at the latest a frame after the first such
  // deferral, so that a run of short timers never keeps the windows behind.
  if (timerDueWithin(SyncDeferMs)) {
    if (!deferredSync_->isActive())
      deferredSync_->start(SyncIntervalMs);
  } else {
    syncAll();
  }
}

bool QtUi::timerDueWithin(double ms) const {
  const double now = nowMs();
  for (const auto &[control, entry] : timers_)
    if (entry.timer && entry.timer->isActive() && entry.due - now < ms)
      return true;
  return false;
}

} // namespace qtui
