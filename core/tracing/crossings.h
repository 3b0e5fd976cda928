// Where a line crosses the grid lines of a patch of cells whose bounds are exact, and the two
// sources of those crossings that the row walk reads.
//
// The line through P1 and P2 crosses the row line y = Y and the column line x = X at
//   x(Y) = (P1.x - P2.x) (Y - P2.y) / (P1.y - P2.y) + P2.x
//   y(X) = (P1.y - P2.y) (X - P2.x) / (P1.x - P2.x) + P2.y
// each formed in extended precision in this order (difference, product, quotient, then P2's
// coordinate) and rounded to double once, as CellChord forms them: a crossing has the same
// bits whichever of the two cells beside its line asks, so it is found once for both. Every
// rounded step is monotone in Y (X), so along the lines k = 0 ... n at origin + k L the
// crossings are monotone in k, and the lines crossed within any span form one run, found by a
// search. A cell keeps the crossings its half-open edges accept (chord_rules.h); of exactly
// two kept, a and b, the chord is
//   dx = double(b.x - a.x), dy = double(b.y - a.y)       differences in extended precision
//   chord = double(sqrt(double(dx dx + dy dy)))          squares, sum and root likewise
// one kept crossing is a touch, none a miss, three or four an overflow.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <limits>
#include <vector>

#include "pass/chord_rules.h"
#include "tracing/tracing.h"

namespace pelimor::detail {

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

// One axis of a patch: lines at origin + k L for k in [0, count], cells 0 ... count - 1,
// which are cells base ... base + count - 1 of the grid.
struct Axis {
  Axis(std::int64_t origin_, std::int64_t l_, std::int64_t count_, std::int64_t base_)
      : origin(origin_),
        l(l_),
        count(count_),
        base(base_),
        inverse_l(l_ > 0 ? 1.0 / static_cast<double>(l_) : 0.0) {}

  double At(std::int64_t k) const { return static_cast<double>(origin + k * l); }
  bool Spans(double v) const { return v >= At(0) && v <= At(count); }
  double Estimate(double v) const { return (v - static_cast<double>(origin)) * inverse_l; }
  // The i in [0, count) with At(i) <= v < At(i + 1), or count - 1 for v = At(count); for v
  // within the span.
  std::int64_t CellAround(double v) const {
    assert(Spans(v));
    return detail::CellAround(v, Estimate(v), 0, count - 1,
                              [this](std::int64_t k) { return At(k); });
  }

  std::int64_t origin;
  std::int64_t l;
  std::int64_t count;
  std::int64_t base;
  double inverse_l;  // only an estimate's factor: CellAround corrects it
};

// A line over a patch: the grid lines it crosses within the patch and the rows and columns
// that may hold a met cell; a row outside those holds none.
struct PatchLine {
  PatchLine(const Ray& line, Point start, Axis rows, Axis columns);

  double XAtRowLine(std::int64_t k) const {
    return CrossingXAtHeight(line.p1, line.p2, static_cast<long double>(rows.At(k)));
  }
  double YAtColumnLine(std::int64_t j) const {
    return CrossingYAtX(line.p1, line.p2, static_cast<long double>(columns.At(j)));
  }
  bool Empty() const { return rows_to_visit.Empty() || columns_to_visit.Empty(); }

  Ray line;     // finite, through the crossings
  Point start;  // the ray's own p1, which orders a cell's crossings
  Axis rows;
  Axis columns;
  bool crosses_row_lines = false;
  bool crosses_column_lines = false;
  bool column_crossings_rise = false;  // also when they are constant
  Run row_lines{0, -1};                // crossed within the patch
  Run column_lines{0, -1};
  Run rows_to_visit{0, -1};
  Run columns_to_visit{0, -1};
  // Whether every kept coordinate, lying within the patch, is positive and within a factor
  // 2^10 of every other: true for every layout whose bounds do not wrap.
  bool plain_differences = false;

 private:
  void FindRowLines(std::int64_t& first_row, std::int64_t& last_row, Run& columns);
  void FindColumnLines(std::int64_t& first_row, std::int64_t& last_row, Run& columns);
};

// Room for one walk's tables, kept from walk to walk on a thread: most rays meet few cells,
// and allocating for each would cost as much as walking.
struct WalkRoom {
  std::vector<double> x;            // row lines' crossings
  std::vector<std::int64_t> top;    // the cell keeping a row line's crossing as its top
  std::vector<std::int64_t> under;  // ... as its bottom; -1 for none
  std::vector<double> y;            // column lines' crossings
  std::vector<double> bound;        // column lines' places
  bool busy = false;
};

// The thread's room, or a room of its own for a walk begun from within another's sink.
class BorrowedRoom {
 public:
  BorrowedRoom();
  ~BorrowedRoom() { room_->busy = false; }
  BorrowedRoom(const BorrowedRoom&) = delete;
  BorrowedRoom& operator=(const BorrowedRoom&) = delete;
  WalkRoom& operator*() const { return *room_; }

