// The form window's painting: labels, pictures, frames, lines and shapes drawn on its surface.
#include "platform/qt/FormWindow.h"

#include "platform/qt/FormParts.h"
#include "platform/qt/Style.h"
#include "platform/qt/Text.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStaticText>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qtui {

using namespace detail;

namespace {

// Draws the lines of a run of line controls with one pen. Wide pens are drawn as parallel thin
// lines next to each other: much faster than stroking, and the same pixels for the 1- and 2-pixel
// lines the forms use. A line may be kept inside a box (a graph's panel): nothing of it is
// drawn outside, however far its value lies beyond the axis.
class LineBatch {
public:
  // Reserving room up front avoids regrowing the vector for graphs with many lines.
  explicit LineBatch(QPainter &p) : p_(p) { lines_.reserve(4096); }
  // `clip` is the box the line stays in; a null rectangle for none.
  void add(QColor colour, int width, QPoint a, QPoint b, QRect clip = QRect()) {
    // Lines with another colour or clip cannot share one drawLines call, so the lines already
    // queued are drawn first.
    if (!lines_.empty() && (colour != colour_ || clip != clip_))
      flush();
    colour_ = colour;
    clip_ = clip;
    // A line whose run is at least its rise gets its thin copies stacked vertically; a steeper
    // line gets them side by side.
    const bool flat = std::abs(b.x() - a.x()) >= std::abs(b.y() - a.y());
    for (int k = 0; k < width; ++k) {
      // Width 2 gives offsets -1 and 0, and width 3 gives -1, 0 and 1, so an even width leans one
      // pixel up or left.
      const int d = k - width / 2;
      const QPoint o = flat ? QPoint(0, d) : QPoint(d, 0);
      lines_.emplace_back(a + o, b + o);
    }
  }
  // Uses one pen of width 0, a single pixel wide. The clip sits inside save/restore so the
  // painter's own clip comes back afterwards.
  void flush() {
    if (lines_.empty())
      return;
    if (!clip_.isNull()) {
      p_.save();
      p_.setClipRect(clip_, Qt::IntersectClip);
    }
    p_.setPen(QPen(colour_, 0));
    p_.drawLines(lines_.data(), int(lines_.size()));
    if (!clip_.isNull())
      p_.restore();
    lines_.clear();
  }

private:
  QPainter &p_;
  QColor colour_;
  QRect clip_;
  std::vector<QLine> lines_;
};

} // namespace

// Hashes whatever changes how the control looks. A hidden control hashes only that it is hidden,
// and a line hashes only its offset, border and end points. A picture's pixels count only through
// the buffer's address and the picture's size, plus the list of drawn boxes.
std::uint64_t FormWindow::paintHash(const Control &c) const {
  Hasher h;
  const bool on = shown(c);
  h.pod(on);
  if (!on)
    return h.h;
  double dx = 0, dy = 0;
  // The container's offset is part of the hash, so a control moved along with its container counts
  // as changed.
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

// Each control has one cached image. Its key is the buffer's address, the picture's size and 64
// bytes sampled across the buffer, and the image is rebuilt only when the key changes or the
// cached image is null.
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
    // A buffer shorter than three bytes per pixel gives a null image, which draws nothing: a 10 x
    // 4 picture needs 120 bytes.
    if (pic.empty() || pic.rgb.size() < std::size_t(pic.width) * std::size_t(pic.height) * 3) {
      cached.image = QImage();
    } else {
      // The converted image has its own pixels, so the cache does not point into the picture's
      // buffer.
      cached.image =
          QImage(pic.rgb.data(), pic.width, pic.height, pic.width * 3, QImage::Format_RGB888)
              .convertToFormat(QImage::Format_RGB32);
    }
  }
  return cached.image;
}

