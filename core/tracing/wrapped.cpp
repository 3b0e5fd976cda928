// Cells of grids whose bounds wrap: a cell's crossings lie on the line within the 32-bit
// plane, so only the rows and columns whose bounds come near the line there can hold one.
// A computed crossing in the plane is within a millionth of a pixel of the true line plus
// about 2^-60 of the ray's coordinates, so a slack of one pixel plus 2^-56 of them never
// loses a met cell; for rays far beyond the plane the search grows to every cell.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "pass/wrapped_grid.h"
#include "tracing/row_walk.h"
#include "tracing/trace.h"

namespace pelimor::detail {
namespace {

using ld = long double;

class WrappedTracer {
 public:
  WrappedTracer(const PlacedGrid& grid, const TracedLine& ray)
      : grid_(grid.blockLength, grid.cellCount, grid.origin),
        ray_(ray.line),
        ends_(ray.ends),
        slack_(1 + std::ldexp(std::max({std::fabs(ld{ray_.p1.x}), std::fabs(ld{ray_.p1.y}),
                                        std::fabs(ld{ray_.p2.x}), std::fabs(ld{ray_.p2.y})}),
                              -56)) {}

  template <typename Sink>
  void Trace(const ChordOverflow& on_overflow, Sink& sink) const {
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
          TakeKept(sink, *r, *i, kept, chord, ends_.p1);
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

// Grids with L > 0 whose bounds wrap in few turns. The indices split into turns, runs whose
// bounds rise by L without wrapping, and the single seam cells between them whose end wraps.
struct Turn {
  std::int64_t first;  // the first index
  std::int64_t count;
  std::int64_t start;  // its bound; index first + k has start + k L
};
struct Turns {
  std::vector<Turn> turns;
  std::vector<std::int64_t> seams;
};

// The turns of a grid, or none when L <= 0 or there are more than kMaxTurns.
std::optional<Turns> FindTurns(const WrappedGrid& grid) {
  constexpr std::int64_t kTwo32 = std::int64_t{1} << 32;
  const std::int64_t l = grid.BlockLength(), n = grid.CellCount();
  if (l <= 0)
    return std::nullopt;
  // The indices whose cell ends past INT32_MAX, so that its end wraps.
  const URanges seam{
      {static_cast<std::uint64_t>(kTwo32 - l), static_cast<std::uint64_t>(kTwo32 - 1)}};
  Turns found;
  std::int64_t first = 0;
  for (auto s = grid.NextIn(seam, 0, n - 1);; s = grid.NextIn(seam, *s + 1, n - 1)) {
    const std::int64_t end = s ? *s : n;  // the turn ends before it
    if (end > first)
      found.turns.push_back({first, end - first, grid.Start(first)});
    if (found.turns.size() > kMaxTurns)
      return std::nullopt;
    if (!s)
      return found;
    found.seams.push_back(*s);
    first = *s + 1;
  }
}

// A turn of rows against a turn of columns is a patch with exact bounds, walked as any; a
// seam cell keeps crossings on its two edges across the seam only, found through the
// progression.
template <typename Sink>
class TurnTracer {
 public:
  TurnTracer(const WrappedGrid& grid, Turns turns, const TracedLine& ray,
             const ChordOverflow& on_overflow, Sink& sink)
      : grid_(grid),
        l_(grid.BlockLength()),
        turns_(std::move(turns.turns)),
        seams_(std::move(turns.seams)),
        ray_(ray),
        on_overflow_(on_overflow),
        sink_(sink) {}

  void Trace() {
    for (const Turn& rows : turns_) {
      for (const Turn& columns : turns_) {
        patches_.emplace_back(PatchLine(ray_.line, ray_.ends.p1,
                                        Axis(rows.start, l_, rows.count, rows.first),
                                        Axis(columns.start, l_, columns.count, columns.first)));
      }
    }
    FindSeamCells();
    for (const Run& rows : RowsToVisit()) {
      for (std::int64_t r = rows.first; r <= rows.last; ++r)
        VisitRow(r);
    }
  }

 private:
  struct SeamCell {
    std::int64_t row;
    std::int64_t column;
    KeptCrossings kept;
  };
  // The indices whose bound b satisfies lo <= b <= hi.
  std::vector<std::int64_t> IndicesWithBoundIn(long double lo, long double hi) const {
    std::vector<std::int64_t> found;
    URanges ranges;
    AddRealRange(lo, hi, ranges);
    const std::int64_t n = grid_.CellCount();
    for (auto k = grid_.NextIn(ranges, 0, n - 1); k; k = grid_.NextIn(ranges, *k + 1, n - 1))
      found.push_back(*k);
    return found;
  }

  void AddSeamCell(std::int64_t r, std::int64_t i) {
    const Ray& line = ray_.line;
    KeptCrossings kept =
        CellCrossings(line.p1, line.p2, grid_.Start(i), grid_.Start(r), grid_.End(i), grid_.End(r));
    if (kept.count > 0)
      seam_cells_.push_back({r, i, kept});
  }

  // A seam row keeps only crossings of its top and bottom lines, a seam column only of its
  // left and right lines: the cells across from them hold those crossings in their extent.
  void FindSeamCells() {
    const Ray& line = ray_.line;
    for (const std::int64_t s : seams_) {
      if (line.p1.y != line.p2.y) {
        for (const std::int32_t y : {grid_.Start(s), grid_.End(s)}) {
          const double x = CrossingXAtHeight(line.p1, line.p2, y);
          for (const std::int64_t i : IndicesWithBoundIn(ld{x} - ld(l_), x))
            AddSeamCell(s, i);
        }
      }
      if (line.p1.x != line.p2.x) {
        for (const std::int32_t x : {grid_.Start(s), grid_.End(s)}) {
          const double y = CrossingYAtX(line.p1, line.p2, x);
          for (const std::int64_t r : IndicesWithBoundIn(ld{y} - ld(l_), y))
            AddSeamCell(r, s);
        }
      }
    }
    std::sort(seam_cells_.begin(), seam_cells_.end(), [](const SeamCell& a, const SeamCell& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    seam_cells_.erase(std::unique(seam_cells_.begin(), seam_cells_.end(),
                                  [](const SeamCell& a, const SeamCell& b) {
                                    return a.row == b.row && a.column == b.column;
                                  }),
                      seam_cells_.end());
  }

  // The rows of every patch's rows to visit and of the seam cells, in order, merged.
  std::vector<Run> RowsToVisit() {
    std::vector<Run> runs;
    for (std::size_t t = 0; t < turns_.size(); ++t) {
      for (std::size_t c = 0; c < turns_.size(); ++c) {
        const Run local = patches_[t * turns_.size() + c].Line().rows_to_visit;
        if (!local.Empty())
          runs.push_back({turns_[t].first + local.first, turns_[t].first + local.last});
      }
    }
    for (const SeamCell& cell : seam_cells_)
      runs.push_back({cell.row, cell.row});
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.first < b.first; });
    std::vector<Run> merged;
    for (const Run& run : runs) {
      if (!merged.empty() && run.first <= merged.back().last + 1)
        merged.back().last = std::max(merged.back().last, run.last);
      else
        merged.push_back(run);
    }
    return merged;
  }

  void VisitSeamCellsBefore(std::int64_t r, std::int64_t column) {
    while (next_seam_cell_ < seam_cells_.size() && seam_cells_[next_seam_cell_].row == r &&
           seam_cells_[next_seam_cell_].column < column) {
      const SeamCell& cell = seam_cells_[next_seam_cell_++];
      TakeKept(sink_, cell.row, cell.column, cell.kept, ChordOf(cell.kept, on_overflow_),
               ray_.ends.p1);
    }
  }

  void VisitRow(std::int64_t r) {
    while (next_seam_cell_ < seam_cells_.size() && seam_cells_[next_seam_cell_].row < r)
      ++next_seam_cell_;
    const auto turn =
        std::upper_bound(turns_.begin(), turns_.end(), r,
                         [](std::int64_t row, const Turn& t) { return row < t.first; });
    if (turn != turns_.begin() && r < std::prev(turn)->first + std::prev(turn)->count) {
      const auto t = static_cast<std::size_t>(std::prev(turn) - turns_.begin());
      for (std::size_t c = 0; c < turns_.size(); ++c) {
        VisitSeamCellsBefore(r, turns_[c].first);
        RowWalk(patches_[t * turns_.size() + c], batch_, sink_, on_overflow_)
            .VisitRow(r - turns_[t].first);
      }
    }
    VisitSeamCellsBefore(r, grid_.CellCount());
  }

  const WrappedGrid& grid_;
  std::int64_t l_;
  std::vector<Turn> turns_;
  std::vector<std::int64_t> seams_;
  TracedLine ray_;
  const ChordOverflow& on_overflow_;
  Sink& sink_;
  std::vector<LazyCrossings> patches_;
  CellBatch batch_;
  std::vector<SeamCell> seam_cells_;
  std::size_t next_seam_cell_ = 0;
};

}  // namespace

bool FewTurns(const PlacedGrid& grid) {
  return FindTurns(WrappedGrid(grid.blockLength, grid.cellCount, grid.origin)).has_value();
}

template <typename Sink>
void TraceTurns(const PlacedGrid& grid, const TracedLine& line, const ChordOverflow& on_overflow,
                Sink& sink) {
  const WrappedGrid wrapped(grid.blockLength, grid.cellCount, grid.origin);
  std::optional<Turns> turns = FindTurns(wrapped);
  assert(turns);
  TurnTracer<Sink>(wrapped, std::move(*turns), line, on_overflow, sink).Trace();
}

template <typename Sink>
void TraceCandidates(const PlacedGrid& grid, const TracedLine& line,
                     const ChordOverflow& on_overflow, Sink& sink) {
  WrappedTracer(grid, line).Trace(on_overflow, sink);
}

template void TraceTurns(const PlacedGrid&, const TracedLine&, const ChordOverflow&, MetCellSink&);
template void TraceTurns(const PlacedGrid&, const TracedLine&, const ChordOverflow&, EntrySink<>&);
template void TraceTurns(const PlacedGrid&, const TracedLine&, const ChordOverflow&, SumSink&);
template void TraceCandidates(const PlacedGrid&, const TracedLine&, const ChordOverflow&,
                              MetCellSink&);
template void TraceCandidates(const PlacedGrid&, const TracedLine&, const ChordOverflow&,
                              EntrySink<>&);
template void TraceCandidates(const PlacedGrid&, const TracedLine&, const ChordOverflow&, SumSink&);

}  // namespace pelimor::detail
