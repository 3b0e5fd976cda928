// Cells of grids whose bounds wrap: a cell's crossings lie on the line within the 32-bit
// plane, so only the rows and columns whose bounds come near the line there can hold one.
// A computed crossing in the plane is within a millionth of a pixel of the true line plus
// about 2^-60 of the ray's coordinates, so a slack of one pixel plus 2^-56 of them never
// loses a met cell; for rays far beyond the plane the search grows to every cell.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "tracing_detail.h"
#include "wrapped_grid.h"

namespace pelimor::detail {
namespace {

using ld = long double;

class WrappedTracer {
 public:
  WrappedTracer(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                const TracedLine& ray)
      : grid_(block_length, cell_count, origin),
        ray_(ray.line),
        ends_(ray.ends),
        slack_(1 + std::ldexp(std::max({std::fabs(ld{ray_.p1.x}), std::fabs(ld{ray_.p1.y}),
                                        std::fabs(ld{ray_.p2.x}), std::fabs(ld{ray_.p2.y})}),
                              -56)) {}

  void Trace(const ChordOverflow& on_overflow, const MetCellVisitor& visit) const {
    const std::int64_t n = grid_.CellCount();
    const URanges rows = CandidateRows();
    for (auto r = grid_.NextIn(rows, 0, n - 1); r; r = grid_.NextIn(rows, *r + 1, n - 1)) {
      const std::int32_t top = grid_.Start(*r), bottom = grid_.End(*r);
      const URanges columns = CandidateColumns(top, bottom);
      for (auto i = grid_.NextIn(columns, 0, n - 1); i; i = grid_.NextIn(columns, *i + 1, n - 1)) {
        const KeptCrossings kept =
            CellCrossings(ray_.p1, ray_.p2, grid_.Start(*i), top, grid_.End(*i), bottom);
        const double chord = ChordOf(kept, on_overflow);
        if (chord != kChordMiss)
          visit(MakeMetCell(*r, *i, kept, chord, ends_));
      }
    }
  }

 private:
  bool Horizontal() const { return ray_.p1.y == ray_.p2.y; }
  bool Vertical() const { return ray_.p1.x == ray_.p2.x; }

  // The line's x at height y, and y at x; for lines that are not horizontal or vertical.
  ld XAt(ld y) const {
    return ld{ray_.p2.x} +
           (y - ld{ray_.p2.y}) * (ld{ray_.p1.x} - ld{ray_.p2.x}) / (ld{ray_.p1.y} - ld{ray_.p2.y});
  }
  ld YAt(ld x) const {
    return ld{ray_.p2.y} +
           (x - ld{ray_.p2.x}) * (ld{ray_.p1.y} - ld{ray_.p2.y}) / (ld{ray_.p1.x} - ld{ray_.p2.x});
  }

  // Where the line is, as [lo, hi] of one coordinate while the other runs over [a, b].
  std::pair<ld, ld> YRange(ld a, ld b) const {
    if (Vertical()) {
      if (ray_.p1.x >= a && ray_.p1.x <= b)
        return {-std::numeric_limits<ld>::infinity(), std::numeric_limits<ld>::infinity()};
      return {1, 0};
    }
    const ld ya = YAt(a), yb = YAt(b);
    return {std::min(ya, yb), std::max(ya, yb)};
  }
  std::pair<ld, ld> XRange(ld a, ld b) const {
    if (Horizontal()) {
      if (ray_.p1.y >= a && ray_.p1.y <= b)
        return {-std::numeric_limits<ld>::infinity(), std::numeric_limits<ld>::infinity()};
      return {1, 0};
    }
    const ld xa = XAt(a), xb = XAt(b);
    return {std::min(xa, xb), std::max(xa, xb)};
  }

  // Rows that may hold a met cell: a kept crossing lies at the row's top or bottom, or inside
  // the row when the row spans forward from its top.
  URanges CandidateRows() const {
    URanges rows;
    if (Horizontal() && Vertical())
      return rows;
    const auto [ya, yb] = YRange(ld(INT32_MIN) - 1 - slack_, ld(INT32_MAX) + 1 + slack_);
    URanges on_line;
    AddRealRange(ya - slack_, yb + slack_, on_line);
    rows = on_line;
    AddShiftedRanges(on_line, grid_.BlockLength(), rows);  // bottoms on the line
    URanges inside;
    AddRealRange(ya - slack_ - ld(grid_.ForwardWidth()), yb + slack_, inside);
    AddIntersections(inside, grid_.ForwardCells(), rows);
    return rows;
  }

  // Columns of one row that may hold a met cell, by the same argument.
  URanges CandidateColumns(std::int32_t top, std::int32_t bottom) const {
    URanges columns;
    const ld width = grid_.ForwardWidth();
    if (!Horizontal()) {
      for (const std::int32_t y : {top, bottom}) {
        const ld x = XAt(y);
        URanges at;
        AddRealRange(x - width - slack_, x + slack_, at);
        AddIntersections(at, grid_.ForwardCells(), columns);
      }
    }
    if (bottom > top && !Vertical()) {
      const auto [xa, xb] = XRange(ld(top) - slack_, ld(bottom) + slack_);
      URanges lefts;
      AddRealRange(xa - slack_, xb + slack_, lefts);
      columns.insert(columns.end(), lefts.begin(), lefts.end());
      AddShiftedRanges(lefts, grid_.BlockLength(), columns);  // right edges on the line
    }
    return columns;
  }

  WrappedGrid grid_;
  Ray ray_;
  Ray ends_;
  ld slack_;
};

}  // namespace

void TraceWrappedGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                      const TracedLine& ray, const ChordOverflow& on_overflow,
                      const MetCellVisitor& visit) {
  WrappedTracer(block_length, cell_count, origin, ray).Trace(on_overflow, visit);
}

}  // namespace pelimor::detail
