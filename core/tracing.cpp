/*
 * Finds the cells a ray meets and their chords, then visits, collects or sums them. Each entry
 * point first places the grid, then replaces the ray by a finite line, and gives up early if no
 * cell can be met. What remains goes to one of two families of tracers, chosen by whether the
 * grid's bounds wrap. The ray as given travels along with its finite line.
 */
#include "tracing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "extended_sum.h"
#include "projection.h"
#include "tracing_detail.h"
#include "wrapped_grid.h"

namespace pelimor {
namespace {

// An end at an infinity leaves the crossing formulas NaN or infinite everywhere, except when
// only p1 has one infinite coordinate: then every crossing is that of the axis-parallel line
// through p2, travelled in the same direction. Empty when nothing can be met.
std::optional<Ray> FiniteEquivalent(const Ray& ray) {
  const bool x1 = std::isfinite(ray.p1.x), y1 = std::isfinite(ray.p1.y);
  if (x1 && y1 && std::isfinite(ray.p2.x) && std::isfinite(ray.p2.y))
    return ray;
  // x1 == y1 here means both of p1's coordinates are infinite, since p2 is finite by this point.
  // Such a line has no definite place, so nothing is met.
  if (!std::isfinite(ray.p2.x) || !std::isfinite(ray.p2.y) || std::isnan(ray.p1.x) ||
      std::isnan(ray.p1.y) || x1 == y1) {
    return std::nullopt;
  }
  // Only the sign of the infinity matters, and p1's finite coordinate is dropped: p1 = (+inf, 7)
  // with p2 = (40, 12) becomes (1, 12) to (0, 12), still travelling left along y = 12.
  if (!x1)
    return Ray{{ray.p1.x > 0 ? 1.0 : -1.0, ray.p2.y}, {0.0, ray.p2.y}};
  return Ray{{ray.p2.x, ray.p1.y > 0 ? 1.0 : -1.0}, {ray.p2.x, 0.0}};
}

// Where a grid lies, found once for all the rays traced through it.
struct PlacedGrid {
  std::int32_t blockLength;
  std::int32_t cellCount;
  std::int32_t origin;
  // Must stay declared after origin: members are initialised in declaration order, and BoundsWrap
  // is given origin.
  bool wraps;

  PlacedGrid(std::int32_t block_length, std::int32_t cell_count)
      : blockLength(block_length),
        cellCount(cell_count),
        origin(LayoutScene(block_length, cell_count).gridOrigin),
        wraps(detail::BoundsWrap(block_length, cell_count, origin)) {}

  // The ray and the finite line its cells are found on; none when it can meet no cell.
  std::optional<detail::TracedLine> Line(const Ray& ray) const {
    if (cellCount < 1)
      return std::nullopt;
    const std::optional<Ray> line = FiniteEquivalent(ray);
    if (!line)
      return std::nullopt;
    return detail::TracedLine{ray, *line};
  }

