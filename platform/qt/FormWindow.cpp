// The window of one form: its geometry, bringing it in line with the model, and the events that
// are neither painting nor widgets.
#include "platform/qt/FormWindow.h"

#include "platform/qt/FormParts.h"
#include "platform/qt/Style.h"
#include "platform/qt/Text.h"

#include "platform/forms/Input.h"

#include <QCloseEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <vector>

namespace qtui {

using namespace detail;

namespace detail {
int syncDepth = 0;
} // namespace detail

QSize outerSize(const forms::Form &form, double pixelsPerTwip) {
  return QSize(std::max(1, px(form.width, pixelsPerTwip)),
               std::max(1, px(form.height, pixelsPerTwip)));
}

QSize frameAllowance(const forms::Form &form) {
  return form.borderStyle == forms::BorderStyle::None ? QSize(0, 0) : QSize(16, 38);
}

double fittedPixelsPerTwip(const forms::Form &form, double ppt, QSize area) {
  const QSize frame = frameAllowance(form);
  for (int pass = 0; pass < 2; ++pass) {
    const QSize outer = clientSize(form, ppt) + frame;
    const double fit =
        std::min(double(area.width()) / outer.width(), double(area.height()) / outer.height());
    if (fit >= 1)
      break;
    ppt *= fit * 0.995;
  }
  return ppt;
}

QSize clientSize(const forms::Form &form, double pixelsPerTwip) {
  QSize s = outerSize(form, pixelsPerTwip);
  if (form.borderStyle == forms::BorderStyle::None)
    return s;
  // A typical frame: 8 pixels at each side and a 30-pixel caption bar.
  s = QSize(std::max(1, s.width() - 16), std::max(1, s.height() - 38));
  // Frames differ between systems, and a design drawn for a thinner one puts its rightmost and
  // lowest controls against the edge: keep a margin there like the one at the left and top.
  double right = 0, bottom = 0, left = 1e9, top = 1e9;
  for (const auto &k : form.controls()) {
    const forms::Control &c = *k;
    if (c.container || !c.visible || c.kind() == Kind::Timer || c.kind() == Kind::Line)
      continue;
    right = std::max(right, c.left + c.width);
    bottom = std::max(bottom, c.top + c.height);
    left = std::min(left, c.left);
    top = std::min(top, c.top);
  }
  constexpr double MaxMargin = 120; // twips
  if (right > 0)
    s.setWidth(std::max(s.width(), px(right + std::clamp(left, 0.0, MaxMargin), pixelsPerTwip)));
  if (bottom > 0)
    s.setHeight(std::max(s.height(), px(bottom + std::clamp(top, 0.0, MaxMargin), pixelsPerTwip)));
  return s;
}

bool FormWindow::syncing() {
  return syncDepth > 0;
}

FormWindow::FormWindow(forms::Form &form, double pixelsPerTwip, std::function<void()> afterEvent)
    : QWidget(nullptr), form_(&form), ppt_(pixelsPerTwip), afterEvent_(std::move(afterEvent)),
      back_(form.backColor) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  resize(clientSize(form, ppt_));
}

FormWindow::~FormWindow() = default;

void FormWindow::detach() {
  form_ = nullptr;
  owners_.clear();
}

QWidget *FormWindow::widgetOf(const forms::Control *control) const {
  auto it = widgets_.find(control);
  return it == widgets_.end() ? nullptr : it->second;
}

void FormWindow::done() {
  if (afterEvent_)
    afterEvent_();
  else
    sync();
}

QRect FormWindow::pixelRect(double left, double top, double width, double height) const {
  const int x0 = px(left, ppt_), y0 = px(top, ppt_);
  const int x1 = px(left + width, ppt_), y1 = px(top + height, ppt_);
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

QRect FormWindow::controlRect(const Control &c) const {
  double dx = 0, dy = 0;
  containerOffset(c, dx, dy);
  return pixelRect(c.left + dx, c.top + dy, c.width, c.height);
}

QRect FormWindow::paintBounds(const Control &c) const {
  if (c.kind() == Kind::Label)
    return labelFit(c).rect;
  if (c.kind() != Kind::Line)
    return controlRect(c);
  double dx = 0, dy = 0;
  containerOffset(c, dx, dy);
  const QPoint a(px(c.x1 + dx, ppt_), px(c.y1 + dy, ppt_));
  const QPoint b(px(c.x2 + dx, ppt_), px(c.y2 + dy, ppt_));
  const int w = std::max(1, c.borderWidth) + 1;
  const QRect bounds = QRect(a, b).normalized().adjusted(-w, -w, w, w);
  return c.clipTo ? bounds.intersected(controlRect(*c.clipTo)) : bounds;
}

void FormWindow::sortPainted() {
  auto key = [](const Control *c) {
    std::vector<int> k;
    int depth = 0;
    for (const Control *x = c; x && depth <= maxNesting; x = x->container, ++depth)
      k.push_back(x->zOrder);
    std::reverse(k.begin(), k.end());
    return k;
  };
  std::vector<std::pair<std::vector<int>, Painted>> keyed;
  keyed.reserve(painted_.size());
  for (auto &p : painted_)
    keyed.emplace_back(key(p.control), p);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i)
    painted_[i] = keyed[i].second;
}

