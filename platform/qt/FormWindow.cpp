// The window of one form: painting of drawn controls, Qt widgets for the interactive ones, and
// a person's input passed back through the model.
#include "FormWindow.h"

#include "forms/Input.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qtui {

using forms::Control;
using forms::Kind;

namespace {

int syncDepth = 0;

struct SyncGuard {
  SyncGuard() { ++syncDepth; }
  ~SyncGuard() { --syncDepth; }
  SyncGuard(const SyncGuard &) = delete;
  SyncGuard &operator=(const SyncGuard &) = delete;
};

// Deep enough for any real nesting of frames; stops a container cycle from hanging the program.
constexpr int maxNesting = 16;

bool isPaintedKind(Kind k) {
  return k == Kind::Label || k == Kind::Frame || k == Kind::PictureBox || k == Kind::Line ||
         k == Kind::Shape;
}

bool shown(const Control &c) {
  if (!c.visible)
    return false;
  int depth = 0;
  for (const Control *k = c.container; k && depth < maxNesting; k = k->container, ++depth)
    if (!k->visible)
      return false;
  return true;
}

void containerOffset(const Control &c, double &dx, double &dy) {
  dx = dy = 0;
  int depth = 0;
  for (const Control *k = c.container; k && depth < maxNesting; k = k->container, ++depth) {
    dx += k->left;
    dy += k->top;
  }
}

int px(double twips, double ppt) {
  return int(std::lround(twips * ppt));
}

struct Hasher {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void *data, std::size_t n) {
    auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 1099511628211ull;
    }
  }
  template <class T> void pod(const T &v) { bytes(&v, sizeof v); }
  void str(const std::string &s) {
    pod(s.size());
    bytes(s.data(), s.size());
  }
  void colour(forms::Colour c) {
    pod(c.r);
    pod(c.g);
    pod(c.b);
  }
  void font(const forms::Font &f) {
    str(f.name);
    pod(f.size);
    pod(f.bold);
    pod(f.italic);
  }
};

// A caption as shown: "&&" is a literal ampersand, a single "&" marks the access key.
QString withoutMnemonic(const std::string &caption) {
  QString in = toQt(caption), out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] == u'&') {
      if (i + 1 < in.size() && in[i + 1] == u'&')
        out += u'&', ++i;
      continue;
    }
    out += in[i];
  }
  return out;
}

// Model text of a text box as the widget shows it: line breaks are "\r\n" in the model.
QString widgetText(const Control &c) {
  QString t = toQt(c.text());
  if (c.multiLine)
    t.remove(u'\r');
  return t;
}

int modelToWidget(const Control &c, int pos) {
  const std::string &text = c.text();
  pos = std::clamp(pos, 0, int(text.size()));
  QString prefix = isUtf8Text(text) ? QString::fromUtf8(text.data(), pos)
                                    : QString::fromLatin1(text.data(), pos);
  if (c.multiLine)
    prefix.remove(u'\r');
  return int(prefix.size());
}

std::string toModel(const Control &c, QString text) {
  if (c.multiLine) {
    text.remove(u'\r');
    text.replace(u'\n', QStringLiteral("\r\n"));
  }
  return fromQt(text, isUtf8Text(c.text()));
}

int widgetToModel(const Control &c, const QString &text, int pos) {
  return int(toModel(c, text.left(pos)).size());
}

QString hexColour(forms::Colour c) {
  return qtColour(c).name(QColor::HexRgb);
}

// The character code a key gives a text or combo box, or -1 for editing keys the widget handles.
int keyCode(const QKeyEvent &e) {
  const auto mods = e.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  if (mods == Qt::ControlModifier && e.key() == Qt::Key_X)
    return forms::keys::CtrlX;
  if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
    return -1;
  switch (e.key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
    return forms::keys::Enter;
  case Qt::Key_Backspace:
    return forms::keys::Backspace;
  case Qt::Key_Escape:
    return forms::keys::Escape;
  case Qt::Key_Tab:
  case Qt::Key_Backtab:
    return -1;
  default:
    break;
  }
  const QString t = e.text();
  if (t.size() != 1)
    return -1;
  const char16_t ch = t[0].unicode();
  if (ch < 32 || ch == 127)
    return -1;
  return ch < 256 ? int(ch) : 0; // 0: a character the model cannot hold, swallowed
}

