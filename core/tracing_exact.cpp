// Cells of grids whose bounds are exact: every row boundary is one horizontal grid line and
// every column boundary one vertical grid line, shared by the cells on either side. The
// crossing with each line is computed once, by the same formula CellChord uses, and each
// cell's kept crossings follow from comparing those few values with its bounds.
//
// Along a line the crossings are monotone in the line's index (each rounded step of the
// formula is), so the vertical lines crossed within a row form one run, found from the
// previous row's by a short search.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "tracing_detail.h"

namespace pelimor::detail {
namespace {

using ld = long double;

struct Run {
  std::int64_t first;
  std::int64_t last;  // inclusive; empty when last < first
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

// Crossings of one family of grid lines, by line index, with a few recent ones kept: the
// two cells sharing a line, and the search for a row's run, ask for the same lines.
class Crossings {
 public:
  using Formula = double (*)(Point, Point, long double);
  Crossings(const Ray& ray, Formula formula, std::int64_t origin, std::int64_t step)
      : ray_(ray), formula_(formula), origin_(origin), step_(step) {
    tags_.fill(-1);
  }

  double At(std::int64_t k) {
    const std::size_t slot = static_cast<std::size_t>(k) % kSlots;
    if (tags_[slot] != k) {
      tags_[slot] = k;
      values_[slot] = formula_(ray_.p1, ray_.p2, static_cast<ld>(origin_ + k * step_));
    }
    return values_[slot];
  }

 private:
  static constexpr std::size_t kSlots = 8;
  Ray ray_;
  Formula formula_;
  std::int64_t origin_;
  std::int64_t step_;
  std::array<std::int64_t, kSlots> tags_{};
  std::array<double, kSlots> values_{};
};

class ExactTracer {
 public:
  ExactTracer(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
              const TracedLine& traced, const ChordOverflow& on_overflow,
              const MetCellVisitor& visit)
      : l_(block_length),
        n_(cell_count),
        o_(origin),
        ends_(traced.ends),
        on_overflow_(on_overflow),
        visit_(visit),
        x_at_row_line_(traced.line, CrossingXAtHeight, origin, block_length),
        y_at_column_line_(traced.line, CrossingYAtX, origin, block_length) {
    const Ray& ray = traced.line;
    const ld ray_dx = ld{ray.p1.x} - ld{ray.p2.x};
    const ld ray_dy = ld{ray.p1.y} - ld{ray.p2.y};
    const ld side = l_;
    // EdgeCrossing's denominators for the edges of a cell of side L, and its parallel tests.
    const double den_horizontal = static_cast<double>(ray_dx * 0.0L - ray_dy * -side);
    const double den_vertical = static_cast<double>(ray_dx * -side - ray_dy * 0.0L);
    crosses_row_lines_ = den_horizontal != 0.0 && ray.p1.y != ray.p2.y;
    crosses_column_lines_ = den_vertical != 0.0 && ray.p1.x != ray.p2.x;
  }

  void Trace() {
    // A cell with L <= 0 keeps nothing: its intervals are empty, or every edge a point.
    if (l_ <= 0)
      return;
    // Whether the crossings grow with the line index (also when they are constant).
    row_crossings_rise_ = crosses_row_lines_ && XAtRowLine(0) <= XAtRowLine(n_);
    column_crossings_rise_ = crosses_column_lines_ && YAtColumnLine(0) <= YAtColumnLine(n_);
    const Run rows = RowsToVisit();
    for (std::int64_t r = rows.first; r <= rows.last; ++r)
      VisitRow(r);
  }

 private:
  double Bound(std::int64_t k) const { return static_cast<double>(o_ + k * l_); }
  double XAtRowLine(std::int64_t k) { return x_at_row_line_.At(k); }
  double YAtColumnLine(std::int64_t j) { return y_at_column_line_.At(j); }

  // The lines k in [0, N] whose crossing value(k), monotone in k, lies in [lo, hi].
  template <typename Value>
  Run LinesWithin(double lo, double hi, bool rising, Value value) {
    if (rising) {
      const std::int64_t first =
          FirstTrue(0, n_, 0, [&](std::int64_t k) { return value(k) >= lo; });
      const std::int64_t after =
          FirstTrue(0, n_, n_, [&](std::int64_t k) { return value(k) > hi; });
      return {first, after - 1};
    }
    const std::int64_t first = FirstTrue(0, n_, 0, [&](std::int64_t k) { return value(k) <= hi; });
    const std::int64_t after = FirstTrue(0, n_, n_, [&](std::int64_t k) { return value(k) < lo; });
    return {first, after - 1};
  }

  // The i in [0, N) with Bound(i) <= v < Bound(i + 1), or N - 1 for v = Bound(N).
  std::int64_t IndexAround(double v) const {
    const double estimate = std::floor((v - static_cast<double>(o_)) / static_cast<double>(l_));
    std::int64_t i =
        static_cast<std::int64_t>(std::clamp(estimate, 0.0, static_cast<double>(n_ - 1)));
    while (i > 0 && v < Bound(i))
      --i;
    while (i < n_ - 1 && v >= Bound(i + 1))
      ++i;
    return i;
  }

