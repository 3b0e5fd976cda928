// The half-open walk itself, for the callers that consume its cells as they come (the plain
// interface half_open_trace.h, and the beams' walk half_open_terms.h for the rays it does not
// merge). It hands its cells to a sink as tracing/sinks.h describes.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>

#include "pass/chord_rules.h"
#include "pass/projection.h"
#include "tracing/sinks.h"
#include "tracing/tracing.h"

namespace pelimor::half_open {

using ld = long double;

// The grid's lines: x or y = origin + i L for i in [0, N], all exact doubles.
// The crossings of one line, by the pass's formulas (chord_rules.h) with the line's differences
// formed once: the same operations in the same order, so the same bits.
struct LineCrossings {
  explicit LineCrossings(Point p1, Point p2)
      : dx(ld{p1.x} - ld{p2.x}), dy(ld{p1.y} - ld{p2.y}), x2(p2.x), y2(p2.y) {}
  double XAtHeight(long double y) const { return static_cast<double>(dx * (y - y2) / dy + x2); }
  double YAtX(long double x) const { return static_cast<double>(dy * (x - x2) / dx + y2); }
  ld dx, dy, x2, y2;
};

struct GridLines {
  double origin;
  double side;
  std::int32_t count;
  double perSide = 1 / side;  // only estimates a cell, which the comparisons then settle
  double Line(std::int32_t i) const { return origin + double(i) * side; }
  double Far() const { return Line(count); }

  // The cell [Line(i), Line(i + 1)) holding v, or -1 when none does.
  std::int32_t CellOf(double v) const {
    if (!(v >= origin) || !(v < Far()))
      return -1;
    // Truncation is the floor here (the quotient is not negative) and, unlike an extended
    // floor, cheap; the quotient may round across a line, which the comparisons settle.
    auto i = static_cast<std::int32_t>(std::min((v - origin) * perSide, double(count - 1)));
    while (i > 0 && v < Line(i))
      --i;
    while (i + 1 < count && v >= Line(i + 1))
      ++i;
    return i;
  }
  // The last cell whose left line lies below v (origin < v <= Far()).
  std::int32_t LastCellBelow(double v) const {
    auto i = static_cast<std::int32_t>(std::min((v - origin) * perSide, double(count - 1)));
    while (i > 0 && Line(i) >= v)
      --i;
    while (i + 1 < count && Line(i + 1) < v)
      ++i;
    return i;
  }
};

// The chord of two crossings. Neighbouring cells of a line mostly have the same differences
// of their crossings, so the last two chords are kept: equal differences give the same bits.
class Chords {
 public:
  double Of(Point a, Point b) {
    const double dx = static_cast<double>(ld{b.x} - ld{a.x});
    const double dy = static_cast<double>(ld{b.y} - ld{a.y});
    // Compared as bits, one at a time: a vector compare of the two would load them back
    // together from the two stores that rounded them, which stalls.
    const auto x_bits = std::bit_cast<std::uint64_t>(dx);
    const auto y_bits = std::bit_cast<std::uint64_t>(dy);
    for (const Slot& slot : slots_) {
      if (slot.dx == x_bits && slot.dy == y_bits)
        return slot.chord;
    }
    Slot& slot = slots_[next_];
    next_ ^= 1;
    slot = {x_bits, y_bits, detail::Distance(dx, dy)};
    return slot.chord;
  }