void lineEditCaret(QLineEdit *e, int &start, int &length) {
  if (e->hasSelectedText()) {
    start = e->selectionStart();
    length = int(e->selectedText().size());
  } else {
    start = e->cursorPosition();
    length = 0;
  }
}

void setLineEditCaret(QLineEdit *e, int start, int length) {
  int s = 0, l = 0;
  lineEditCaret(e, s, l);
  if (s == start && l == length)
    return;
  if (length > 0) {
    e->setSelection(start, length);
  } else {
    e->deselect();
    e->setCursorPosition(start);
  }
}

QLineEdit *lineEditOf(QWidget *w) {
  if (auto *e = qobject_cast<QLineEdit *>(w))
    return e;
  if (auto *b = qobject_cast<QComboBox *>(w))
    return b->lineEdit();
  return nullptr;
}

void setPaletteColours(QWidget *w, forms::Colour back, forms::Colour fore) {
  QPalette pal = w->palette();
  const QColor b = qtColour(back), f = qtColour(fore);
  bool changed = false;
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
      if (pal.color(group, role) != b)
        pal.setColor(group, role, b), changed = true;
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
      if (pal.color(group, role) != f)
        pal.setColor(group, role, f), changed = true;
  }
  for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
    if (pal.color(QPalette::Disabled, role) != b)
      pal.setColor(QPalette::Disabled, role, b), changed = true;
  if (changed)
    w->setPalette(pal);
}

// Draws the lines of a run of line controls with one pen. Wide pens are drawn as parallel thin
// lines next to each other: much faster than stroking, and the same pixels for the 1- and 2-pixel
// lines the forms use.
class LineBatch {
public:
  explicit LineBatch(QPainter &p) : p_(p) { lines_.reserve(4096); }
  void add(QColor colour, int width, QPoint a, QPoint b) {
    if (!lines_.empty() && (colour != colour_))
      flush();
    colour_ = colour;
    const bool flat = std::abs(b.x() - a.x()) >= std::abs(b.y() - a.y());
    for (int k = 0; k < width; ++k) {
      const int d = k - width / 2;
      const QPoint o = flat ? QPoint(0, d) : QPoint(d, 0);
      lines_.emplace_back(a + o, b + o);
    }
  }
  void flush() {
    if (lines_.empty())
      return;
    p_.setPen(QPen(colour_, 0));
    p_.drawLines(lines_.data(), int(lines_.size()));
    lines_.clear();
  }

private:
  QPainter &p_;
  QColor colour_;
  std::vector<QLine> lines_;
};

} // namespace

bool isUtf8Text(const std::string &s) {
  bool high = false;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    high = true;
    const int n = (c >= 0xC2 && c <= 0xDF)   ? 1
                  : (c >= 0xE0 && c <= 0xEF) ? 2
                  : (c >= 0xF0 && c <= 0xF4) ? 3
                                             : -1;
    if (n < 0 || i + std::size_t(n) >= s.size())
      return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
        return false;
    i += std::size_t(n) + 1;
  }
  return high;
}

QString toQt(const std::string &s) {
  return isUtf8Text(s) ? QString::fromUtf8(s.data(), qsizetype(s.size()))
                       : QString::fromLatin1(s.data(), qsizetype(s.size()));
}

std::string fromQt(const QString &s, bool preferUtf8) {
  bool fits = std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 256; });
  const QByteArray bytes = (fits && !preferUtf8) ? s.toLatin1() : s.toUtf8();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QFont qtFont(const forms::Font &font, double pixelsPerPoint) {
  const QString name = QString::fromStdString(font.name).toLower();
  QString family = QStringLiteral("Liberation Sans");
  if (name.contains(u"times") || (name.contains(u"serif") && !name.contains(u"sans")))
    family = QStringLiteral("Liberation Serif");
  else if (name.contains(u"courier") || name.contains(u"mono") || name.contains(u"consol"))
    family = QStringLiteral("Liberation Mono");
  QFont f(family);
  f.setPixelSize(std::max(1, int(std::lround(font.size * pixelsPerPoint))));
  f.setBold(font.bold);
  f.setItalic(font.italic);
  return f;
}

QColor qtColour(forms::Colour c) {
  return QColor(c.r, c.g, c.b);
}