  // Rows that may keep a crossing: those at both sides of a row line crossed within the
  // grid's width, and those around where column lines are crossed within its height.
  Run RowsToVisit() {
    std::int64_t first = n_, last = -1;
    const double lo = Bound(0), hi = Bound(n_);
    if (crosses_row_lines_) {
      const Run k =
          LinesWithin(lo, hi, row_crossings_rise_, [&](std::int64_t i) { return XAtRowLine(i); });
      if (!k.Empty()) {
        first = std::min(first, k.first - 1);
        last = std::max(last, k.last);
      }
    }
    if (crosses_column_lines_) {
      const Run j = LinesWithin(lo, hi, column_crossings_rise_,
                                [&](std::int64_t i) { return YAtColumnLine(i); });
      if (!j.Empty()) {
        for (const double y : {YAtColumnLine(j.first), YAtColumnLine(j.last)}) {
          const std::int64_t r = IndexAround(y);
          first = std::min(first, r - 1);
          last = std::max(last, r + 1);
        }
      }
    }
    return {std::max<std::int64_t>(first, 0), std::min(last, n_ - 1)};
  }

  // The column lines whose crossing lies within [top, bottom] of row r: one run.
  Run ColumnLinesInRow(double top, double bottom) {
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
    const std::int64_t first = FirstTrue(0, n_, run_guess_, before);
    const std::int64_t after = FirstTrue(first, n_, first + run_width_, beyond);
    run_guess_ = rising ? after - 1 : first - (after - first);
    run_width_ = after - first;
    return {first, after - 1};
  }

  // A row's bounds and the crossings of its two row lines (NaN when there are none).
  struct Row {
    std::int64_t index;
    double top;
    double bottom;
    double x_top;
    double x_bottom;
  };

  void VisitRow(std::int64_t r) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    const Row row{r, Bound(r), Bound(r + 1), crosses_row_lines_ ? XAtRowLine(r) : none,
                  crosses_row_lines_ ? XAtRowLine(r + 1) : none};
    // Cells that can keep a crossing: where the row lines are crossed, and beside the run of
    // column lines crossed within the row.
    std::array<Run, 3> spans{Run{0, -1}, Run{0, -1}, Run{0, -1}};
    std::size_t count = 0;
    if (row.x_top >= Bound(0) && row.x_top <= Bound(n_)) {
      const std::int64_t i = IndexAround(row.x_top);
      spans[count++] = {i, i};
    }
    if (row.x_bottom >= Bound(0) && row.x_bottom <= Bound(n_)) {
      const std::int64_t i = IndexAround(row.x_bottom);
      spans[count++] = {i - 1, i};
    }
    const Run lines = ColumnLinesInRow(row.top, row.bottom);
    if (!lines.Empty())
      spans[count++] = {lines.first - 1, lines.last};
    // In column order, each cell once.
    for (std::size_t a = 1; a < count; ++a) {
      for (std::size_t b = a; b > 0 && spans[b].first < spans[b - 1].first; --b)
        std::swap(spans[b], spans[b - 1]);
    }
    std::int64_t next = 0;  // columns before it were visited
    for (std::size_t k = 0; k < count; ++k) {
      const std::int64_t first = std::max(spans[k].first, next);
      const std::int64_t last = std::min(spans[k].last, n_ - 1);
      if (first <= last)
        VisitCells(row, first, last);
      next = std::max(next, spans[k].last + 1);
    }
  }

  // Cells first ... last of a row; each column line's crossing serves the cells on both sides.
  void VisitCells(const Row& row, std::int64_t first, std::int64_t last) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    double y_left = crosses_column_lines_ ? YAtColumnLine(first) : none;
    for (std::int64_t i = first; i <= last; ++i) {
      const double y_right = crosses_column_lines_ ? YAtColumnLine(i + 1) : none;
      const double left = Bound(i), right = Bound(i + 1);
      KeptCrossings kept;
      if (left <= row.x_top && row.x_top < right)
        kept.Add({row.x_top, row.top});
      if (left < row.x_bottom && row.x_bottom <= right)
        kept.Add({row.x_bottom, row.bottom});
      if (row.top < y_left && y_left <= row.bottom)
        kept.Add({left, y_left});
      if (row.top <= y_right && y_right < row.bottom)
        kept.Add({right, y_right});
      if (kept.count > 0)
        visit_(MakeMetCell(row.index, i, kept, chords_.Of(kept, on_overflow_), ends_));
      y_left = y_right;
    }
  }

  std::int64_t l_;
  std::int64_t n_;
  std::int64_t o_;
  Ray ends_;
  const ChordOverflow& on_overflow_;
  const MetCellVisitor& visit_;
  Crossings x_at_row_line_;
  Crossings y_at_column_line_;
  ChordMemo chords_;
  bool crosses_row_lines_ = false;
  bool crosses_column_lines_ = false;
  bool row_crossings_rise_ = false;
  bool column_crossings_rise_ = false;
  std::int64_t run_guess_ = 0;
  std::int64_t run_width_ = 1;
};

}  // namespace

void TraceExactGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                    const TracedLine& ray, const ChordOverflow& on_overflow,
                    const MetCellVisitor& visit) {
  ExactTracer(block_length, cell_count, origin, ray, on_overflow, visit).Trace();
}

}  // namespace pelimor::detail
