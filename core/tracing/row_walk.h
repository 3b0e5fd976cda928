// The met cells of a patch whose bounds are exact, walked row by row over either crossing
// source (crossings.h) and handed to a sink (sinks.h).
//
// Row r lies between row lines r and r + 1. The cell that keeps the top line's crossing and
// the one that keeps the bottom line's bound the row's cells when the column lines just
// outside them are crossed outside the row, on their own sides: one or two cells (a narrow
// row, as on a steep line) or three and more (a wide row, as on a shallow one) then keep
// crossings known without a test. Any other row is searched: its cells that can keep a
// crossing lie in up to three spans, where the row lines are crossed and beside the run of
// column lines crossed within the row.
//
// The walk writes the kept crossings of a batch of cells without a branch per cell, and only
// then are their chords found and handed on, so that a mispredicted branch never waits for a
// square root.
#pragma once

#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

#include "tracing/crossings.h"
#include "tracing/sinks.h"

namespace pelimor::detail {

// A cell that may keep a crossing, with those it keeps. Left uninitialised: a walk writes a
// batch of them for every ray, and most rays meet few cells.
struct Candidate {
  std::int32_t row;
  std::int32_t column;
  std::int32_t count;
  std::array<Point, 4> points;

  KeptCrossings Kept() const {
    KeptCrossings kept;
    kept.points = points;
    kept.count = count;
    return kept;
  }
};

// Cells waiting for their chords. 256 fill 20 KiB, which stays in the first-level cache with
// the crossings, and give the chords' loop enough length for its chains to overlap.
struct CellBatch {
  static constexpr std::size_t kBatch = 256;
  std::array<Candidate, kBatch> cells;  // the first count are set
  std::array<double, kBatch> chords;
  std::array<bool, kBatch> second_nearer;
  // Of a type no bound or index shares: a store to it then never makes the walk load those
  // again.
  std::uint32_t count = 0;
};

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

// The differences of two kept crossings, each rounded to double as Differences rounds them.
// With kPlain, by double subtraction: the same result where both points lie where every
// coordinate is positive and within a factor 2^10 of every other, since then an exact
// difference has at most 63 bits and rounding it to 64 first changes nothing.
template <bool kPlain>
std::pair<double, double> DifferencesOf(Point a, Point b) {
  if constexpr (kPlain)
    return {b.x - a.x, b.y - a.y};
  using ld = long double;
  return {static_cast<double>(ld{b.x} - ld{a.x}), static_cast<double>(ld{b.y} - ld{a.y})};
}

template <typename Crossings, typename Sink>
class RowWalk {
  // MakeMetCell's order of two crossings is found in the chords' own loop.
  static_assert(!Sink::kNeedsEnds || Sink::kChordsFirst);

 public:
  RowWalk(Crossings& crossings, CellBatch& batch, Sink& sink, const ChordOverflow& on_overflow)
      : c_(crossings),
        line_(crossings.Line()),
        batch_(batch),
        sink_(sink),
        on_overflow_(on_overflow),
        grid_end_(line_.columns.At(line_.columns.count)) {}

  // Every row to visit.
  void Walk() {
    const Run rows = line_.rows_to_visit;
    const double side = static_cast<double>(line_.rows.l);
    double top = line_.rows.At(rows.first);
    for (std::int64_t r = rows.first; r <= rows.last; ++r) {
      const double bottom = top + side;  // exact, as the bounds are
      AddRow(r, top, bottom);
      top = bottom;
      if (batch_.count > CellBatch::kBatch / 2)
        Flush();
    }
    Flush();
  }

  // Row r of the patch alone, every cell handed on before it returns.
  void VisitRow(std::int64_t r) {
    if (r < line_.rows_to_visit.first || r > line_.rows_to_visit.last)
      return;
    AddRow(r, line_.rows.At(r), line_.rows.At(r + 1));
    Flush();
  }

 private:
  // One row's bounds and its two row lines' crossings.
  struct RowLines {
    std::int32_t index;
    double top;
    double bottom;
    double x_top;
    double x_bottom;
  };

  bool Rising() const { return line_.column_crossings_rise; }