QSize outerSize(const forms::Form &form, double pixelsPerTwip) {
  return QSize(std::max(1, px(form.width, pixelsPerTwip)),
               std::max(1, px(form.height, pixelsPerTwip)));
}

QSize clientSize(const forms::Form &form, double pixelsPerTwip) {
  QSize s = outerSize(form, pixelsPerTwip);
  if (form.borderStyle == forms::BorderStyle::None)
    return s;
  // A typical frame: 8 pixels at each side and a 30-pixel caption bar.
  return QSize(std::max(1, s.width() - 16), std::max(1, s.height() - 38));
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
  if (c.kind() != Kind::Line)
    return controlRect(c);
  double dx = 0, dy = 0;
  containerOffset(c, dx, dy);
  const QPoint a(px(c.x1 + dx, ppt_), px(c.y1 + dy, ppt_));
  const QPoint b(px(c.x2 + dx, ppt_), px(c.y2 + dy, ppt_));
  const int w = std::max(1, c.borderWidth) + 1;
  return QRect(a, b).normalized().adjusted(-w, -w, w, w);
}

std::uint64_t FormWindow::paintHash(const Control &c) const {
  Hasher h;
  const bool on = shown(c);
  h.pod(on);
  if (!on)
    return h.h;
  double dx = 0, dy = 0;
  containerOffset(c, dx, dy);
  h.pod(dx);
  h.pod(dy);
  h.pod(c.borderWidth);
  h.colour(c.borderColor);
  if (c.kind() == Kind::Line) {
    h.pod(c.x1);
    h.pod(c.y1);
    h.pod(c.x2);
    h.pod(c.y2);
    return h.h;
  }
  h.pod(c.left);
  h.pod(c.top);
  h.pod(c.width);
  h.pod(c.height);
  h.pod(c.filled);
  h.colour(c.fillColor);
  h.colour(c.backColor);
  h.colour(c.foreColor);
  h.pod(c.transparent);
  h.pod(c.border);
  h.pod(c.alignment);
  h.pod(c.wordWrap);
  h.str(c.caption);
  h.font(c.font);
  if (c.kind() == Kind::PictureBox) {
    h.pod(c.picture.width);
    h.pod(c.picture.height);
    const void *data = c.picture.rgb.data();
    h.pod(data);
    h.pod(c.drawing.size());
    if (!c.drawing.empty())
      h.bytes(c.drawing.data(), c.drawing.size() * sizeof(forms::DrawnBox));
  }
  return h.h;
}

