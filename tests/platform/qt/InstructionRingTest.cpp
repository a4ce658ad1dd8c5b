// The rings of the instruction pictures point at a region without running across it.
#include "tools/InstructionRing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(InstructionRing, EveryRingLeavesTheTextItPointsAtUntouched) {
  const QSizeF picture(721, 425);
  constexpr double Pen = 3;
  struct Case {
    const char *what;
    QRectF region;
    bool oval; // small regions get an oval, wide and tall ones a rounded rectangle
  } cases[] = {
      {"a button", QRectF(420, 70, 90, 16), true},
      {"a word and its value", QRectF(100, 100, 60, 10), true},
      {"a row of the goal display", QRectF(200, 55, 150, 30), false},
      {"three lines of the range display", QRectF(480, 5, 230, 90), false},
      {"a graph's panel", QRectF(20, 300, 220, 110), false},
      {"a tall label", QRectF(300, 100, 20, 200), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto ring = instructionring::RingAround(c.region, picture, Pen);
    EXPECT_TRUE(instructionring::Clears(ring, c.region, Pen));
    EXPECT_TRUE(ring.box.contains(c.region));
    EXPECT_TRUE(QRectF(QPointF(0, 0), picture).contains(ring.box.adjusted(-1, -1, 1, 1)));
    EXPECT_EQ(ring.oval, c.oval);
  }
}

// The check itself: an oval drawn tightly around a wide region cuts through its corners.
TEST(InstructionRing, AnOvalCloseAroundAWideRegionRunsAcrossIt) {
  const QRectF region(200, 55, 150, 30);
  const instructionring::Ring tight{true, region.adjusted(-20, -8, 20, 8), 0};
  EXPECT_FALSE(instructionring::Clears(tight, region, 3));
}

} // namespace