namespace {

// Mnemonic marks and carriage returns are dropped. Line feeds become line separators, where the
// static text breaks its lines. The text is prepared for this font and width.
QStaticText labelText(const Control &c, const QFont &font, int width) {
  QString text = withoutMnemonic(c.caption);
  text.remove(u'\r');
  text.replace(u'\n', QChar::LineSeparator);
  QTextOption option;
  option.setAlignment(c.alignment == forms::Alignment::Right    ? Qt::AlignRight
                      : c.alignment == forms::Alignment::Center ? Qt::AlignHCenter
                                                                : Qt::AlignLeft);
  option.setWrapMode(c.wordWrap ? QTextOption::WordWrap : QTextOption::NoWrap);
  QStaticText st(text);
  st.setTextFormat(Qt::PlainText);
  st.setTextOption(option);
  st.setTextWidth(width);
  st.setPerformanceHint(QStaticText::AggressiveCaching);
  st.prepare(QTransform(), font);
  return st;
}

int borderOf(const Control &c) {
  return c.border ? 1 : 0;
}

bool fitsIn(const QStaticText &text, const QRect &inner) {
  const QSizeF size = text.size();
  // Half a pixel of slack: a line that reaches the box's last row is not cut off.
  return size.width() <= inner.width() + 0.5 && size.height() <= inner.height() + 0.5;
}

// Centred captions on an opaque or framed box (the year, the counters) stand in the middle of
// the box, as the eye expects of a display.
bool centredInBox(const Control &c) {
  return c.alignment == forms::Alignment::Center && (!c.transparent || c.border);
}

} // namespace

// Works out how far down a label may grow: to the top of the nearest shown control below it that
// overlaps its columns, or otherwise to the container's bottom or the window's height. Containers
// that hold the label are skipped. The result is never above r.bottom() + 1, so the label never
// shrinks.
int FormWindow::roomBelow(const Control &c, const QRect &r) const {
  int limit = c.container ? controlRect(*c.container).bottom() + 1 : height();
  for (const auto &k : form_->controls()) {
    const Control &o = *k;
    if (&o == &c || o.kind() == Kind::Timer || !shown(o))
      continue;
    bool ancestor = false;
    int depth = 0;
    for (const Control *a = c.container; a && depth < maxNesting; a = a->container, ++depth)
      ancestor = ancestor || a == &o;
    if (ancestor)
      continue;
    const QRect b = o.kind() == Kind::Line ? paintBounds(o) : controlRect(o);
    // Controls that do not overlap the label's columns cannot block it.
    if (b.right() < r.left() || b.left() > r.right())
      continue;
    // Only what starts below the box: neighbours the design lets overlap it do not count.
    if (b.top() >= r.bottom() - 1)
      limit = std::min(limit, b.top());
  }
  return std::max(limit, r.bottom() + 1);
}

// The cached fit is keyed by caption, font, rectangle, alignment, wrapping and border. When the
// text does not fit at its natural size, this tries the designed font and then eight steps each
// 2.5% smaller, growing the box down into the room below. For a 20-pixel font, the sizes run 20,
// 20, 19, 19, 18, 18, 17, 17, 16. If none fits, the smallest size is used, the box takes all the
// room, and fits stays false.
const FormWindow::LabelFit &FormWindow::labelFit(const Control &c) const {
  const QRect r = controlRect(c);
  Hasher h;
  h.str(c.caption);
  h.font(c.font);
  h.pod(r.left());
  h.pod(r.top());
  h.pod(r.width());
  h.pod(r.height());
  h.pod(c.alignment);
  h.pod(c.wordWrap);
  h.pod(c.border);
  LabelFit &fit = labelFits_[&c];
  const int b = borderOf(c);
  if (fit.key != h.h) {
    fit = LabelFit();
    fit.key = h.h;
    fit.rect = r;
    fit.font = font(c.font);
    if (!c.caption.empty() && r.width() > 2 * b) {
      fit.text = labelText(c, fit.font, r.width() - 2 * b);
      fit.natural = fitsIn(fit.text, r.adjusted(b, b, -b, -b));
    }
    fit.fits = fit.natural;
  }
  if (fit.natural)
    return fit;

  // The room below depends on the neighbours shown now (an instruction page shows other
  // controls than the next one), so it is looked at again each time.
  const int limit = roomBelow(c, r);
  // The search is repeated only when the room below has changed since the last search.
  if (limit == fit.roomBelow)
    return fit;
  fit.roomBelow = limit;
  const QFont designed = font(c.font);
  const int width = r.width() - 2 * b;
  const int available = limit - r.top();
  // Down to four fifths of the designed size: smaller would be hard to read.
  for (int step = 0; step <= 8; ++step) {
    QFont f = designed;
    if (step > 0)
      f.setPixelSize(std::max(1, int(std::lround(designed.pixelSize() * (1.0 - 0.025 * step)))));
    QStaticText text = labelText(c, f, width);
    const int needed = int(std::ceil(text.size().height())) + 2 * b;
    // The clamp has a valid range because roomBelow returns at least r.bottom() + 1, so
    // `available` is never below r.height().
    const int grown = std::clamp(needed, r.height(), available);
    const QRect rect(r.left(), r.top(), r.width(), grown);
    const bool fits = fitsIn(text, rect.adjusted(b, b, -b, -b));
    if (fits || step == 8) {
      fit.rect = fits ? rect : QRect(r.left(), r.top(), r.width(), available);
      fit.font = f;
      fit.text = text;
      fit.fits = fits;
      break;
    }
  }
  return fit;
}

