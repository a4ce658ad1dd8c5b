// The window of one form: paints the drawn controls, hosts Qt widgets for the interactive ones
// and passes a person's input back through the model.
#pragma once

#include "platform/forms/Form.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QStaticText>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class QAbstractButton;
class QLineEdit;

namespace qtui {

// The client area of a form in pixels: the outer size less a typical window frame.
QSize clientSize(const forms::Form &form, double pixelsPerTwip);
// The outer size of a form in pixels.
QSize outerSize(const forms::Form &form, double pixelsPerTwip);
// Room a window manager's frame takes around a form's client area: a caption bar and thin
// borders, on the generous side so that the frame stays on the screen too; none without border.
QSize frameAllowance(const forms::Form &form);
// The pixels per twip a form is drawn at on a screen whose free area is `area`: the screen's
// own, or less when the form with its window frame would not fit otherwise.
double fittedPixelsPerTwip(const forms::Form &form, double screenPixelsPerTwip, QSize area);

class FormWindow : public QWidget {
public:
  // `afterEvent` runs after every event that went to the model (the owner re-syncs its windows);
  // when empty, the window re-syncs itself.
  FormWindow(forms::Form &form, double pixelsPerTwip, std::function<void()> afterEvent = {});
  ~FormWindow() override;

  forms::Form *form() const { return form_; }
  double pixelsPerTwip() const { return ppt_; }
  // The form was hidden or unloaded: the window no longer reads nor calls the model.
  void detach();
  // Brings widgets and painting in line with the model; cheap when nothing changed.
  void sync();
  // The model moved the focus: the matching widget takes it.
  void focusControl(forms::Control *control);
  QWidget *widgetOf(const forms::Control *control) const;
  // Painted control under a point of the surface (topmost first), or nullptr.
  forms::Control *paintedAt(QPoint p, bool (*accept)(const forms::Control &)) const;

  // Names (with index) of the shown labels whose text does not fit even after growing and
  // shrinking: text a person would see cut off.
  std::vector<std::string> labelsThatDoNotFit() const;
  // Names of the shown buttons whose caption is cut off even in the smallest font they take.
  std::vector<std::string> buttonsThatDoNotFit() const;

  // True while the windows are being synced from the model; widget signals then are ignored.
  static bool syncing();

protected:
  void paintEvent(QPaintEvent *event) override;
  bool event(QEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  // Window managers that draw minimise and maximise buttons the form does not have (openbox
  // draws them for every titled window) are undone: the window returns to the form's state.
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  struct Painted {
    forms::Control *control = nullptr;
    std::uint64_t hash = 0;
    QRect rect;
  };
  struct CachedImage {
    std::uint64_t key = 0;
    QImage image;
  };
  // A label's text as laid out: in its own box when it fits; otherwise grown downwards into
  // the free room below it, and if that is not enough, in a slightly smaller font.
  struct LabelFit {
    std::uint64_t key = 0; // caption, font and box it was made for
    int roomBelow = -1;    // the lowest bottom it may grow to, when it had to grow
    bool natural = true;   // fits its own box as designed
    bool fits = true;      // fits after growing and shrinking
    QRect rect;            // the box, grown
    QFont font;
    QStaticText text;
  };

  void addControls();
  void sortPainted();
  void syncWidget(forms::Control &c, QWidget *w);
  void syncText(forms::Control &c, QWidget *w);
  void pushText(forms::Control &c);
  void pushCaret(forms::Control &c);
  // Edits, caret moves and selections of a one-line editor (a text box's or a combo box's) go
  // to the control's text and caret in the model.
  void followLineEdit(QLineEdit *e, forms::Control *c);
  // A click on a button goes to the model as the person's click.
  void followClicks(QAbstractButton *b, forms::Control *c);
  bool handleKey(forms::Control &c, QKeyEvent *event);
  void followModelFocus();
  void handleFocusIn(forms::Control &c);
  void done();

  QRect pixelRect(double left, double top, double width, double height) const;
  QRect controlRect(const forms::Control &c) const;
  QRect paintBounds(const forms::Control &c) const;
  std::uint64_t paintHash(const forms::Control &c) const;
  const QFont &font(const forms::Font &f) const;
  const LabelFit &labelFit(const forms::Control &c) const;
  int roomBelow(const forms::Control &c, const QRect &r) const;
  const QImage &image(const forms::Control &c);
  void paintLabel(QPainter &p, forms::Control &c, const QRect &r);
  void paintPicture(QPainter &p, forms::Control &c, const QRect &r);
  void paintFrame(QPainter &p, forms::Control &c, const QRect &r);

  forms::Form *form_;
  double ppt_; // pixels per twip
  std::function<void()> afterEvent_;
  std::size_t known_ = 0;        // controls of the form already taken in
  std::vector<Painted> painted_; // drawn controls in drawing order
  std::uint64_t zHash_ = 0;
  std::map<const forms::Control *, QWidget *> widgets_;
  QHash<QObject *, forms::Control *> owners_; // widget (or inner line edit) -> control
  std::unordered_map<const forms::Control *, CachedImage> images_;
  mutable std::unordered_map<const forms::Control *, LabelFit> labelFits_;
  mutable std::map<std::string, QFont> fonts_;
  std::string caption_;
  bool captionSet_ = false;
  bool followPending_ = false; // Qt's focus is to follow the model's after the current event
  forms::Colour back_;
};

} // namespace qtui