 private:
  WalkRoom own_;
  WalkRoom* room_;
};

// The crossing sources. Each gives, for the rows to visit and the columns around them:
//   X(k)          row line k's crossing, NaN when none is crossed (or, tabulated, for one
//                 crossed beyond the patch)
//   Y(j)          column line j's crossing, for j in [0, count]: beyond the patch a value no
//                 cell's test accepts (tabulated: the infinity on its side), NaN for every
//                 line when none is crossed
//   Bound(j)      column line j's place
//   TopCell(k)    the cell keeping row line k's crossing as its top, -1 for none
//   UnderCell(k)  ... as its bottom
//   ColumnLinesIn(top, bottom)  the column lines crossed within [top, bottom]: one run

// Every crossing the walk can ask for, found first, each family in a loop of its own:
// extended arithmetic runs at its best alone.
class TabulatedCrossings {
 public:
  TabulatedCrossings(const PatchLine& line, WalkRoom& room);

  const PatchLine& Line() const { return line_; }
  double X(std::int64_t k) const { return x_[RowSlot(k)]; }
  double Y(std::int64_t j) const { return y_[ColumnSlot(j)]; }
  // A load costs less than a conversion.
  double Bound(std::int64_t j) const { return bound_[ColumnSlot(j)]; }
  std::int64_t TopCell(std::int64_t k) const { return top_[RowSlot(k)]; }
  std::int64_t UnderCell(std::int64_t k) const { return under_[RowSlot(k)]; }
  Run ColumnLinesIn(double top, double bottom) const;

 private:
  std::size_t RowSlot(std::int64_t k) const {
    assert(k >= line_.rows_to_visit.first && k <= line_.rows_to_visit.last + 1);
    return static_cast<std::size_t>(k - first_row_line_);
  }
  std::size_t ColumnSlot(std::int64_t j) const {
    assert(j >= line_.columns_to_visit.first - 1 && j <= line_.columns_to_visit.last + 2);
    return static_cast<std::size_t>(j - first_column_line_);
  }
  void FillRowLines();
  void FillColumnLines();

  const PatchLine& line_;
  WalkRoom& room_;
  // The tables' places and first lines, held here: the walk reads them for every cell.
  std::int64_t first_row_line_;
  std::int64_t first_column_line_;
  const double* x_ = nullptr;
  const std::int64_t* top_ = nullptr;
  const std::int64_t* under_ = nullptr;
  const double* y_ = nullptr;
  const double* bound_ = nullptr;
};

// A few recently found crossings of one family of grid lines, by line index.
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

// Each crossing found as the walk reaches it, for lines too long to tabulate; consecutive
// rows share a row line, and a row's cells its column lines.
class LazyCrossings {
 public:
  explicit LazyCrossings(const PatchLine& line) : line_(line) {}

  const PatchLine& Line() const { return line_; }
  double X(std::int64_t k) {
    if (!line_.crosses_row_lines)
      return std::numeric_limits<double>::quiet_NaN();
    return x_.At(k, [this](std::int64_t at) { return line_.XAtRowLine(at); });
  }
  double Y(std::int64_t j) {
    if (!line_.crosses_column_lines)
      return std::numeric_limits<double>::quiet_NaN();
    return y_.At(j, [this](std::int64_t at) { return line_.YAtColumnLine(at); });
  }
  double Bound(std::int64_t j) const { return line_.columns.At(j); }
  std::int64_t TopCell(std::int64_t k) { return Crossed(k) ? CellAtRowLine(k) : -1; }
  std::int64_t UnderCell(std::int64_t k) {
    if (!Crossed(k))
      return -1;
    // A crossing on a column line is the bottom of the cell left of it.
    const std::int64_t i = CellAtRowLine(k);
    return i - std::int64_t{X(k) == Bound(i)};
  }
  Run ColumnLinesIn(double top, double bottom);

 private:
  bool Crossed(std::int64_t k) const {
    return k >= line_.row_lines.first && k <= line_.row_lines.last;
  }
  std::int64_t CellAtRowLine(std::int64_t k) {
    if (k != indexed_line_) {
      indexed_line_ = k;
      indexed_column_ = line_.columns.CellAround(X(k));
    }
    return indexed_column_;
  }

  PatchLine line_;
  LineCache x_;
  LineCache y_;
  std::int64_t indexed_line_ = -1;
  std::int64_t indexed_column_ = 0;
  std::int64_t run_guess_ = 0;
  std::int64_t run_width_ = 1;
};

}  // namespace pelimor::detail
