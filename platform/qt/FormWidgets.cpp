// The form window's widgets: text boxes, combo boxes and buttons that follow the model, and the
// person's keys, edits, clicks and focus moves passed back to it.
#include "platform/qt/FormWindow.h"

#include "platform/qt/FormParts.h"
#include "platform/qt/Style.h"
#include "platform/qt/Text.h"

#include "platform/forms/Input.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace qtui {

using namespace detail;

namespace {

// A disabled box shows what it holds (the allowed ranges are disabled boxes): its text stays
// dark, only a little towards the back colour, so it reads on any back colour.
QColor disabledTextColour(const Control &c) {
  const QColor f = qtColour(c.foreColor), b = qtColour(c.backColor);
  auto mix = [](int fore, int back) { return (fore * 7 + back * 3) / 10; };
  return QColor(mix(f.red(), b.red()), mix(f.green(), b.green()), mix(f.blue(), b.blue()));
}

// A button that shows plainly when it has the keyboard focus: a dotted rectangle inside its
// edge, since the style's own mark is a faint tint that participants miss.
class FocusMarkedButton : public QPushButton {
public:
  using QPushButton::QPushButton;

protected:
  void paintEvent(QPaintEvent *event) override {
    QPushButton::paintEvent(event);
    if (!hasFocus())
      return;
    QPainter p(this);
    QPen pen(palette().color(QPalette::ButtonText), 1, Qt::DotLine);
    p.setPen(pen);
    p.drawRect(rect().adjusted(4, 4, -5, -5));
  }
};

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
  return fromQt(text);
}

int widgetToModel(const Control &c, const QString &text, int pos) {
  return int(toModel(c, text.left(pos)).size());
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
  case Qt::Key_Comma:
  case Qt::Key_Period:
    // The keypad's decimal key types the separator its layout prints on it (a comma on a
    // German keyboard); the program's numbers read a full stop.
    if (e.modifiers() & Qt::KeypadModifier)
      return '.';
    break;
  default:
    break;
  }
  // One character, which may take two UTF-16 units; an input method's longer commits arrive as
  // edits of the text instead.
  const QList<uint> chars = e.text().toUcs4();
  if (chars.size() != 1)
    return -1;
  const uint ch = chars[0];
  if (ch < 32 || ch == 127)
    return -1;
  return int(ch);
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

// Room for a caption inside a button: its size less the style's margins and frame.
QSize captionRoom(const QWidget *w, QSize size) {
  const QStyle *style = w->style();
  const int edge = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w) / 2 +
                   style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
  return size - QSize(2 * edge + 4, 2 * edge);
}

bool captionFits(const QFont &f, const QString &text, QSize room) {
  const QFontMetrics m(f);
  const QStringList lines = text.split(u'\n');
  int widest = 0;
  for (const QString &line : lines)
    widest = std::max(widest, m.horizontalAdvance(line));
  return widest <= room.width() && m.lineSpacing() * int(lines.size()) <= room.height();
}

// The caption broken into two lines at the blank nearest its middle; the caption itself when
// it has no blank.
QString twoLines(const QString &caption) {
  qsizetype best = -1;
  for (qsizetype i = caption.indexOf(u' '); i >= 0; i = caption.indexOf(u' ', i + 1))
    if (best < 0 || std::abs(caption.size() - 2 * i) < std::abs(caption.size() - 2 * best))
      best = i;
  return best < 0 ? caption : caption.left(best) + u'\n' + caption.mid(best + 1);
}

struct ButtonCaption {
  QFont font;
  QString text;
};

// A window drawn smaller on a small screen shrinks its fonts by whole pixels, which a caption
// laid out to the edge of its button does not survive: it then takes two lines where the button
// is tall enough, and a smaller font where even that is cut off.
constexpr int SmallestCaptionPixels = 6;
ButtonCaption layoutCaption(QFont f, const QString &caption, QSize room) {
  const QString split = twoLines(caption);
  for (;;) {
    if (captionFits(f, caption, room))
      return {f, caption};
    if (captionFits(f, split, room) || f.pixelSize() <= SmallestCaptionPixels)
      return {f, split};
    f.setPixelSize(f.pixelSize() - 1);
  }
}

QLineEdit *lineEditOf(QWidget *w) {
  if (auto *e = qobject_cast<QLineEdit *>(w))
    return e;
  if (auto *b = qobject_cast<QComboBox *>(w))
    return b->lineEdit();
  return nullptr;
}

} // namespace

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
      auto *b = new FocusMarkedButton(this);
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
  if (c.kind() != Kind::CommandButton && w->font() != f)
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
    sheet = QStringLiteral("%1 { %2 } %1:disabled { background-color: %3; color: %4; }")
                .arg(type, sheet, hexColour(c.backColor), disabledTextColour(c).name());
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
    const ButtonCaption caption = layoutCaption(f, toQt(c.caption), captionRoom(b, r.size()));
    if (b->font() != caption.font)
      b->setFont(caption.font);
    if (b->text() != caption.text)
      b->setText(caption.text);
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

std::vector<std::string> FormWindow::buttonsThatDoNotFit() const {
  std::vector<std::string> names;
  for (const auto &[c, w] : widgets_) {
    if (c->kind() != Kind::CommandButton || !shown(*c))
      continue;
    const auto *b = static_cast<const QPushButton *>(w);
    if (!captionFits(b->font(), b->text(), captionRoom(b, b->size())))
      names.push_back(c->index() >= 0 ? c->name() + "(" + std::to_string(c->index()) + ")"
                                      : c->name());
  }
  return names;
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
  if (model == c.text()) {
    pushCaret(c);
    return;
  }
  // What the widget changed on its own (a paste, a drop, an input method's commit, undo): the
  // part between the unchanged start and end. Characters it put in go through the model's key
  // filter as typed ones do; a change that only took characters away is taken as it is.
  const QString before = widgetText(c);
  qsizetype head = 0;
  while (head < before.size() && head < text.size() && before[head] == text[head])
    ++head;
  qsizetype tail = 0;
  while (tail < before.size() - head && tail < text.size() - head &&
         before[before.size() - 1 - tail] == text[text.size() - 1 - tail])
    ++tail;
  const QString inserted = text.mid(head, text.size() - head - tail);
  if (inserted.isEmpty()) {
    forms::editText(c, model);
    pushCaret(c);
    return;
  }
  const int start = widgetToModel(c, before, int(head));
  c.selStart = start;
  c.selLength = widgetToModel(c, before, int(before.size() - tail)) - start;
  forms::pasteText(c, toModel(c, inserted));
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

} // namespace qtui