  // Inlined with the narrow row into the rows' loop: as calls, once a row, they cost the
  // walk about a tenth.
  [[gnu::always_inline]] void AddRow(std::int64_t r, double row_top, double row_bottom) {
    const RowLines row{static_cast<std::int32_t>(r), row_top, row_bottom, c_.X(r), c_.X(r + 1)};
    const std::int64_t at_top = c_.TopCell(r), at_bottom = c_.UnderCell(r + 1);
    // Selected without a branch, as below.
    const std::int64_t first = at_bottom < at_top ? at_bottom : at_top;
    const std::int64_t last = at_bottom < at_top ? at_top : at_bottom;
    if (first < 0) {
      AddSpans(row);  // a row line crossed beyond the patch or on its left side
      return;
    }
    const double before = c_.Y(first), after = c_.Y(last + 1);
    const bool inside =
        !line_.crosses_column_lines || (Rising() ? before < row.top && after > row.bottom
                                                 : before > row.bottom && after < row.top);
    if (!inside)
      AddSpans(row);
    else if (last - first <= 1)
      AddNarrowRow(row, at_top, first, last);
    else
      AddWideRow(row, at_top, first, last);
  }

  [[gnu::always_inline]] void AddNarrowRow(const RowLines& row, std::int64_t at_top,
                                           std::int64_t first, std::int64_t last) {
    // One cell, as on most rows of a steep line, keeps both row lines' crossings, and the
    // column lines just outside keep none. Two cells on either side of a column line crossed
    // inside the row each keep that crossing and one row line's, in edge order. Both are
    // written and the second kept only for two: which one a row has follows no pattern a
    // branch could predict.
    const bool two = last > first;
    const double y_middle = c_.Y(first + 1);  // Y(last + 1) for one cell
    const bool strictly_inside = (row.top < y_middle) & (y_middle < row.bottom);
    const bool top_kept = row.x_top < grid_end_;  // else no cell keeps it
    if (top_kept & (!two | strictly_inside)) {
      const std::array<Point, 3> points{Point{row.x_top, row.top}, Point{row.x_bottom, row.bottom},
                                        Point{c_.Bound(last), y_middle}};
      const std::size_t top_right = at_top == first;  // else the top crossing is on the left
      const std::size_t two_cells = two;
      // One: top, bottom. Two: top, right and bottom, left; or bottom, right and top, left.
      AddPair(row.index, first, points[two_cells & (1 - top_right)], points[1 + two_cells]);
      AddPair(row.index, last + 1 - two_cells, points[top_right], points[2]);
      batch_.count -= static_cast<std::uint32_t>(1 - two_cells);
      return;
    }
    AddCells(row, first, last);
  }

  void AddWideRow(const RowLines& row, std::int64_t at_top, std::int64_t first, std::int64_t last) {
    // When every column line between the end cells is crossed strictly inside the row, the
    // two end cells keep a row line's crossing and their inner side's, and each cell between
    // keeps its two sides'.
    const double first_inner = c_.Y(first + 1), last_inner = c_.Y(last);
    const bool inner_inside = Rising() ? (first_inner > row.top) & (last_inner < row.bottom)
                                       : (first_inner < row.bottom) & (last_inner > row.top);
    if (!(row.x_top < grid_end_) || !inner_inside) {
      AddCells(row, first, last);
      return;
    }
    const Point top{row.x_top, row.top}, bottom{row.x_bottom, row.bottom};
    const bool rightwards = at_top == first;
    AddPair(row.index, first, rightwards ? top : bottom, {c_.Bound(first + 1), first_inner});
    for (std::int64_t i = first + 1; i < last; ++i) {
      if (batch_.count == CellBatch::kBatch) [[unlikely]]
        Flush();
      AddPair(row.index, i, {c_.Bound(i), c_.Y(i)}, {c_.Bound(i + 1), c_.Y(i + 1)});
    }
    if (batch_.count == CellBatch::kBatch) [[unlikely]]
      Flush();
    AddPair(row.index, last, rightwards ? bottom : top, {c_.Bound(last), last_inner});
  }

  void AddSpans(const RowLines& row) {
    const Axis& columns = line_.columns;
    std::array<Run, 3> spans{};
    std::size_t count = 0;
    if (columns.Spans(row.x_top)) {
      const std::int64_t i = columns.CellAround(row.x_top);
      spans[count++] = {i, i};
    }
    if (columns.Spans(row.x_bottom)) {
      const std::int64_t i = columns.CellAround(row.x_bottom);
      spans[count++] = {i - 1, i};
    }
    const Run lines = c_.ColumnLinesIn(row.top, row.bottom);
    if (!lines.Empty())
      spans[count++] = {lines.first - 1, lines.last};
    VisitRunsInOrder(spans, count, columns.count - 1,
                     [&](std::int64_t first, std::int64_t last) { AddCells(row, first, last); });
  }

  void AddCells(const RowLines& row, std::int64_t first, std::int64_t last) {
    double y_left = c_.Y(first);
    for (std::int64_t i = first; i <= last; ++i) {
      const double y_right = c_.Y(i + 1);
      AddCell(row, i, y_left, y_right);
      y_left = y_right;
      if (batch_.count == CellBatch::kBatch) [[unlikely]]
        Flush();
    }
  }