void FormWindow::addControls() {
  const auto &controls = form_->controls();
  for (; known_ < controls.size(); ++known_) {
    Control *c = controls[known_].get();
    QWidget *w = nullptr;
    switch (c->kind()) {
    case Kind::TextBox:
      if (c->multiLine) {
        auto *e = new QPlainTextEdit(this);
        e->setTabChangesFocus(true);
        e->setVerticalScrollBarPolicy(c->verticalScrollBar ? Qt::ScrollBarAlwaysOn
                                                           : Qt::ScrollBarAlwaysOff);
        e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        connect(e, &QPlainTextEdit::textChanged, this, [this, c] {
          if (syncing() || !form_)
            return;
          pushText(*c);
          done();
        });
        connect(e, &QPlainTextEdit::cursorPositionChanged, this, [this, c] {
          if (!syncing() && form_)
            pushCaret(*c);
        });
        w = e;
      } else {
        auto *e = new QLineEdit(this);
        followLineEdit(e, c);
        w = e;
      }
      break;
    case Kind::ComboBox: {
      auto *b = new QComboBox(this);
      b->setEditable(true);
      b->setInsertPolicy(QComboBox::NoInsert);
      b->setCompleter(nullptr);
      connect(b, &QComboBox::activated, this, [this, c](int index) {
        if (syncing() || !form_ || index < 0 || index >= int(c->items.size()))
          return;
        forms::choose(*c, c->items[std::size_t(index)]);
        done();
      });
      QLineEdit *e = b->lineEdit();
      followLineEdit(e, c);
      e->installEventFilter(this);
      owners_.insert(e, c);
      w = b;
      break;
    }
    case Kind::CommandButton: {
      auto *b = new QPushButton(this);
      b->setAutoDefault(false);
      followClicks(b, c);
      w = b;
      break;
    }
    case Kind::OptionButton: {
      auto *b = new QRadioButton(this);
      b->setAutoExclusive(false); // the model keeps one selected per container
      b->setAutoFillBackground(true);
      followClicks(b, c);
      w = b;
      break;
    }
    default:
      if (isPaintedKind(c->kind()))
        painted_.push_back(Painted{c, 0, QRect()});
      break;
    }
    if (!w)
      continue;
    // Buttons take the focus through the model when clicked, so a refused Validate can keep it.
    const bool button = c->kind() == Kind::CommandButton || c->kind() == Kind::OptionButton;
    if (button)
      w->setFocusPolicy(c->tabStop ? Qt::TabFocus : Qt::NoFocus);
    else
      w->setFocusPolicy(c->tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    w->hide();
    w->installEventFilter(this);
    owners_.insert(w, c);
    widgets_[c] = w;
  }
  zHash_ = 0; // forces a sort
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
}

const QFont &FormWindow::font(const forms::Font &f) {
  Hasher h;
  h.font(f);
  std::string key(reinterpret_cast<const char *>(&h.h), sizeof h.h);
  key += f.name;
  auto it = fonts_.find(key);
  if (it == fonts_.end())
    it = fonts_.emplace(key, qtFont(f, ppt_ * 1440.0 / 72.0)).first;
  return it->second;
}

void FormWindow::syncWidget(Control &c, QWidget *w) {
  const QRect r = controlRect(c);
  if (w->geometry() != r)
    w->setGeometry(r);
  if (w->isEnabled() != c.enabled)
    w->setEnabled(c.enabled);
  const QString tip = toQt(c.toolTip);
  if (w->toolTip() != tip)
    w->setToolTip(tip);
  const QFont &f = font(c.font);
  if (w->font() != f)
    w->setFont(f);

  switch (c.kind()) {
  case Kind::TextBox: {
    // A style sheet: the only way to keep the back colour of a disabled box and to set the
    // password character.
    QString sheet = QStringLiteral("background-color: %1; color: %2; %3")
                        .arg(hexColour(c.backColor), hexColour(c.foreColor),
                             c.border ? QStringLiteral("border: 1px solid #7a7a7a;")
                                      : QStringLiteral("border: none;"));
    if (c.passwordChar)
      sheet += QStringLiteral(" lineedit-password-character: %1;")
                   .arg(int(static_cast<unsigned char>(c.passwordChar)));
    const QString type =
        c.multiLine ? QStringLiteral("QPlainTextEdit") : QStringLiteral("QLineEdit");
    sheet = QStringLiteral("%1 { %2 } %1:disabled { background-color: %3; color: #6d6d6d; }")
                .arg(type, sheet, hexColour(c.backColor));
    if (w->styleSheet() != sheet)
      w->setStyleSheet(sheet);
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
      const auto echo = c.passwordChar ? QLineEdit::Password : QLineEdit::Normal;
      if (e->echoMode() != echo)
        e->setEchoMode(echo);
      const int max = c.maxLength > 0 ? c.maxLength : 32767;
      if (e->maxLength() != max)
        e->setMaxLength(max);
    }
    syncText(c, w);
    break;
  }
  case Kind::ComboBox:
    setPaletteColours(w, c.backColor, c.foreColor);
    syncText(c, w);
    break;
  case Kind::CommandButton: {
    auto *b = static_cast<QPushButton *>(w);
    const QString caption = toQt(c.caption);
    if (b->text() != caption)
      b->setText(caption);
    const bool isDefault = form_->defaultButton == &c;
    if (b->isDefault() != isDefault)
      b->setDefault(isDefault);
    setPaletteColours(w, c.backColor, c.foreColor);
    break;
  }
  case Kind::OptionButton: {
    auto *b = static_cast<QRadioButton *>(w);
    const QString caption = toQt(c.caption);
    if (b->text() != caption)
      b->setText(caption);
    if (b->isChecked() != c.value())
      b->setChecked(c.value());
    setPaletteColours(w, c.backColor, c.foreColor);
    break;
  }
  default:
    break;
  }
  const bool visible = shown(c);
  if (w->isHidden() == visible)
    w->setVisible(visible);
}

