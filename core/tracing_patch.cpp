// Patches of cells whose bounds are exact, for grids whose bounds wrap: every row boundary
// is one horizontal grid line and every column boundary one vertical grid line, shared by the
// cells on either side. The crossing with each line is computed once, by the same formula
// CellChord uses, and each cell's kept crossings follow from comparing those few values with
// its bounds.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "tracing_detail.h"

namespace pelimor::detail {
namespace {

using ld = long double;

}  // namespace

GridPatch::GridPatch(std::int32_t block_length, PatchAxis rows, PatchAxis columns,
                     const TracedLine& traced, const ChordOverflow& on_overflow,
                     const MetCellVisitor& visit)
    : l_(block_length),
      rows_(rows),
      columns_(columns),
      ray_(traced.line),
      ends_(traced.ends),
      on_overflow_(on_overflow),
      visit_(visit) {
  // A zero block length leaves inverse_l_ at its initial value instead of dividing by zero.
  if (l_ > 0)
    inverse_l_ = 1.0 / static_cast<double>(l_);
  const CrossedFamilies crossed = FamiliesCrossed(traced.line, l_);
  // Both flags must be set before the direction tests below, which short-circuit on them so that
  // no crossing is computed for a family the line does not cross.
  crosses_row_lines_ = crossed.rows;
  crosses_column_lines_ = crossed.columns;
  // Whether the crossings grow with the line index (also when they are constant).
  row_crossings_rise_ = crosses_row_lines_ && XAtRowLine(0) <= XAtRowLine(rows_.count);
  // Comparing the first and last line is enough, because the crossing of a straight line changes
  // linearly with the grid line's position.
  column_crossings_rise_ =
      crosses_column_lines_ && YAtColumnLine(0) <= YAtColumnLine(columns_.count);
}

// Row r's bottom and row r + 1's top are the same k, so both rows test the same double and agree
// on which side of a column bound it falls.
double GridPatch::XAtRowLine(std::int64_t k) {
  return x_at_row_line_.At(k, [&](std::int64_t line) {
    return CrossingXAtHeight(ray_.p1, ray_.p2, static_cast<ld>(RowBound(line)));
  });
}

double GridPatch::YAtColumnLine(std::int64_t j) {
  return y_at_column_line_.At(j, [&](std::int64_t line) {
    return CrossingYAtX(ray_.p1, ray_.p2, static_cast<ld>(ColumnBound(line)));
  });
}

// Needs values monotone in k, in the direction given by rising. Here count is the index of the
// last line, not the number of lines, and both ends of [lo, hi] are included. Falling values 30,
// 20, 10, 0 with lo 5 and hi 20 give first 1 and after 3, so the run is {1, 2}.
template <typename Value>
Run GridPatch::LinesWithin(double lo, double hi, bool rising, std::int64_t count, Value value) {
  if (rising) {
    const std::int64_t first =
        FirstTrue(0, count, 0, [&](std::int64_t k) { return value(k) >= lo; });
    const std::int64_t after =
        FirstTrue(0, count, count, [&](std::int64_t k) { return value(k) > hi; });
    return {first, after - 1};
  }
  const std::int64_t first = FirstTrue(0, count, 0, [&](std::int64_t k) { return value(k) <= hi; });
  const std::int64_t after =
      FirstTrue(0, count, count, [&](std::int64_t k) { return value(k) < lo; });
  return {first, after - 1};
}

// The multiplication by the inverse may round across a bound, so it only supplies an estimate,
// which CellAround settles against the bounds themselves. With origin -16, length 16 and v 20 the
// estimate is 2.25, and cell 2 spans 16 to 32. Needs count of at least 1.
std::int64_t GridPatch::IndexAround(double v, std::int64_t origin, std::int64_t count) const {
  const double estimate = (v - static_cast<double>(origin)) * inverse_l_;
  return CellAround(v, estimate, 0, count - 1,
                    [&](std::int64_t k) { return static_cast<double>(origin + k * l_); });
}

std::int64_t GridPatch::ColumnAtRowLine(std::int64_t k, double x) {
  // Only k is compared, so x must always be the crossing with line k. The hit comes when one row's
  // bottom line is asked for again as the next row's top.
  if (k != indexed_line_) {
    indexed_line_ = k;
    indexed_column_ = IndexAround(x, columns_.origin, columns_.count);
  }
  return indexed_column_;
}

Run GridPatch::RowsToVisit() {
  if (rows_.count < 1 || columns_.count < 1)
    return {0, -1};
  // These starting values form an empty run, which survives the final clamp if neither family
  // yields a crossing.
  std::int64_t first = rows_.count, last = -1;
  if (crosses_row_lines_) {
    const Run k = LinesWithin(ColumnBound(0), ColumnBound(columns_.count), row_crossings_rise_,
                              rows_.count, [&](std::int64_t i) { return XAtRowLine(i); });
    if (!k.Empty()) {
      first = std::min(first, k.first - 1);
      last = std::max(last, k.last);
    }
  }
  if (crosses_column_lines_) {
    const Run j = LinesWithin(RowBound(0), RowBound(rows_.count), column_crossings_rise_,
                              columns_.count, [&](std::int64_t i) { return YAtColumnLine(i); });
    if (!j.Empty()) {
      // The crossings are monotone in j, so the two end lines give the extreme heights and the
      // rows between them are covered. One extra row each way allows for a crossing exactly on a
      // row bound.
      for (const double y : {YAtColumnLine(j.first), YAtColumnLine(j.last)}) {
        const std::int64_t r = IndexAround(y, rows_.origin, rows_.count);
        first = std::min(first, r - 1);
        last = std::max(last, r + 1);
      }
    }
  }
  return {std::max<std::int64_t>(first, 0), std::min(last, rows_.count - 1)};
}

// Finds the column lines crossed from top to bottom, both included, so a crossing exactly on a row
// line appears in the runs of both adjoining rows and EachCell decides who keeps it.
Run GridPatch::ColumnLinesInRow(double top, double bottom) {
  if (!crosses_column_lines_)
    return {0, -1};
  const bool rising = column_crossings_rise_;
  const auto before = [&](std::int64_t j) {
    const double y = YAtColumnLine(j);
    return rising ? y >= top : y <= bottom;
  };
  const auto beyond = [&](std::int64_t j) {
    const double y = YAtColumnLine(j);
    return rising ? y > bottom : y < top;
  };
  const std::int64_t n = columns_.count;
  const std::int64_t first = FirstTrue(0, n, run_guess_, before);
  const std::int64_t after = FirstTrue(first, n, first + run_width_, beyond);
  // Guesses where the next row down will start. After run 4 to 6, rising crossings continue from
  // 6, while falling ones continue at lower indices, from 4 - 3 = 1. The guess can drop below 0,
  // so FirstTrue has to accept that.
  run_guess_ = rising ? after - 1 : first - (after - first);
  run_width_ = after - first;
  return {first, after - 1};
}

void GridPatch::VisitRow(std::int64_t r) {
  // NaN fails every comparison, so a family that is not crossed adds no span here and no kept
  // crossing in EachCell.
  const double none = std::numeric_limits<double>::quiet_NaN();
  const Row row{r, RowBound(r), RowBound(r + 1), crosses_row_lines_ ? XAtRowLine(r) : none,
                crosses_row_lines_ ? XAtRowLine(r + 1) : none};
  const double lo = ColumnBound(0), hi = ColumnBound(columns_.count);
  // Cells that can keep a crossing: where the row lines are crossed, and beside the run of
  // column lines crossed within the row.
  std::array<Run, 3> spans{Run{0, -1}, Run{0, -1}, Run{0, -1}};
  std::size_t count = 0;
  if (row.x_top >= lo && row.x_top <= hi) {
    const std::int64_t i = ColumnAtRowLine(r, row.x_top);
    spans[count++] = {i, i};
  }
  if (row.x_bottom >= lo && row.x_bottom <= hi) {
    const std::int64_t i = ColumnAtRowLine(r + 1, row.x_bottom);
    // A bottom crossing exactly on a column bound belongs to the cell on its left: with bounds 10,
    // 20, 30, x = 20 is kept by the cell from 10 to 20. The top side needs no such widening, as it
    // keeps its left end.
    spans[count++] = {i - 1, i};
  }
  const Run lines = ColumnLinesInRow(row.top, row.bottom);
  if (!lines.Empty())
    spans[count++] = {lines.first - 1, lines.last};
  // Spans may overlap, start at -1 or end at columns_.count, so they have to be merged and clipped
  // before VisitCells sees them, or a cell would be visited twice or lie outside the patch.
  VisitRunsInOrder(spans, count, columns_.count - 1,
                   [&](std::int64_t first, std::int64_t last) { VisitCells(row, first, last); });
}

template <typename Emit>
void GridPatch::EachCell(const Row& row, std::int64_t first, std::int64_t last, Emit emit) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  double y_left = crosses_column_lines_ ? YAtColumnLine(first) : none;
  for (std::int64_t i = first; i <= last; ++i) {
    const double y_right = crosses_column_lines_ ? YAtColumnLine(i + 1) : none;
    const double left = ColumnBound(i), right = ColumnBound(i + 1);
    KeptCrossings kept;
    // Each side includes just one of its ends, going round the cell: top keeps the top left
    // corner, right the top right, bottom the bottom right and left the bottom left. A line
    // through a corner is thus kept once per cell, not twice. Changing one comparison means
    // changing its neighbour too.
    if (left <= row.x_top && row.x_top < right)
      kept.Add({row.x_top, row.top});
    if (left < row.x_bottom && row.x_bottom <= right)
      kept.Add({row.x_bottom, row.bottom});
    if (row.top < y_left && y_left <= row.bottom)
      kept.Add({left, y_left});
    if (row.top <= y_right && y_right < row.bottom)
      kept.Add({right, y_right});
    // Spans are only candidates, so cells that keep nothing are dropped here. Adding the bases
    // turns patch indices into the caller's numbering.
    if (kept.count > 0)
      emit(rows_.base + row.index, columns_.base + i, kept, chords_.Of(kept, on_overflow_));
    // This cell's right side is the next one's left, so the value is carried over, which relies on
    // i advancing by one.
    y_left = y_right;
  }
}

void GridPatch::VisitCells(const Row& row, std::int64_t first, std::int64_t last) {
  EachCell(row, first, last,
           [&](std::int64_t r, std::int64_t c, const KeptCrossings& kept, double chord) {
             visit_(MakeMetCell(r, c, kept, chord, ends_));
           });
}

}  // namespace pelimor::detail
