#include "tracing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "projection.h"
#include "test_support.h"

namespace pelimor {
namespace {

struct Expected {
  std::int32_t row, column;
  Point entry, exit;
  double chord;
};

void ExpectCells(const std::vector<MetCell>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k].row, want[k].row);
    EXPECT_EQ(got[k].column, want[k].column);
    EXPECT_EQ(got[k].entry.x, want[k].entry.x);
    EXPECT_EQ(got[k].entry.y, want[k].entry.y);
    EXPECT_EQ(got[k].exit.x, want[k].exit.x);
    EXPECT_EQ(got[k].exit.y, want[k].exit.y);
    EXPECT_EQ(got[k].chord, want[k].chord);
  }
}

// L = 30, N = 3 at 45 degrees: the ray from (115, 23) to (24, 114) runs through the grid's
// corners; the diagonal cells have their two corners, the others touch one.
TEST(TraceRayTest, TheDiagonalThroughTheCorners) {
  const Ray ray = PlaceRay(LayoutScene(30, 3), 45.0);
  ASSERT_EQ(ray.p1.x, 115);
  ASSERT_EQ(ray.p2.y, 114);
  const double diagonal = static_cast<double>(std::sqrt(1800.0L));
  ExpectCells(TraceRay(30, 3, ray, {}), {{0, 1, {84, 54}, {84, 54}, 0},
                                         {0, 2, {114, 24}, {84, 54}, diagonal},
                                         {1, 0, {54, 84}, {54, 84}, 0},
                                         {1, 1, {84, 54}, {54, 84}, diagonal},
                                         {1, 2, {84, 54}, {84, 54}, 0},
                                         {2, 0, {54, 84}, {24, 114}, diagonal},
                                         {2, 1, {54, 84}, {54, 84}, 0}});
}

// Rays other than the central one, any doubles: the cells CellChord gives cell by cell.
TEST(TraceRayTest, AnyRayMeetsTheCellsOfCellChord) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::int32_t l, n;
    Ray ray;
  } cases[] = {
      {30, 3, {{40.5, 0}, {99.25, 140}}},       // parallel to nothing, off centre
      {1, 12, {{-3, 7.5}, {40, 7.5}}},          // horizontal inside a row
      {2, 12, {{9, -1}, {9, 30}}},              // vertical on a column line
      {7, 9, {{3.25, 1.125}, {40.5, 39.875}}},  // fractional ends
      {5, 8, {{inf, 12.5}, {2, 12.5}}},         // an infinite end: the horizontal line
      {5, 8, {{20, -inf}, {20.5, 4}}},          // the vertical line through p2
      {5, 8, {{std::nan(""), 1}, {2, 3}}},      // nothing
      {30, 3, {{1e300, 7}, {-1e300, 50}}},      // far ends
      {2147483647, 2, {{3, 2}, {-2147483643, -2147483644}}},  // bounds that wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Describe(c.ray));
    int overflows = 0, reference_overflows = 0;
    const std::vector<MetCell> got = TraceRay(c.l, c.n, c.ray, [&] { ++overflows; });
    const std::vector<MetCell> want =
        testing::ReferenceTrace(c.l, c.n, c.ray, [&] { ++reference_overflows; });
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].row, want[k].row);
      EXPECT_EQ(got[k].column, want[k].column);
      EXPECT_EQ(got[k].chord, want[k].chord);
      EXPECT_EQ(got[k].entry.x, want[k].entry.x);
      EXPECT_EQ(got[k].exit.y, want[k].exit.y);
    }
    EXPECT_EQ(overflows, reference_overflows);
  }
}

// A far end makes the crossings near a corner disagree: the cell keeps three, reports the
// overflow once and gets the sentinel; tracing goes on.
TEST(TraceRayTest, ACellWithThreeCrossingsIsReportedOnce) {
  const Ray ray{{8, 8}, {5.7646075230342374e+17, 1.1212161632301591e+18}};
  int overflows = 0;
  const std::vector<MetCell> cells = TraceRay(1, 3, ray, [&] { ++overflows; });
  EXPECT_EQ(overflows, 1);
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[4].row, 2);
  EXPECT_EQ(cells[4].column, 1);
  EXPECT_EQ(cells[4].chord, kChordOverflow);
  EXPECT_EQ(cells[5].chord, kChordTouch);
  EXPECT_EQ(TraceRay(1, 3, ray, {}).size(), 6u);  // no handler: the same cells
}

// A text that fails ends the tracing there: no later cell's chord, no later overflow.
TEST(TraceRayTest, AFailingVisitorEndsTheTracing) {
  const Ray ray{{8, 8}, {5.7646075230342374e+17, 1.1212161632301591e+18}};
  int overflows = 0, visited = 0;
  EXPECT_THROW(TraceMetCells(
                   1, 3, ray, [&] { ++overflows; },
                   [&](const MetCell&) {
                     if (++visited == 2)
                       throw std::runtime_error("stop");
                   }),
               std::runtime_error);
  EXPECT_EQ(visited, 2);
  EXPECT_EQ(overflows, 0);
}

}  // namespace
}  // namespace pelimor
