#include "tracing/crossings.h"

#include <cassert>
#include <cmath>
#include <limits>

namespace pelimor::detail {
namespace {

using ld = long double;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Whether a line crosses the row lines and the column lines of cells of side L, by
// EdgeCrossing's denominators for a cell's edges and its parallel tests.
struct CrossedFamilies {
  bool rows = false;
  bool columns = false;
};
CrossedFamilies FamiliesCrossed(const Ray& line, std::int64_t block_length) {
  const ld ray_dx = ld{line.p1.x} - ld{line.p2.x};
  const ld ray_dy = ld{line.p1.y} - ld{line.p2.y};
  const ld side = static_cast<ld>(block_length);
  const double den_horizontal = static_cast<double>(ray_dx * 0.0L - ray_dy * -side);
  const double den_vertical = static_cast<double>(ray_dx * -side - ray_dy * 0.0L);
  return {den_horizontal != 0.0 && line.p1.y != line.p2.y,
          den_vertical != 0.0 && line.p1.x != line.p2.x};
}

// The lines k in [0, count] whose crossing value(k), monotone in k, lies within [lo, hi].
// The search starts at the line the straight line's own equation points to, so it mostly
// takes a probe or two; any start gives the same lines.
template <typename Value, typename Estimate>
Run LinesWithin(std::int64_t count, double lo, double hi, bool rising, Value value,
                Estimate estimate) {
  const auto guess = [&](double v) {
    const double k = estimate(v);
    return std::isfinite(k) ? static_cast<std::int64_t>(std::clamp(k, 0.0, double(count))) : 0;
  };
  if (rising) {
    const std::int64_t first =
        FirstTrue(0, count, guess(lo), [&](std::int64_t k) { return value(k) >= lo; });
    const std::int64_t after =
        FirstTrue(first, count, guess(hi) + 1, [&](std::int64_t k) { return value(k) > hi; });
    return {first, after - 1};
  }
  const std::int64_t first =
      FirstTrue(0, count, guess(hi), [&](std::int64_t k) { return value(k) <= hi; });
  const std::int64_t after =
      FirstTrue(first, count, guess(lo) + 1, [&](std::int64_t k) { return value(k) < lo; });
  return {first, after - 1};
}

}  // namespace

PatchLine::PatchLine(const Ray& line_, Point start_, Axis rows_, Axis columns_)
    : line(line_), start(start_), rows(rows_), columns(columns_) {
  if (rows.l <= 0 || rows.count < 1 || columns.count < 1)
    return;  // no cell has an inside
  assert(rows.l == columns.l);
  const double lo = std::min(rows.At(0), columns.At(0));
  const double hi = std::max(rows.At(rows.count), columns.At(columns.count));
  plain_differences = lo > 0 && hi < std::ldexp(lo, 10);
  const CrossedFamilies crossed = FamiliesCrossed(line, rows.l);
  crosses_row_lines = crossed.rows;
  crosses_column_lines = crossed.columns;
  std::int64_t first_row = rows.count, last_row = -1;
  Run around{columns.count, -1};
  if (crosses_row_lines)
    FindRowLines(first_row, last_row, around);
  if (crosses_column_lines)
    FindColumnLines(first_row, last_row, around);
  rows_to_visit = {std::max<std::int64_t>(first_row, 0), std::min(last_row, rows.count - 1)};
  columns_to_visit = {std::max<std::int64_t>(around.first, 0),
                      std::min(around.last, columns.count - 1)};
}

void PatchLine::FindRowLines(std::int64_t& first_row, std::int64_t& last_row, Run& around) {
  const Point p1 = line.p1, p2 = line.p2;
  const auto x = [&](std::int64_t k) { return XAtRowLine(k); };
  row_lines =
      LinesWithin(rows.count, columns.At(0), columns.At(columns.count), x(0) <= x(rows.count), x,
                  [&](double at) {
                    if (p1.x == p2.x)
                      return 0.0;
                    return rows.Estimate(p2.y + (at - p2.x) * ((p1.y - p2.y) / (p1.x - p2.x)));
                  });
  if (row_lines.Empty())
    return;
  first_row = row_lines.first - 1;
  last_row = row_lines.last;
  // The cells beside a row line's crossing.
  for (const std::int64_t k : {row_lines.first, row_lines.last}) {
    const std::int64_t i = columns.CellAround(x(k));
    around.first = std::min(around.first, i - 1);
    around.last = std::max(around.last, i);
  }
}

void PatchLine::FindColumnLines(std::int64_t& first_row, std::int64_t& last_row, Run& around) {
  const Point p1 = line.p1, p2 = line.p2;
  const auto y = [&](std::int64_t j) { return YAtColumnLine(j); };
  column_crossings_rise = y(0) <= y(columns.count);
  column_lines = LinesWithin(
      columns.count, rows.At(0), rows.At(rows.count), column_crossings_rise, y, [&](double at) {
        if (p1.y == p2.y)
          return 0.0;
        return columns.Estimate(p2.x + (at - p2.y) * ((p1.x - p2.x) / (p1.y - p2.y)));
      });
  if (column_lines.Empty())
    return;
  around.first = std::min(around.first, column_lines.first - 1);
  around.last = std::max(around.last, column_lines.last);
  // A crossing on a row line may be kept by the row above it.
  for (const std::int64_t j : {column_lines.first, column_lines.last}) {
    const std::int64_t r = rows.CellAround(y(j));
    first_row = std::min(first_row, r - 1);
    last_row = std::max(last_row, r + 1);
  }
}

BorrowedRoom::BorrowedRoom() {
  thread_local WalkRoom shared;
  room_ = shared.busy ? &own_ : &shared;
  room_->busy = true;
}

TabulatedCrossings::TabulatedCrossings(const PatchLine& line, WalkRoom& room)
    : line_(line),
      room_(room),
      first_row_line_(line.rows_to_visit.first),
      first_column_line_(line.columns_to_visit.first - 1) {
  assert(!line.Empty());
  FillColumnLines();
  y_ = room_.y.data();
  bound_ = room_.bound.data();
  FillRowLines();  // which reads the bounds
  x_ = room_.x.data();
  top_ = room_.top.data();
  under_ = room_.under.data();
}

void TabulatedCrossings::FillRowLines() {
  const Run rows = line_.rows_to_visit, columns = line_.columns_to_visit;
  const auto count = static_cast<std::size_t>(rows.last - rows.first + 2);
  room_.x.assign(count, kNaN);
  room_.top.assign(count, -1);
  room_.under.assign(count, -1);
  const std::int64_t first_line = std::max(rows.first, line_.row_lines.first);
  const std::int64_t last_line = std::min(rows.last + 1, line_.row_lines.last);
  for (std::int64_t k = first_line; k <= last_line; ++k)
    room_.x[RowSlot(k)] = line_.XAtRowLine(k);
  for (std::int64_t k = first_line; k <= last_line; ++k) {
    // The row lines crossed within the patch are crossed within these columns: their
    // cells' bounds are at hand.
    const double x = room_.x[RowSlot(k)];
    const std::int64_t i = CellAround(x, line_.columns.Estimate(x), columns.first, columns.last,
                                      [this](std::int64_t j) { return Bound(j); });
    room_.top[RowSlot(k)] = i;
    // A crossing on a column line is the bottom of the cell left of it.
    room_.under[RowSlot(k)] = i - std::int64_t{x == Bound(i)};
  }
}

void TabulatedCrossings::FillColumnLines() {
  const Run columns = line_.columns_to_visit, crossed = line_.column_lines;
  const std::int64_t base = columns.first - 1, end = columns.last + 2;
  const auto count = static_cast<std::size_t>(end - base + 1);
  room_.y.resize(count);
  room_.bound.resize(count);
  // Whole numbers below 2^53: the sums are exact, and cost less than conversions.
  double bound = line_.columns.At(base);
  for (std::int64_t j = base; j <= end; ++j) {
    room_.bound[ColumnSlot(j)] = bound;
    bound += static_cast<double>(line_.columns.l);
  }
  if (!line_.crosses_column_lines) {
    std::fill(room_.y.begin(), room_.y.end(), kNaN);
    return;
  }
  const bool rise = line_.column_crossings_rise;
  const std::int64_t first_crossed = std::clamp(crossed.first, base, end + 1);
  const std::int64_t after_crossed = std::clamp(crossed.last + 1, first_crossed, end + 1);
  for (std::int64_t j = base; j < first_crossed; ++j)
    room_.y[ColumnSlot(j)] = rise ? -kInfinity : kInfinity;
  for (std::int64_t j = first_crossed; j < after_crossed; ++j)
    room_.y[ColumnSlot(j)] = line_.YAtColumnLine(j);
  for (std::int64_t j = after_crossed; j <= end; ++j)
    room_.y[ColumnSlot(j)] = rise ? kInfinity : -kInfinity;
}

Run TabulatedCrossings::ColumnLinesIn(double top, double bottom) const {
  const Run crossed = line_.column_lines;
  if (crossed.Empty())
    return {0, -1};
  // The lines crossed within [top, bottom] lie within those crossed within the patch.
  const std::int64_t lo = crossed.first, hi = crossed.last;
  if (line_.column_crossings_rise) {
    const std::int64_t first = FirstTrue(lo, hi, lo, [&](std::int64_t j) { return Y(j) >= top; });
    const std::int64_t after =
        FirstTrue(first, hi, first, [&](std::int64_t j) { return Y(j) > bottom; });
    return {first, after - 1};
  }
  const std::int64_t first = FirstTrue(lo, hi, lo, [&](std::int64_t j) { return Y(j) <= bottom; });
  const std::int64_t after =
      FirstTrue(first, hi, first, [&](std::int64_t j) { return Y(j) < top; });
  return {first, after - 1};
}

Run LazyCrossings::ColumnLinesIn(double top, double bottom) {
  if (!line_.crosses_column_lines)
    return {0, -1};
  const bool rising = line_.column_crossings_rise;
  const auto before = [&](std::int64_t j) {
    const double y = Y(j);
    return rising ? y >= top : y <= bottom;
  };
  const auto beyond = [&](std::int64_t j) {
    const double y = Y(j);
    return rising ? y > bottom : y < top;
  };
  // The next row's run starts where this one ends, and is about as wide.
  const std::int64_t n = line_.columns.count;
  const std::int64_t first = FirstTrue(0, n, run_guess_, before);
  const std::int64_t after = FirstTrue(first, n, first + run_width_, beyond);
  run_guess_ = rising ? after - 1 : first - (after - first);
  run_width_ = after - first;
  return {first, after - 1};
}

}  // namespace pelimor::detail