  // Cell i of the row, between column lines crossed at y_left and y_right, into the batch
  // when it keeps a crossing. The batch must have room.
  void AddCell(const RowLines& row, std::int64_t i, double y_left, double y_right) {
    assert(batch_.count < CellBatch::kBatch);
    const double left = c_.Bound(i), right = c_.Bound(i + 1);
    // Each point goes where the next kept one would, and is kept by counting it.
    Candidate& cell = batch_.cells[batch_.count];
    cell.row = row.index;
    cell.column = static_cast<std::int32_t>(i);
    std::array<Point, 4>& points = cell.points;
    points[0] = {row.x_top, row.top};
    std::size_t count = TopKeeps(row.x_top, left, right);
    points[count] = {row.x_bottom, row.bottom};
    count += BottomKeeps(row.x_bottom, left, right);
    points[count] = {left, y_left};
    count += LeftKeeps(y_left, row.top, row.bottom);
    points[count] = {right, y_right};
    count += RightKeeps(y_right, row.top, row.bottom);
    cell.count = static_cast<std::int32_t>(count);
    batch_.count += std::uint32_t{count != 0};
  }

  // A cell that keeps exactly the crossings a and b, in this order, into the batch, which
  // must have room.
  void AddPair(std::int32_t row, std::int64_t column, Point a, Point b) {
    assert(batch_.count < CellBatch::kBatch);
    Candidate& cell = batch_.cells[batch_.count++];
    cell.row = row;
    cell.column = static_cast<std::int32_t>(column);
    cell.count = 2;
    cell.points[0] = a;
    cell.points[1] = b;
  }

  void Flush() {
    const std::size_t count = std::exchange(batch_.count, 0u);
    if (line_.plain_differences)
      FlushBatch<true>(count);
    else
      FlushBatch<false>(count);
  }

  template <bool kPlain>
  void FlushBatch(std::size_t count) {
    if constexpr (Sink::kChordsFirst)
      FindChords<kPlain>(count);
    // Held apart from the line: a sink's call could otherwise make each be loaded again.
    const std::int64_t row_base = line_.rows.base, column_base = line_.columns.base;
    for (std::size_t k = 0; k < count; ++k) {
      const Candidate& cell = batch_.cells[k];
      double chord;
      if (cell.count != 2) {
        chord = ChordOf(cell.Kept(), on_overflow_);
      } else if constexpr (Sink::kChordsFirst) {
        chord = batch_.chords[k];
      } else {
        const auto [dx, dy] = DifferencesOf<kPlain>(cell.points[0], cell.points[1]);
        chord = Distance(dx, dy);
      }
      Hand(k, row_base + cell.row, column_base + cell.column, chord);
    }
  }

  // The chords of two crossings, with nothing else in the loop: their chains of extended
  // arithmetic then overlap.
  template <bool kPlain>
  void FindChords(std::size_t count) {
    using ld = long double;
    const Point start = line_.start;
    for (std::size_t k = 0; k < count; ++k) {
      const Candidate& cell = batch_.cells[k];
      // A cell of fewer crossings gets a chord it never uses, of points that are set.
      const Point a = cell.points[0], b = cell.count < 2 ? a : cell.points[1];
      const auto [dx, dy] = DifferencesOf<kPlain>(a, b);
      batch_.chords[k] = Distance(dx, dy);
      if constexpr (Sink::kNeedsEnds) {
        // MakeMetCell's squared distances, in its order.
        const ld ax = ld{a.x} - ld{start.x}, ay = ld{a.y} - ld{start.y};
        const ld bx = ld{b.x} - ld{start.x}, by = ld{b.y} - ld{start.y};
        batch_.second_nearer[k] = bx * bx + by * by < ax * ax + ay * ay;
      }
    }
  }

  void Hand(std::size_t k, std::int64_t row, std::int64_t column, double chord) {
    const Candidate& cell = batch_.cells[k];
    if constexpr (Sink::kNeedsEnds) {
      if (cell.count != 2) {
        TakeKept(sink_, row, column, cell.Kept(), chord, line_.start);
        return;
      }
      const Point a = cell.points[0], b = cell.points[1];
      const bool second_nearer = batch_.second_nearer[k];
      sink_.Take(row, column, second_nearer ? b : a, second_nearer ? a : b, chord);
    } else {
      sink_.Take(row, column, chord);
    }
  }

  Crossings& c_;
  const PatchLine& line_;
  CellBatch& batch_;
  Sink& sink_;
  const ChordOverflow& on_overflow_;
  double grid_end_;  // the last column line's place
};

}  // namespace pelimor::detail