void FormWindow::syncText(Control &c, QWidget *w) {
  const QString text = widgetText(c);
  const int start = modelToWidget(c, c.selStart);
  const int length = std::max(0, modelToWidget(c, c.selStart + c.selLength) - start);
  if (auto *e = qobject_cast<QPlainTextEdit *>(w)) {
    if (e->toPlainText() != text)
      e->setPlainText(text);
    QTextCursor cursor = e->textCursor();
    if (cursor.selectionStart() != start || cursor.selectionEnd() != start + length) {
      cursor.setPosition(std::min(start, int(text.size())));
      cursor.setPosition(std::min(start + length, int(text.size())), QTextCursor::KeepAnchor);
      e->setTextCursor(cursor);
    }
    return;
  }
  if (auto *b = qobject_cast<QComboBox *>(w)) {
    bool same = b->count() == int(c.items.size());
    for (int i = 0; same && i < b->count(); ++i)
      same = b->itemText(i) == toQt(c.items[std::size_t(i)]);
    if (!same) {
      b->clear();
      for (const auto &item : c.items)
        b->addItem(toQt(item));
    }
    if (b->currentIndex() != c.listIndex())
      b->setCurrentIndex(c.listIndex());
    if (b->currentText() != text)
      b->setEditText(text);
  } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
    if (e->text() != text)
      e->setText(text);
  }
  if (QLineEdit *e = lineEditOf(w))
    setLineEditCaret(e, start, length);
}

void FormWindow::pushText(Control &c) {
  QWidget *w = widgetOf(&c);
  if (!w)
    return;
  QString text;
  if (auto *e = qobject_cast<QPlainTextEdit *>(w))
    text = e->toPlainText();
  else if (QLineEdit *e = lineEditOf(w))
    text = e->text();
  const std::string model = toModel(c, text);
  if (model != c.text())
    forms::editText(c, model);
  pushCaret(c);
}

void FormWindow::pushCaret(Control &c) {
  QWidget *w = widgetOf(&c);
  if (!w)
    return;
  QString text;
  int start = 0, length = 0;
  if (auto *e = qobject_cast<QPlainTextEdit *>(w)) {
    text = e->toPlainText();
    const QTextCursor cursor = e->textCursor();
    start = cursor.selectionStart();
    length = cursor.selectionEnd() - start;
  } else if (QLineEdit *e = lineEditOf(w)) {
    text = e->text();
    lineEditCaret(e, start, length);
  } else {
    return;
  }
  if (toModel(c, text) != c.text())
    return; // the caret of a text the model does not hold yet
  const int s = widgetToModel(c, text, start);
  c.selStart = s;
  c.selLength = widgetToModel(c, text, start + length) - s;
}

bool FormWindow::handleKey(Control &c, QKeyEvent *event) {
  const int code = keyCode(*event);
  switch (c.kind()) {
  case Kind::TextBox:
  case Kind::ComboBox:
    if (code < 0)
      return false;
    if (code > 0)
      forms::pressKey(c, code);
    done();
    return true;
  case Kind::CommandButton:
  case Kind::OptionButton:
    if (code <= 0)
      return false;
    forms::pressKey(c, code);
    if (c.kind() == Kind::OptionButton && code == ' ')
      forms::click(c);
    done();
    return true;
  default:
    return false;
  }
}

void FormWindow::handleFocusIn(Control &c) {
  if (syncing() || !form_ || form_->activeControl() == &c)
    return;
  if (!form_->setFocus(&c)) {
    // Validate kept the focus where it was: give it back once Qt has finished moving it.
    QPointer<FormWindow> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self && self->form_)
        self->focusControl(self->form_->activeControl());
    });
  }
  done();
}

void FormWindow::focusControl(Control *control) {
  SyncGuard guard;
  if (QWidget *w = widgetOf(control)) {
    if (!w->hasFocus())
      w->setFocus(Qt::OtherFocusReason);
  } else if (QWidget *f = focusWidget()) {
    f->clearFocus();
  }
}

void FormWindow::followClicks(QAbstractButton *b, Control *c) {
  connect(b, &QAbstractButton::clicked, this, [this, c] {
    if (syncing() || !form_)
      return;
    forms::click(*c);
    done();
  });
}