  // Appends without clearing, so a caller that reuses out must clear it first.
  void TraceChords(const Ray& ray, const ChordOverflow& on_overflow,
                   std::vector<CellChordEntry>& out) const {
    const std::optional<detail::TracedLine> traced = Line(ray);
    if (!traced)
      return;
    if (wraps) {
      detail::TraceWrappedGrid(
          blockLength, cellCount, origin, *traced, on_overflow, [&](const MetCell& cell) {
            // Widened before the product, which can pass 32 bits: row 49999 of a 50000-wide grid
            // starts at cell 2499950000.
            out.push_back({std::int64_t{cell.row} * cellCount + cell.column, cell.chord});
          });
    } else {
      detail::TraceExactGridChords(blockLength, cellCount, origin, *traced, on_overflow, out);
    }
  }
};

}  // namespace

namespace detail {

// Needs at least one kept crossing. Squared distances from p1 are enough to order the points, so
// no root is taken.
MetCell MakeMetCell(std::int64_t row, std::int64_t column, const KeptCrossings& kept, double chord,
                    const Ray& ray) {
  using ld = long double;
  const auto distance = [&](Point p) {
    const ld dx = ld{p.x} - ld{ray.p1.x}, dy = ld{p.y} - ld{ray.p1.y};
    return dx * dx + dy * dy;
  };
  Point entry = kept.points[0], exit = kept.points[0];
  ld nearest = distance(entry), farthest = nearest;
  for (int k = 1; k < kept.count; ++k) {
    const Point p = kept.points[static_cast<std::size_t>(k)];
    const ld d = distance(p);
    // The strict test here and the >= below settle ties in opposite ways: entry stays the first
    // kept, exit becomes the last. With crossings (0, 0) and (30, 0) and p1 = (15, 0), both are
    // 225 away, yet the two ends still differ. An infinite p1 makes every distance infinite and is
    // settled the same way.
    if (d < nearest) {
      entry = p;
      nearest = d;
    }
    if (d >= farthest) {
      exit = p;
      farthest = d;
    }
  }
  return {static_cast<std::int32_t>(row), static_cast<std::int32_t>(column), entry, exit, chord};
}

}  // namespace detail

void TraceMetCells(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                   const ChordOverflow& on_overflow, const MetCellVisitor& visit) {
  const PlacedGrid grid(block_length, cell_count);
  // Without a line the function returns before visit or on_overflow is called.
  const std::optional<detail::TracedLine> traced = grid.Line(ray);
  if (!traced)
    return;
  if (grid.wraps)
    detail::TraceWrappedGrid(block_length, cell_count, grid.origin, *traced, on_overflow, visit);
  else
    detail::TraceExactGrid(block_length, cell_count, grid.origin, *traced, on_overflow, visit);
}

double SumAlongRay(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                   std::span<const long double> cell_values, const ChordOverflow& on_overflow) {
  // The tracers add to this one accumulator as they go, so no list of cells is built.
  detail::ChordSum sum{cell_values, cell_count};
  const PlacedGrid grid(block_length, cell_count);
  const std::optional<detail::TracedLine> traced = grid.Line(ray);
  if (!traced)
    return sum.sum;
  if (grid.wraps) {
    detail::TraceWrappedGrid(
        block_length, cell_count, grid.origin, *traced, on_overflow,
        [&](const MetCell& cell) { sum.Add(cell.row, cell.column, cell.chord); });
  } else {
    detail::SumExactGrid(block_length, cell_count, grid.origin, *traced, on_overflow, sum);
  }
  return sum.sum;
}

void TraceChords(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                 const ChordOverflow& on_overflow, std::vector<CellChordEntry>& out) {
  // Places the grid anew on each call; SumAlongRays places it once for its whole batch.
  PlacedGrid(block_length, cell_count).TraceChords(ray, on_overflow, out);
}

// Takes the rays in groups of four, so 10 rays go as 4, 4 and 2. sums needs a place for each ray,
// and a group's sums are written only after all its rays are traced.
void SumAlongRays(std::int32_t block_length, std::int32_t cell_count, std::span<const Ray> rays,
                  std::span<const long double> cell_values, const ChordOverflow& on_overflow,
                  std::span<double> sums) {
  using ld = long double;
  constexpr std::size_t kSideBySide = 4;
  const PlacedGrid grid(block_length, cell_count);
  // Kept outside the loop so that clearing a list leaves its capacity for the next group.
  std::array<std::vector<CellChordEntry>, kSideBySide> cells;
  for (std::size_t first = 0; first < rays.size(); first += kSideBySide) {
    const std::size_t count = std::min(kSideBySide, rays.size() - first);
    std::array<double, kSideBySide> sum{};
    std::size_t shortest = SIZE_MAX;
    for (std::size_t q = 0; q < count; ++q) {
      cells[q].clear();
      grid.TraceChords(rays[first + q], on_overflow, cells[q]);
      shortest = std::min(shortest, cells[q].size());
    }
    const auto add = [&](std::size_t q, std::size_t k) {
      const CellChordEntry& e = cells[q][k];
      // Each addition depends on the one before it in the same ray, so a ray's entries must be
      // added in list order to keep the result's bits.
      sum[q] = AddRounded(sum[q], cell_values[static_cast<std::size_t>(e.cell)] * ld{e.chord});
    };
    std::size_t k = 0;
    // Interleaves the four chains as far as the shortest list reaches. Lists of 7, 5, 5 and 3
    // cells share 3 rounds, and the loop below adds the remaining 4, 2, 2 and 0. A smaller last
    // group leaves k at 0 and is summed wholly below.
    if (count == kSideBySide) {
      for (; k < shortest; ++k) {
        add(0, k);
        add(1, k);
        add(2, k);
        add(3, k);
      }
    }
    for (std::size_t q = 0; q < count; ++q) {
      for (std::size_t j = k; j < cells[q].size(); ++j)
        add(q, j);
      // A ray that meets no cell stores the 0 its sum began with.
      sums[first + q] = sum[q];
    }
  }
}

std::vector<MetCell> TraceRay(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                              const ChordOverflow& on_overflow) {
  // Stays empty when the line can meet no cell.
  std::vector<MetCell> cells;
  TraceMetCells(block_length, cell_count, ray, on_overflow,
                [&](const MetCell& cell) { cells.push_back(cell); });
  return cells;
}

}  // namespace pelimor
