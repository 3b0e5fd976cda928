// The two enumerators behind TraceMetCells: grids whose bounds are exact, and grids whose
// 32-bit bounds wrap around.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "chord_rules.h"
#include "extended_sum.h"
#include "tracing.h"

namespace pelimor::detail {

// The ray as given, whose p1 orders a cell's crossings, and a finite ray through the same
// crossings, on which the formulas are evaluated.
struct TracedLine {
  Ray ends;
  Ray line;
};

// The met cell of kept crossings with the given chord.
MetCell MakeMetCell(std::int64_t row, std::int64_t column, const KeptCrossings& kept, double chord,
                    const Ray& ends);

// The sum of value x chord over met cells, each term and addition in extended precision and
// the sum rounded to double after each, as the pass forms its X.
struct ChordSum {
  std::span<const long double> values;  // N x N, row-major from the top
  std::int64_t columns;
  double sum = 0.0;
  void Add(std::int64_t row, std::int64_t column, double chord) {
    const long double value = values[static_cast<std::size_t>(row * columns + column)];
    sum = AddRounded(sum, value * static_cast<long double>(chord));
  }
};

// Indices first ... last, inclusive; empty when last < first.
struct Run {
  std::int64_t first;
  std::int64_t last;
  bool Empty() const { return last < first; }
};

// The smallest k in [lo, hi] with at(k) true, or hi + 1; at is false, then true, over
// [lo, hi]. Searched outwards from guess, so that a close guess costs a probe or two.
template <typename Predicate>
std::int64_t FirstTrue(std::int64_t lo, std::int64_t hi, std::int64_t guess, Predicate at) {
  std::int64_t below = lo - 1, above = hi + 1;  // at(below) false, at(above) true
  guess = std::clamp(guess, lo, hi + 1);
  if (guess <= hi && at(guess)) {
    above = guess;
    for (std::int64_t step = 1; above - step >= lo; step *= 2) {
      if (!at(above - step)) {
        below = above - step;
        break;
      }
      above -= step;
    }
  } else if (guess <= hi) {
    below = guess;
    for (std::int64_t step = 1; below + step <= hi; step *= 2) {
      if (at(below + step)) {
        above = below + step;
        break;
      }
      below += step;
    }
  }
  while (above - below > 1) {
    const std::int64_t mid = below + (above - below) / 2;
    (at(mid) ? above : below) = mid;
  }
  return above;
}

// The i in [lo, hi] with bound(i) <= v < bound(i + 1), bound increasing; lo or hi for a v
// beyond. The estimate of i only saves steps: truncating it once clamped floors it, and the
// loops make any estimate exact.
template <typename Bound>
std::int64_t CellAround(double v, double estimate, std::int64_t lo, std::int64_t hi, Bound bound) {
  auto i = static_cast<std::int64_t>(
      std::clamp(estimate, static_cast<double>(lo), static_cast<double>(hi)));
  while (i > lo && v < bound(i))
    --i;
  while (i < hi && v >= bound(i + 1))
    ++i;
  return i;
}

// Whether a line crosses the row lines and the column lines of cells of side L, by
// EdgeCrossing's denominators for a cell's edges and its parallel tests.
struct CrossedFamilies {
  bool rows = false;
  bool columns = false;
};
inline CrossedFamilies FamiliesCrossed(const Ray& line, std::int64_t block_length) {
  using ld = long double;
  if (block_length <= 0)
    return {};
  const ld ray_dx = ld{line.p1.x} - ld{line.p2.x};
  const ld ray_dy = ld{line.p1.y} - ld{line.p2.y};
  const ld side = static_cast<ld>(block_length);
  const double den_horizontal = static_cast<double>(ray_dx * 0.0L - ray_dy * -side);
  const double den_vertical = static_cast<double>(ray_dx * -side - ray_dy * 0.0L);
  return {den_horizontal != 0.0 && line.p1.y != line.p2.y,
          den_vertical != 0.0 && line.p1.x != line.p2.x};
}

// Up to three runs of cells of one row that may keep a crossing, each cell visited once in
// column order: visit(first, last) for each stretch, cells beyond `last_column` left out.
template <typename Visit>
void VisitRunsInOrder(std::array<Run, 3> runs, std::size_t count, std::int64_t last_column,
                      Visit visit) {
  for (std::size_t a = 1; a < count; ++a) {
    for (std::size_t b = a; b > 0 && runs[b].first < runs[b - 1].first; --b)
      std::swap(runs[b], runs[b - 1]);
  }
  std::int64_t next = 0;  // columns before it were visited
  for (std::size_t k = 0; k < count; ++k) {
    const std::int64_t first = std::max(runs[k].first, next);
    const std::int64_t last = std::min(runs[k].last, last_column);
    if (first <= last)
      visit(first, last);
    next = std::max(next, runs[k].last + 1);
  }
}

// One axis of a patch of cells with exact bounds: lines at origin + k L for k in [0, count],
// cells 0 ... count - 1, which are cells base ... base + count - 1 of the grid.
struct PatchAxis {
  std::int64_t origin;
  std::int64_t count;
  std::int64_t base;
};

// A few recently computed crossings of one family of grid lines, by line index.
class LineCache {
 public:
  LineCache() { tags_.fill(-1); }
  template <typename Compute>
  double At(std::int64_t k, Compute compute) {
    const std::size_t slot = static_cast<std::size_t>(k) % kSlots;
    if (tags_[slot] != k) {
      tags_[slot] = k;
      values_[slot] = compute(k);
    }
    return values_[slot];
  }