// Names the shown labels that do not fit even after shrinking. A control in an array gets its
// index appended, as in "Name(3)".
std::vector<std::string> FormWindow::labelsThatDoNotFit() const {
  std::vector<std::string> names;
  if (!form_)
    return names;
  for (const auto &k : form_->controls()) {
    const Control &c = *k;
    if (c.kind() != Kind::Label || !shown(c) || labelFit(c).fits)
      continue;
    names.push_back(c.index() >= 0 ? c.name() + "(" + std::to_string(c.index()) + ")" : c.name());
  }
  return names;
}

// Paints in the fitted rectangle, which may be taller than the designed one. Text is clipped only
// when even the fit failed.
void FormWindow::paintLabel(QPainter &p, Control &c, const QRect &) {
  const LabelFit &fit = labelFit(c);
  const QRect r = fit.rect;
  if (!c.transparent)
    p.fillRect(r, qtColour(c.backColor));
  const int b = borderOf(c);
  if (c.border) {
    p.setPen(QPen(Qt::black, 0));
    // The rectangle is reduced by one pixel so that the outline lies inside r.
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
  const QRect inner = r.adjusted(b, b, -b, -b);
  if (c.caption.empty() || inner.width() <= 0)
    return;
  p.setFont(fit.font);
  p.setPen(qtColour(c.foreColor));
  QPoint at = inner.topLeft();
  const QSizeF size = fit.text.size();
  if (centredInBox(c) && size.height() < inner.height())
    at.ry() += int((inner.height() - size.height()) / 2);
  if (!fit.fits) {
    p.save();
    p.setClipRect(inner, Qt::IntersectClip);
  }
  p.drawStaticText(at, fit.text);
  if (!fit.fits)
    p.restore();
}

// Draws the image at its own size when the scale is 1 and scaled otherwise. Drawn boxes are placed
// relative to the inner corner and normalised, so boxes given with reversed corners still fill.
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

// The outline starts half a text line down, so the caption sits across its top edge. A grey and a
// white rectangle one pixel apart give an etched edge. The caption's background erases the outline
// behind it.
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

// Only the exposed rectangle is filled. Controls paint in the order of painted_, so later ones
// cover earlier ones. Runs of lines outside any container are batched, and every other control
// flushes the batch first so that this order holds.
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
      // Lines outside the exposed rectangle are skipped before they are queued.
      if (!paintBounds(c).intersects(clip))
        continue;
      lines.add(qtColour(c.borderColor), w, a, b, c.clipTo ? controlRect(*c.clipTo) : QRect());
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
      // A line inside a container is drawn alone, moved by the container's offset and clipped to
      // it.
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
      // The border is capped by the box size: a border of 3 on a 2-pixel-high shape becomes 2.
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
  // Draws any lines still queued from the end of the list.
  lines.flush();
}

} // namespace qtui
