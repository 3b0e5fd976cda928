#include "tracing/tracing.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "pass/projection.h"
#include "pass/wrapped_grid.h"
#include "tracing/extended_sum.h"
#include "tracing/row_walk.h"
#include "tracing/trace.h"

namespace pelimor {
namespace {

// An end at an infinity leaves the crossing formulas NaN or infinite everywhere, except when
// only p1 has one infinite coordinate: then every crossing is that of the axis-parallel line
// through p2, travelled in the same direction. Empty when nothing can be met.
std::optional<Ray> FiniteEquivalent(const Ray& ray) {
  const bool x1 = std::isfinite(ray.p1.x), y1 = std::isfinite(ray.p1.y);
  if (x1 && y1 && std::isfinite(ray.p2.x) && std::isfinite(ray.p2.y))
    return ray;
  if (!std::isfinite(ray.p2.x) || !std::isfinite(ray.p2.y) || std::isnan(ray.p1.x) ||
      std::isnan(ray.p1.y) || x1 == y1) {
    return std::nullopt;
  }
  if (!x1)
    return Ray{{ray.p1.x > 0 ? 1.0 : -1.0, ray.p2.y}, {0.0, ray.p2.y}};
  return Ray{{ray.p2.x, ray.p1.y > 0 ? 1.0 : -1.0}, {ray.p2.x, 0.0}};
}

// The ray and the finite line its cells are found on; none when it can meet no cell.
std::optional<detail::TracedLine> LineOf(const detail::PlacedGrid& grid, const Ray& ray) {
  if (grid.cellCount < 1)
    return std::nullopt;
  const std::optional<Ray> line = FiniteEquivalent(ray);
  if (!line)
    return std::nullopt;
  return detail::TracedLine{ray, *line};
}

// The whole grid as one patch; for bounds that do not wrap.
detail::PatchLine WholeGrid(const detail::PlacedGrid& grid, const detail::TracedLine& line) {
  const detail::Axis axis(grid.origin, grid.blockLength, grid.cellCount, 0);
  return {line.line, line.ends.p1, axis, axis};
}

// Step 1's limit: lines of a family tabulated for one walk, 2 MiB of crossings, kept on the
// thread from walk to walk. A longer line's crossings are found as the walk reaches them
// instead: its tables would grow with the grid, without bound.
constexpr std::int64_t kMaxLines = std::int64_t{1} << 18;

bool TablesFit(const detail::PatchLine& patch) {
  return patch.rows_to_visit.last - patch.rows_to_visit.first < kMaxLines &&
         patch.columns_to_visit.last - patch.columns_to_visit.first < kMaxLines;
}

// The met cells of `ray` on `grid`, handed to `sink` in visiting order.
template <typename Sink>
void Trace(const detail::PlacedGrid& grid, const Ray& ray, const ChordOverflow& on_overflow,
           Sink& sink) {
  using namespace detail;
  const std::optional<TracedLine> line = LineOf(grid, ray);
  if (!line)
    return;
  if (!grid.wraps) {
    const PatchLine patch = WholeGrid(grid, *line);
    if (patch.Empty())
      return;
    CellBatch batch;
    if (TablesFit(patch)) {
      // 1. Exact bounds, and the lines fit the tables: each crossing found once, first.
      BorrowedRoom room;
      TabulatedCrossings crossings(patch, *room);
      RowWalk(crossings, batch, sink, on_overflow).Walk();
    } else {
      // 2. Exact bounds, more lines: each crossing found as the walk reaches it.
      LazyCrossings crossings(patch);
      RowWalk(crossings, batch, sink, on_overflow).Walk();
    }
    return;
  }
  if (FewTurns(grid))
    TraceTurns(grid, *line, on_overflow, sink);  // 3. bounds that wrap in few turns
  else
    TraceCandidates(grid, *line, on_overflow, sink);  // 4. any other grid
}

}  // namespace

namespace detail {

PlacedGrid::PlacedGrid(std::int32_t block_length, std::int32_t cell_count)
    : blockLength(block_length),
      cellCount(cell_count),
      origin(LayoutScene(block_length, cell_count).gridOrigin),
      wraps(BoundsWrap(block_length, cell_count, origin)) {}

int TraceStepFor(std::int32_t block_length, std::int32_t cell_count, const Ray& ray) {
  const PlacedGrid grid(block_length, cell_count);
  const std::optional<TracedLine> line = LineOf(grid, ray);
  if (!line)
    return 0;
  if (!grid.wraps) {
    const PatchLine patch = WholeGrid(grid, *line);
    return patch.Empty() ? 0 : TablesFit(patch) ? 1 : 2;
  }
  return FewTurns(grid) ? 3 : 4;
}

MetCell MakeMetCell(std::int64_t row, std::int64_t column, const KeptCrossings& kept, double chord,
                    Point start) {
  using ld = long double;
  const auto distance = [&](Point p) {
    const ld dx = ld{p.x} - ld{start.x}, dy = ld{p.y} - ld{start.y};
    return dx * dx + dy * dy;
  };
  Point entry = kept.points[0], exit = kept.points[0];
  ld nearest = distance(entry), farthest = nearest;
  for (int k = 1; k < kept.count; ++k) {
    const Point p = kept.points[static_cast<std::size_t>(k)];
    const ld d = distance(p);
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
  detail::MetCellSink sink{visit};
  Trace(detail::PlacedGrid(block_length, cell_count), ray, on_overflow, sink);
}

double SumAlongRay(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                   std::span<const long double> cell_values, const ChordOverflow& on_overflow) {
  assert(cell_count < 1 || cell_values.size() == std::size_t(cell_count) * std::size_t(cell_count));
  detail::SumSink sum{cell_values, cell_count};
  Trace(detail::PlacedGrid(block_length, cell_count), ray, on_overflow, sum);
  return sum.sum;
}

void TraceChords(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                 const ChordOverflow& on_overflow, std::vector<CellChordEntry>& out) {
  detail::EntrySink<> sink{{out}, cell_count};
  Trace(detail::PlacedGrid(block_length, cell_count), ray, on_overflow, sink);
}

void SumAlongRays(std::int32_t block_length, std::int32_t cell_count, std::span<const Ray> rays,
                  std::span<const long double> cell_values, const ChordOverflow& on_overflow,
                  std::span<double> sums) {
  using ld = long double;
  constexpr std::size_t kSideBySide = 4;
  assert(rays.size() == sums.size());
  assert(cell_count < 1 || cell_values.size() == std::size_t(cell_count) * std::size_t(cell_count));
  const detail::PlacedGrid grid(block_length, cell_count);
  std::array<std::vector<CellChordEntry>, kSideBySide> cells;
  for (std::size_t first = 0; first < rays.size(); first += kSideBySide) {
    const std::size_t count = std::min(kSideBySide, rays.size() - first);
    std::array<double, kSideBySide> sum{};
    std::size_t shortest = SIZE_MAX;
    for (std::size_t q = 0; q < count; ++q) {
      cells[q].clear();
      detail::EntrySink<> sink{{cells[q]}, cell_count};
      Trace(grid, rays[first + q], on_overflow, sink);
      shortest = std::min(shortest, cells[q].size());
    }
    const auto add = [&](std::size_t q, std::size_t k) {
      const CellChordEntry& e = cells[q][k];
      sum[q] = AddRounded(sum[q], cell_values[static_cast<std::size_t>(e.cell)] * ld{e.chord});
    };
    std::size_t k = 0;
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
      sums[first + q] = sum[q];
    }
  }
}

std::vector<MetCell> TraceRay(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                              const ChordOverflow& on_overflow) {
  std::vector<MetCell> cells;
  TraceMetCells(block_length, cell_count, ray, on_overflow,
                [&](const MetCell& cell) { cells.push_back(cell); });
  return cells;
}

}  // namespace pelimor