 private:
  static constexpr std::size_t kSlots = 8;
  std::array<std::int64_t, kSlots> tags_{};
  std::array<double, kSlots> values_{};
};

// The met cells of a patch whose every bound is exact. Each grid line's crossing is computed
// once, by CellChord's formula, for the two cells that share it; along the line the
// crossings are monotone in the line's index (each rounded step of the formula is), so the
// column lines crossed within a row form one run, found from the previous row's by a short
// search. Rows must be visited in increasing order.
class GridPatch {
 public:
  GridPatch(std::int32_t block_length, PatchAxis rows, PatchAxis columns, const TracedLine& ray,
            const ChordOverflow& on_overflow, const MetCellVisitor& visit);

  // Rows (of the patch) that may keep a crossing; the others need not be visited.
  Run RowsToVisit();
  // Hands the met cells of row r (of the patch) to the visitor, in column order.
  void VisitRow(std::int64_t r);

 private:
  struct Row {
    std::int64_t index;
    double top;
    double bottom;
    double x_top;  // the row lines' crossings, NaN when there are none
    double x_bottom;
  };

  double RowBound(std::int64_t k) const { return static_cast<double>(rows_.origin + k * l_); }
  double ColumnBound(std::int64_t k) const { return static_cast<double>(columns_.origin + k * l_); }
  double XAtRowLine(std::int64_t k);
  double YAtColumnLine(std::int64_t j);
  // The lines k in [0, count] whose crossing value(k), monotone in k, lies in [lo, hi].
  template <typename Value>
  Run LinesWithin(double lo, double hi, bool rising, std::int64_t count, Value value);
  // The i in [0, count) with bound(i) <= v < bound(i + 1), or count - 1 for v = bound(count).
  std::int64_t IndexAround(double v, std::int64_t origin, std::int64_t count) const;
  // IndexAround for row line k's crossing; consecutive rows share a line.
  std::int64_t ColumnAtRowLine(std::int64_t k, double x);
  // The column lines whose crossing lies within [top, bottom]: one run.
  Run ColumnLinesInRow(double top, double bottom);
  // Cells first ... last of a row; each column line's crossing serves both its cells.
  void VisitCells(const Row& row, std::int64_t first, std::int64_t last);
  template <typename Emit>
  void EachCell(const Row& row, std::int64_t first, std::int64_t last, Emit emit);

  std::int64_t l_;
  PatchAxis rows_;
  PatchAxis columns_;
  Ray ray_;
  Ray ends_;
  const ChordOverflow& on_overflow_;
  const MetCellVisitor& visit_;
  LineCache x_at_row_line_;
  LineCache y_at_column_line_;
  ChordMemo chords_;
  bool crosses_row_lines_ = false;
  bool crosses_column_lines_ = false;
  bool row_crossings_rise_ = false;
  bool column_crossings_rise_ = false;
  double inverse_l_ = 0.0;  // only an estimate's factor: IndexAround corrects it
  std::int64_t indexed_line_ = -1;
  std::int64_t indexed_column_ = 0;
  std::int64_t run_guess_ = 0;
  std::int64_t run_width_ = 1;
};

void TraceExactGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                    const TracedLine& ray, const ChordOverflow& on_overflow,
                    const MetCellVisitor& visit);

// TraceExactGrid's cells, as entries.
void TraceExactGridChords(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                          const TracedLine& ray, const ChordOverflow& on_overflow,
                          std::vector<CellChordEntry>& out);

// TraceExactGrid's cells, summed.
void SumExactGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                  const TracedLine& ray, const ChordOverflow& on_overflow, ChordSum& sum);

void TraceWrappedGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                      const TracedLine& ray, const ChordOverflow& on_overflow,
                      const MetCellVisitor& visit);

}  // namespace pelimor::detail