void FormWindow::sync() {
  if (!form_)
    return;
  SyncGuard guard;
  if (!captionSet_ || caption_ != form_->caption) {
    caption_ = form_->caption;
    captionSet_ = true;
    setWindowTitle(toQt(caption_));
  }
  if (back_ != form_->backColor) {
    back_ = form_->backColor;
    update();
  }
  if (known_ != form_->controls().size())
    addControls();

  Hasher z;
  for (const auto &p : painted_) {
    z.pod(p.control->zOrder);
    z.pod(p.control->container);
    if (p.control->container)
      z.pod(p.control->container->zOrder);
  }
  if (z.h != zHash_ || zHash_ == 0) {
    sortPainted();
    zHash_ = z.h == 0 ? 1 : z.h;
    update();
  }
  for (auto &p : painted_) {
    const std::uint64_t h = paintHash(*p.control);
    if (h == p.hash)
      continue;
    const QRect now = shown(*p.control) ? paintBounds(*p.control) : QRect();
    update(p.rect.united(now));
    p.hash = h;
    p.rect = now;
  }
  for (auto &[c, w] : widgets_)
    syncWidget(*const_cast<Control *>(c), w);
  // Later, once Qt is done with what it is doing: a sync can run in the middle of Qt's own
  // focus move (a combo box reports its choice as the Tab key takes the focus away), when the
  // model has not yet heard where the focus goes.
  if (followPending_)
    return;
  followPending_ = true;
  QPointer<FormWindow> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self)
      return;
    self->followPending_ = false;
    if (self->form_)
      self->followModelFocus();
  });
}

void FormWindow::followModelFocus() {
  // The model may give the focus to a control it enables or shows in the same handler, or to
  // the control it already counts as active after Qt moved the focus off a disabled widget:
  // either way Qt's focus follows once the widget can take it.
  QWidget *w = widgetOf(form_->activeControl());
  if (!w || w->hasFocus() || !isActiveWindow() || !w->isVisible() || !w->isEnabled())
    return;
  SyncGuard guard;
  w->setFocus(Qt::OtherFocusReason);
}

const QFont &FormWindow::font(const forms::Font &f) const {
  Hasher h;
  h.font(f);
  std::string key(reinterpret_cast<const char *>(&h.h), sizeof h.h);
  key += f.name;
  auto it = fonts_.find(key);
  if (it == fonts_.end())
    it = fonts_.emplace(key, qtFont(f, ppt_ * 1440.0 / 72.0)).first;
  return it->second;
}

forms::Control *FormWindow::paintedAt(QPoint p, bool (*accept)(const forms::Control &)) const {
  if (!form_)
    return nullptr;
  for (auto it = painted_.rbegin(); it != painted_.rend(); ++it) {
    const Control &c = *it->control;
    if (shown(c) && accept(c) && controlRect(c).contains(p))
      return it->control;
  }
  return nullptr;
}

bool FormWindow::event(QEvent *event) {
  if (event->type() == QEvent::WindowActivate && form_) {
    // Back from a modal form or another program (the calculator): the model's focus holds.
    QPointer<FormWindow> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self && self->form_)
        self->sync();
    });
  }
  if (event->type() == QEvent::ToolTip) {
    auto *help = static_cast<QHelpEvent *>(event);
    Control *c = paintedAt(
        help->pos(), [](const Control &x) { return x.kind() != Kind::Line && !x.toolTip.empty(); });
    if (c) {
      QToolTip::showText(help->globalPos(), toQt(c->toolTip), this, controlRect(*c));
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void FormWindow::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !form_)
    return;
  // Lines and shapes are drawn on the form and take no clicks.
  Control *c = paintedAt(event->position().toPoint(), [](const Control &x) {
    return x.kind() == Kind::Label || x.kind() == Kind::PictureBox || x.kind() == Kind::Frame;
  });
  if (!c)
    return;
  forms::click(*c);
  done();
}

void FormWindow::closeEvent(QCloseEvent *event) {
  if (!form_) {
    event->accept();
    return;
  }
  // The model decides: QueryUnload may refuse, and an unload hides the window through the Ui.
  event->ignore();
  form_->requestClose();
  done();
}

void FormWindow::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !form_)
    return;
  const bool boxes = form_->controlBox;
  const bool wantMaximized = form_->windowState == forms::WindowState::Maximized;
  const Qt::WindowStates now = windowState();
  const bool badMinimize = (now & Qt::WindowMinimized) && !(boxes && form_->minButton);
  const bool badMaximize =
      bool(now & Qt::WindowMaximized) != wantMaximized && !(boxes && form_->maxButton);
  if (!badMinimize && !badMaximize)
    return;
  // Later, not inside the window manager's own state change.
  QPointer<FormWindow> self(this);
  QTimer::singleShot(0, this, [self, wantMaximized] {
    if (!self || !self->form_)
      return;
    if (wantMaximized)
      self->showMaximized();
    else
      self->showNormal();
    self->activateWindow();
  });
}

} // namespace qtui