 private:
  // An empty slot holds the bits of a NaN, which no difference has.
  struct Slot {
    std::uint64_t dx = ~std::uint64_t{0}, dy = ~std::uint64_t{0};
    double chord = 0;
  };
  Slot slots_[2];
  unsigned next_ = 0;
};

// One met cell handed to the sink: a and b in grid order (left first, or top first), put in the
// ray's order only when the sink asks for its ends.
template <typename Sink>
[[gnu::always_inline]] inline void Hand(Sink& sink, std::int32_t r, std::int32_t i, bool forwards,
                                        Point a, Point b, double chord) {
  if constexpr (Sink::kNeedsEnds)
    sink.Take(r, i, forwards ? a : b, forwards ? b : a, chord);
  else
    sink.Take(r, i, chord);
}

// The cells of a line along a row (horizontal) or a column (vertical): the half-open row or
// column that holds it, every cell of it, each a side long.
template <typename Sink>
void WalkAlongRow(const GridLines& lines, Point p1, Point p2, std::int32_t first_row,
                  std::int32_t end_row, Sink& sink) {
  const std::int32_t r = lines.CellOf(p1.y);
  if (r < first_row || r >= end_row)
    return;
  const bool rightwards = p2.x > p1.x;
  const double chord = detail::Distance(lines.side, 0);
  for (std::int32_t i = 0; i < lines.count; ++i) {
    const Point left{lines.Line(i), p1.y}, right{lines.Line(i + 1), p1.y};
    Hand(sink, r, i, rightwards, left, right, chord);
  }
}

template <typename Sink>
void WalkAlongColumn(const GridLines& lines, Point p1, Point p2, std::int32_t first_row,
                     std::int32_t end_row, Sink& sink) {
  const std::int32_t i = lines.CellOf(p1.x);
  if (i < 0)
    return;
  const bool downwards = p2.y > p1.y;
  const double chord = detail::Distance(0, lines.side);
  for (std::int32_t r = std::max(first_row, 0); r < std::min(end_row, lines.count); ++r) {
    const Point top{p1.x, lines.Line(r)}, bottom{p1.x, lines.Line(r + 1)};
    Hand(sink, r, i, downwards, top, bottom, chord);
  }
}

// The cells of row r that hold the part of the line between its crossings `from` and `to`
// (from.x < to.x) with the row's lines; within the row, cell i holds the part with
// Line(i) <= x <= Line(i + 1). Each end of a cell's part is a crossing with a row line or
// with a column line, formed as the pass forms it.
// Inlined: as a call, once a row, it costs the walk several per cent.
template <typename Sink>
[[gnu::always_inline]] inline void WalkRowPart(const GridLines& lines, const LineCrossings& line,
                                               bool rightwards, std::int32_t r, Point from,
                                               Point to, Chords& chords, Sink& sink) {
  const std::int32_t first = from.x < lines.origin ? 0 : lines.CellOf(from.x);
  const std::int32_t last = lines.LastCellBelow(std::min(to.x, lines.Far()));
  // A cell's right crossing is the next one's left: each column line is met once.
  Point left_end{NAN, NAN};
  for (std::int32_t i = first; i <= last; ++i) {
    const double left = lines.Line(i), right = lines.Line(i + 1);
    if (!(std::max(from.x, left) < std::min(to.x, right)))
      continue;
    const Point a = from.x >= left       ? from
                    : left_end.x == left ? left_end
                                         : Point{left, line.YAtX(left)};
    const Point b = to.x <= right ? to : Point{right, line.YAtX(right)};
    left_end = b;
    const double chord = chords.Of(a, b);
    if (chord > 0)  // a sliver whose square underflows is no chord
      Hand(sink, r, i, rightwards, a, b, chord);
  }
}

// Hands each met cell to the sink in visiting order, in the rows [first_row, end_row) of the
// grid; each chord is found as its cell is handed on, whatever the sink's kChordsFirst.
// Inlined: a sink's type is shared between files, so the compiler would otherwise keep one
// copy of the walk for it and reach the sink's state through memory.
template <typename Sink>
[[gnu::always_inline]] inline void Walk(std::int32_t block_length, std::int32_t cell_count,
                                        const Ray& ray, Sink& sink, std::int32_t first_row = 0,
                                        std::int32_t end_row = INT32_MAX) {
  if (block_length < 1 || cell_count < 1)
    return;
  assert(std::int64_t{block_length} * cell_count < (std::int64_t{1} << 30));
  const Point p1 = ray.p1, p2 = ray.p2;
  if (!std::isfinite(p1.x) || !std::isfinite(p1.y) || !std::isfinite(p2.x) || !std::isfinite(p2.y))
    return;
  const SceneLayout layout = LayoutScene(block_length, cell_count);
  const GridLines lines{double(layout.gridOrigin), double(block_length), cell_count};
  if (p1.y == p2.y && p1.x == p2.x)
    return;
  if (p1.y == p2.y)
    return WalkAlongRow(lines, p1, p2, first_row, end_row, sink);
  if (p1.x == p2.x)
    return WalkAlongColumn(lines, p1, p2, first_row, end_row, sink);

  // Row r holds the part of the line between its crossings with the lines y = Line(r) and
  // y = Line(r + 1).
  const bool rightwards = p2.x > p1.x;
  Chords chords;
  const std::int32_t rows_from = std::max(first_row, 0);
  const std::int32_t rows_to = std::min(end_row, cell_count);
  const LineCrossings line(p1, p2);
  Point upper{line.XAtHeight(lines.Line(rows_from)), lines.Line(rows_from)};
  for (std::int32_t r = rows_from; r < rows_to; ++r) {
    const Point lower{line.XAtHeight(lines.Line(r + 1)), lines.Line(r + 1)};
    const Point from = upper.x <= lower.x ? upper : lower;
    const Point to = upper.x <= lower.x ? lower : upper;
    if (from.x == to.x) {
      // A line so steep that its crossings a row apart round to one x runs down the cell
      // that holds that x, as a vertical line would; it does not miss the row.
      // The rounded crossings may sit on a column line the line runs just beside: its x at
      // the row's middle, in extended precision, says which side.
      const ld middle = (ld{lines.Line(r)} + ld{lines.Line(r + 1)}) / 2;
      const ld x = line.dx * (middle - line.y2) / line.dy + line.x2;
      std::int32_t i = lines.CellOf(from.x);
      if (i < 0 && x >= lines.origin && x < lines.Far())
        i = from.x < lines.origin ? 0 : lines.count - 1;
      if (i >= 0 && x < lines.Line(i))
        i = i > 0 ? i - 1 : -1;
      else if (i >= 0 && x >= lines.Line(i + 1))
        i = i + 1 < lines.count ? i + 1 : -1;
      if (i >= 0)
        Hand(sink, r, i, p2.y > p1.y, upper, lower, chords.Of(upper, lower));
      upper = lower;
      continue;
    }
    upper = lower;
    if (!(to.x > lines.origin) || !(from.x < lines.Far()) || !(from.x < to.x))
      continue;
    WalkRowPart(lines, line, rightwards, r, from, to, chords, sink);
  }
}

}  // namespace pelimor::half_open