void FormWindow::followLineEdit(QLineEdit *e, Control *c) {
  connect(e, &QLineEdit::textEdited, this, [this, c] {
    if (syncing() || !form_)
      return;
    pushText(*c);
    done();
  });
  auto caret = [this, c] {
    if (!syncing() && form_)
      pushCaret(*c);
  };
  connect(e, &QLineEdit::cursorPositionChanged, this, caret);
  connect(e, &QLineEdit::selectionChanged, this, caret);
}

bool FormWindow::eventFilter(QObject *watched, QEvent *event) {
  if (!form_)
    return false;
  Control *c = owners_.value(watched, nullptr);
  if (!c)
    return false;
  switch (event->type()) {
  case QEvent::KeyPress:
    return handleKey(*c, static_cast<QKeyEvent *>(event));
  case QEvent::KeyRelease: {
    // The press of Space was handled through the model; the release must not click again.
    auto *key = static_cast<QKeyEvent *>(event);
    return key->key() == Qt::Key_Space &&
           (c->kind() == Kind::CommandButton || c->kind() == Kind::OptionButton);
  }
  case QEvent::FocusIn:
    handleFocusIn(*c);
    return false;
  default:
    return false;
  }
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

const QImage &FormWindow::image(const Control &c) {
  Hasher h;
  const void *data = c.picture.rgb.data();
  h.pod(data);
  h.pod(c.picture.width);
  h.pod(c.picture.height);
  const std::size_t n = c.picture.rgb.size();
  for (std::size_t i = 0; n > 0 && i < 64; ++i)
    h.pod(c.picture.rgb[(i * 7919u * 131u) % n]);
  CachedImage &cached = images_[&c];
  if (cached.key != h.h || cached.image.isNull()) {
    cached.key = h.h;
    const auto &pic = c.picture;
    if (pic.empty() || pic.rgb.size() < std::size_t(pic.width) * std::size_t(pic.height) * 3) {
      cached.image = QImage();
    } else {
      cached.image =
          QImage(pic.rgb.data(), pic.width, pic.height, pic.width * 3, QImage::Format_RGB888)
              .convertToFormat(QImage::Format_RGB32);
    }
  }
  return cached.image;
}

void FormWindow::paintLabel(QPainter &p, Control &c, const QRect &r) {
  if (!c.transparent)
    p.fillRect(r, qtColour(c.backColor));
  QRect inner = r;
  if (c.border) {
    p.setPen(QPen(Qt::black, 0));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    inner = r.adjusted(1, 1, -1, -1);
  }
  if (c.caption.empty() || inner.width() <= 0)
    return;
  const QFont &f = font(c.font);
  Hasher h;
  h.str(c.caption);
  h.font(c.font);
  h.pod(inner.width());
  h.pod(c.alignment);
  h.pod(c.wordWrap);
  CachedText &cached = texts_[&c];
  if (cached.key != h.h) {
    cached.key = h.h;
    QString text = withoutMnemonic(c.caption);
    text.remove(u'\r');
    text.replace(u'\n', QChar::LineSeparator);
    QTextOption option;
    option.setAlignment(c.alignment == forms::Alignment::Right    ? Qt::AlignRight
                        : c.alignment == forms::Alignment::Center ? Qt::AlignHCenter
                                                                  : Qt::AlignLeft);
    option.setWrapMode(c.wordWrap ? QTextOption::WordWrap : QTextOption::NoWrap);
    cached.text = QStaticText(text);
    cached.text.setTextFormat(Qt::PlainText);
    cached.text.setTextOption(option);
    cached.text.setTextWidth(inner.width());
    cached.text.setPerformanceHint(QStaticText::AggressiveCaching);
    cached.text.prepare(QTransform(), f);
  }
  p.setFont(f);
  p.setPen(qtColour(c.foreColor));
  const QSizeF size = cached.text.size();
  const bool overflow = size.width() > inner.width() || size.height() > inner.height();
  if (overflow) {
    p.save();
    p.setClipRect(inner, Qt::IntersectClip);
  }
  p.drawStaticText(inner.topLeft(), cached.text);
  if (overflow)
    p.restore();
}

void FormWindow::paintPicture(QPainter &p, Control &c, const QRect &r) {
  p.fillRect(r, qtColour(c.backColor));
  const QRect inner = c.border ? r.adjusted(1, 1, -1, -1) : r;
  p.save();
  p.setClipRect(inner, Qt::IntersectClip);
  const QImage &img = image(c);
  if (!img.isNull()) {
    const double scale = ppt_ * 15.0; // pictures are made for 96 dpi
    if (std::abs(scale - 1.0) < 1e-9)
      p.drawImage(inner.topLeft(), img);
    else
      p.drawImage(QRect(inner.topLeft(), QSize(int(std::lround(img.width() * scale)),
                                               int(std::lround(img.height() * scale)))),
                  img);
  }
  for (const auto &box : c.drawing) {
    const QRect b = pixelRect(std::min(box.x1, box.x2), std::min(box.y1, box.y2),
                              std::abs(box.x2 - box.x1), std::abs(box.y2 - box.y1))
                        .translated(inner.topLeft());
    p.fillRect(b, qtColour(box.colour));
  }
  p.restore();
  if (c.border) {
    p.setPen(QPen(QColor(64, 64, 64), 0));
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
}

void FormWindow::paintFrame(QPainter &p, Control &c, const QRect &r) {
  p.fillRect(r, qtColour(c.backColor));
  const QFont &f = font(c.font);
  const QFontMetrics metrics(f);
  const int top = r.top() + metrics.height() / 2;
  const QRect outline(r.left(), top, r.width() - 2, r.bottom() - top - 1);
  p.setPen(QPen(QColor(160, 160, 160), 0));
  p.drawRect(outline);
  p.setPen(QPen(Qt::white, 0));
  p.drawRect(outline.translated(1, 1));
  const QString caption = withoutMnemonic(c.caption);
  if (caption.isEmpty())
    return;
  const QRect text(r.left() + 8, r.top(), metrics.horizontalAdvance(caption) + 4, metrics.height());
  p.fillRect(text, qtColour(c.backColor));
  p.setFont(f);
  p.setPen(qtColour(c.foreColor));
  p.drawText(text.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, caption);
}

void FormWindow::paintEvent(QPaintEvent *event) {
  QPainter p(this);
  const QRect clip = event->rect();
  p.fillRect(clip, qtColour(form_ ? form_->backColor : back_));
  if (!form_)
    return;
  LineBatch lines(p);
  for (const auto &item : painted_) {
    Control &c = *item.control;
    if (!shown(c))
      continue;
    if (c.kind() == Kind::Line && !c.container) {
      const QPoint a(px(c.x1, ppt_), px(c.y1, ppt_)), b(px(c.x2, ppt_), px(c.y2, ppt_));
      const int w = std::max(1, c.borderWidth);
      if (!QRect(a, b).normalized().adjusted(-w, -w, w, w).intersects(clip))
        continue;
      lines.add(qtColour(c.borderColor), w, a, b);
      continue;
    }
    lines.flush();
    const QRect bounds = paintBounds(c);
    if (!bounds.intersects(clip))
      continue;
    const bool clipped = c.container != nullptr;
    if (clipped) {
      p.save();
      p.setClipRect(controlRect(*c.container), Qt::IntersectClip);
    }
    const QRect r = controlRect(c);
    switch (c.kind()) {
    case Kind::Line: {
      LineBatch one(p);
      double dx = 0, dy = 0;
      containerOffset(c, dx, dy);
      one.add(qtColour(c.borderColor), std::max(1, c.borderWidth),
              QPoint(px(c.x1 + dx, ppt_), px(c.y1 + dy, ppt_)),
              QPoint(px(c.x2 + dx, ppt_), px(c.y2 + dy, ppt_)));
      one.flush();
      break;
    }
    case Kind::Shape: {
      if (c.filled)
        p.fillRect(r, qtColour(c.fillColor));
      const int w = std::min({c.borderWidth, r.width(), r.height()});
      if (w > 0) {
        const QColor colour = qtColour(c.borderColor);
        p.fillRect(QRect(r.left(), r.top(), r.width(), w), colour);
        p.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), colour);
        p.fillRect(QRect(r.left(), r.top(), w, r.height()), colour);
        p.fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), colour);
      }
      break;
    }
    case Kind::Label:
      paintLabel(p, c, r);
      break;
    case Kind::PictureBox:
      paintPicture(p, c, r);
      break;
    case Kind::Frame:
      paintFrame(p, c, r);
      break;
    default:
      break;
    }
    if (clipped)
      p.restore();
  }
  lines.flush();
}

} // namespace qtui
