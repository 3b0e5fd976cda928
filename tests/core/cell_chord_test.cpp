#include "pass/cell_chord.h"

#include <gtest/gtest.h>

#include <cmath>

#include "text/number_text.h"

namespace pelimor {
namespace {

struct ChordCase {
  const char* name;
  Point p1, p2;
  double expected;
};

// A 30 x 30 cell at (0, 0) - (30, 30); the ray is the infinite line through p1 and p2.
TEST(CellChordTest, CornersAndEdgesBelongToExactlyOneEdge) {
  const double diagonal = std::sqrt(1800.0);
  const ChordCase cases[] = {
      {"top-left to bottom-right", {-10, -10}, {40, 40}, diagonal},
      {"top-right to bottom-left", {40, -10}, {-10, 40}, diagonal},
      {"bottom-right corner only", {20, 40}, {40, 20}, kChordTouch},
      {"top-left corner only", {-10, 10}, {10, -10}, kChordTouch},
      {"along the left edge", {0, -50}, {0, 80}, kChordTouch},
      {"along the right edge", {30, -50}, {30, 80}, kChordTouch},
      {"along the top edge", {-50, 0}, {80, 0}, kChordTouch},
      {"along the bottom edge", {-50, 30}, {80, 30}, kChordTouch},
      {"beside the cell", {40, -10}, {41, 50}, kChordMiss},
      {"straight through", {15, -100}, {15, 100}, 30},
      {"degenerate ray", {15, 15}, {15, 15}, kChordMiss},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int overflows = 0;
    EXPECT_EQ(CellChord(c.p1, c.p2, 0, 0, 30, 30, [&] { ++overflows; }), c.expected);
    EXPECT_EQ(overflows, 0);
  }
}

TEST(CellChordTest, CrossingsOfTheRayThatLeansOnePixel) {
  const Point p1{70, 5}, p2{69, 133};
  const Crossing top = EdgeCrossing(p1, p2, {54, 24}, {84, 24});
  const Crossing bottom = EdgeCrossing(p1, p2, {54, 54}, {84, 54});
  EXPECT_TRUE(top.crosses);
  EXPECT_EQ(top.x, 69.8515625);
  EXPECT_EQ(top.y, 24);
  EXPECT_EQ(bottom.x, 69.6171875);
  const double chord = CellChord(p1, p2, 54, 24, 84, 54, {});
  EXPECT_EQ(chord, std::sqrt(900 + 0.234375 * 0.234375));
  EXPECT_EQ(FormatReal(chord, {}), "30.0009155133743");
}

TEST(EdgeCrossingTest, ParallelLinesDoNotCross) {
  EXPECT_FALSE(EdgeCrossing({0, 0}, {0, 10}, {5, 0}, {5, 30}).crosses);  // both vertical
  EXPECT_FALSE(EdgeCrossing({0, 3}, {10, 3}, {0, 0}, {30, 0}).crosses);  // both horizontal
  EXPECT_FALSE(EdgeCrossing({4, 4}, {4, 4}, {0, 0}, {30, 0}).crosses);   // a point
  const Crossing c = EdgeCrossing({0, 0}, {10, 20}, {0, 10}, {30, 10});
  EXPECT_TRUE(c.crosses);
  EXPECT_EQ(c.x, 5);
  EXPECT_EQ(c.y, 10);
}

// Three kept points come only from rounding: this line passes 3e-10 left of the cell's
// top-left corner, so the top edge's crossing rounds onto the corner while the left edge's
// stays below it, and the line leaves through the bottom as well.
TEST(CellChordTest, ThreeKeptPointsRaiseTheOverflowOnce) {
  const double c = 1e8;
  int calls = 0;
  const double chord = CellChord({49999999, -1900000011}, {101724138, 168965519}, c, c, c + 1,
                                 c + 1, [&] { ++calls; });
  EXPECT_EQ(chord, kChordOverflow);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(CellChord({49999999, -1900000011}, {101724138, 168965519}, c, c, c + 1, c + 1, {}),
            kChordOverflow);  // an empty handler is allowed
}

}  // namespace
}  // namespace pelimor
