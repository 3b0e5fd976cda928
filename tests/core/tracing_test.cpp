#include "tracing/tracing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "pass/projection.h"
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

// SumAlongRay against a sum formed over the cells CellChord gives cell by cell: the same bits
// and the same overflow count for rays through corners, along grid lines, nearly parallel to
// an axis, with fractional or far ends, and on grids whose bounds wrap. SumAlongRays over all
// of a grid's rays gives SumAlongRay's bits for each, and TraceChords TraceRay's cells.
TEST(SumAlongRayTest, SumsTheCellsOfCellChordBitForBit) {
  std::mt19937 rng(1322);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  const auto whole = [&](std::int64_t lo, std::int64_t hi) {
    return static_cast<double>(std::uniform_int_distribution<std::int64_t>(lo, hi)(rng));
  };
  const struct {
    std::int32_t l, n;
  } grids[] = {{1, 1}, {1, 13}, {3, 7}, {30, 3}, {7, 24}, {2147483647, 2}};
  const Ray overflowing{{8, 8}, {5.7646075230342374e+17, 1.1212161632301591e+18}};
  for (const auto& grid : grids) {
    const SceneLayout layout = LayoutScene(grid.l, grid.n);
    const double lo = layout.gridOrigin, side = double(grid.l) * grid.n, hi = lo + side;
    const auto corner = [&] { return lo + double(grid.l) * whole(-1, grid.n + 1); };
    std::vector<long double> values(static_cast<std::size_t>(grid.n) * grid.n);
    for (long double& v : values)
      v = std::ldexp(static_cast<long double>(uniform(-1, 1)), static_cast<int>(whole(-20, 20)));
    std::vector<Ray> rays;
    std::vector<double> sums;
    std::int64_t overflows_of_all = 0;
    for (int k = 0; k < 400; ++k) {
      Ray ray;
      switch (k % 6) {
        case 0:  // corner to corner
          ray = {{corner(), corner()}, {corner(), corner()}};
          break;
        case 1: {  // along a grid line
          const double at = corner();
          ray = k % 12 == 1 ? Ray{{at, lo - 5}, {at, hi + 5}} : Ray{{hi + 5, at}, {lo - 5, at}};
          break;
        }
        case 2:  // nearly parallel to an axis
          ray = {{lo - 1, uniform(lo, hi)}, {hi + 1, 0}};
          ray.p2.y = std::nextafter(ray.p1.y, whole(0, 1) == 0 ? -1e300 : 1e300);
          if (k % 12 == 2)
            ray = {{ray.p1.y, ray.p1.x}, {ray.p2.y, ray.p2.x}};
          break;
        case 3:  // fractional ends
          ray = {{uniform(lo - side, hi + side), uniform(lo - side, hi + side)},
                 {uniform(lo - side, hi + side), uniform(lo - side, hi + side)}};
          break;
        case 4:  // far ends
          ray = {{uniform(-1e18, 1e18), uniform(-1e18, 1e18)}, {uniform(lo, hi), uniform(lo, hi)}};
          break;
        default:
          ray = overflowing;
      }
      SCOPED_TRACE(testing::Describe(ray));
      std::int64_t overflows = 0, reference_overflows = 0;
      const double got = SumAlongRay(grid.l, grid.n, ray, values, [&] { ++overflows; });
      double want = 0.0;
      for (const MetCell& cell :
           testing::ReferenceTrace(grid.l, grid.n, ray, [&] { ++reference_overflows; })) {
        const long double value = values[std::size_t(cell.row) * grid.n + cell.column];
        want = static_cast<double>(want + value * cell.chord);
      }
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
      EXPECT_EQ(overflows, reference_overflows);
      overflows_of_all += overflows;
      rays.push_back(ray);
      sums.push_back(got);

      std::vector<CellChordEntry> entries;
      TraceChords(grid.l, grid.n, ray, {}, entries);
      const std::vector<MetCell> cells = TraceRay(grid.l, grid.n, ray, {});
      ASSERT_EQ(entries.size(), cells.size());
      for (std::size_t c = 0; c < cells.size(); ++c) {
        EXPECT_EQ(entries[c].cell, std::int64_t{cells[c].row} * grid.n + cells[c].column);
        EXPECT_EQ(std::memcmp(&entries[c].chord, &cells[c].chord, sizeof(double)), 0);
      }
    }
    std::vector<double> side_by_side(rays.size());
    std::int64_t overflows = 0;
    SumAlongRays(
        grid.l, grid.n, rays, values, [&] { ++overflows; }, side_by_side);
    EXPECT_EQ(std::memcmp(side_by_side.data(), sums.data(), sums.size() * sizeof(double)), 0);
    EXPECT_EQ(overflows, overflows_of_all);
  }
}

// A line across more rows than one walk keeps the crossings of is traced by patches: its
// cells are those CellChord gives in a band around the line.
TEST(TraceRayTest, ALineAcrossAHugeGridMeetsTheCellsOfCellChord) {
  constexpr std::int32_t kN = 270000;
  const SceneLayout layout = LayoutScene(1, kN);
  const Ray ray = PlaceRay(layout, 33);
  const std::vector<MetCell> got = TraceRay(1, kN, ray, {});
  std::vector<MetCell> want;
  const double origin = layout.gridOrigin;
  for (std::int32_t r = 0; r < kN; ++r) {
    const double top = origin + r, bottom = top + 1;
    // The line's x over the row, from its own equation; every met cell lies within a cell of it.
    const auto x_at = [&](double y) {
      return ray.p2.x + (y - ray.p2.y) * (ray.p1.x - ray.p2.x) / (ray.p1.y - ray.p2.y);
    };
    const double lo = std::min(x_at(top), x_at(bottom)) - origin;
    const double hi = std::max(x_at(top), x_at(bottom)) - origin;
    for (auto c = std::max<std::int32_t>(0, static_cast<std::int32_t>(lo) - 2);
         c <= std::min<std::int32_t>(kN - 1, static_cast<std::int32_t>(hi) + 2); ++c) {
      const double left = origin + c;
      const double chord = CellChord(ray.p1, ray.p2, left, top, left + 1, bottom, {});
      if (chord != kChordMiss)
        want.push_back({r, c, {}, {}, chord});
    }
  }
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(got[k].row, want[k].row) << k;
    ASSERT_EQ(got[k].column, want[k].column) << k;
    ASSERT_EQ(got[k].chord, want[k].chord) << k;
  }
}

}  // namespace
}  // namespace pelimor
