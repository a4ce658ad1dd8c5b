// The rings of the instruction pictures: a line around a region of the window's picture that
// points at it without running across it.
#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

#include <algorithm>
#include <cmath>

namespace instructionring {

// Room between a region and the inner edge of its ring, in pixels of the picture.
inline constexpr double Margin = 4;
// Pixels an oval may reach beyond its region at the sides and above and below: the window's
// rows stand close together.
inline constexpr double MostRoomBeside = 24, MostRoomAbove = 16;

// A ring: an oval where one passes outside the region's corners within the room the window's
// rows leave, otherwise a rectangle with rounded corners just around the region.
struct Ring {
  bool oval = false;
  QRectF box;        // the oval's or the rectangle's bounds: where the pen's middle runs
  double radius = 0; // the rectangle's corner radius
};

inline QPainterPath pathOf(const Ring &ring) {
  QPainterPath path;
  if (ring.oval)
    path.addEllipse(ring.box);
  else
    path.addRoundedRect(ring.box, ring.radius, ring.radius);
  return path;
}

// Whether the ring drawn with a pen `pen` pixels wide leaves the region untouched: every point
// of its line lies more than half the pen away from the region.
inline bool Clears(const Ring &ring, const QRectF &region, double pen) {
  const QPainterPath path = pathOf(ring);
  constexpr int Steps = 4000;
  for (int i = 0; i <= Steps; ++i) {
    const QPointF p = path.pointAtPercent(double(i) / Steps);
    const double dx = std::max({region.left() - p.x(), 0.0, p.x() - region.right()});
    const double dy = std::max({region.top() - p.y(), 0.0, p.y() - region.bottom()});
    if (std::hypot(dx, dy) <= pen / 2)
      return false;
  }
  return true;
}

// The ring around `region` (pixels of a picture of size `picture`) for a pen `pen` pixels wide.
// A region at the picture's edge gets a ring flattened against that edge.
inline Ring RingAround(const QRectF &region, const QSizeF &picture, double pen) {
  const double gap = Margin + pen / 2 + 0.5; // from the region to the pen's middle
  const QPointF c = region.center();
  const double hw = region.width() / 2 + gap, hh = region.height() / 2 + gap;
  const double edge = pen / 2 + 0.5;
  const QRectF inside(edge, edge, picture.width() - 2 * edge, picture.height() - 2 * edge);
  // An oval through the corners of the region grown by the gap.
  const double a = hw + std::clamp(0.15 * hw, Margin + 2, MostRoomBeside);
  const double b = hh / std::sqrt(1 - (hw / a) * (hw / a));
  const QRectF oval(c.x() - a, c.y() - b, 2 * a, 2 * b);
  if (b - hh <= MostRoomAbove && inside.contains(oval))
    return {true, oval, 0};
  // A corner of radius R around a region corner `gap` away on both sides passes that corner
  // at R - (R - gap) * sqrt 2; half the margin and half the pen is room enough there.
  const double root2 = std::sqrt(2.0);
  const double cornerRoom = pen / 2 + Margin / 2;
  Ring ring{false, region.adjusted(-gap, -gap, gap, gap).intersected(inside), 0};
  // Against the picture's edge the gap is narrower on that side.
  const double narrowest =
      std::min({region.left() - ring.box.left(), region.top() - ring.box.top(),
                ring.box.right() - region.right(), ring.box.bottom() - region.bottom()});
  ring.radius = std::clamp((narrowest * root2 - cornerRoom) / (root2 - 1), 0.0,
                           std::min(ring.box.width(), ring.box.height()) / 2);
  return ring;
}

} // namespace instructionring
