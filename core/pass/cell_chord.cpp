/*
 * Measures the path of an infinite line through one cell. CellCrossings meets the line with the
 * four edge lines and keeps the points that the acceptance intervals admit; ChordOf then turns the
 * number kept into a miss, a touch, a length or an overflow.
 */
#include "pass/cell_chord.h"

#include <cmath>
#include <utility>

#include "pass/chord_rules.h"

namespace pelimor {

Crossing EdgeCrossing(Point p1, Point p2, Point q1, Point q2) {
  using ld = long double;
  const ld ray_dx = ld{p1.x} - ld{p2.x};
  const ld ray_dy = ld{p1.y} - ld{p2.y};
  // Zero when the ray is parallel to the edge, when its two points coincide or when the edge has
  // no length; a horizontal edge from x = 0 to 2 gives 2 * ray_dy.
  const double den =
      static_cast<double>(ray_dx * (ld{q1.y} - ld{q2.y}) - ray_dy * (ld{q1.x} - ld{q2.x}));
  if (den == 0.0)
    return {false, 0.0, 0.0};

  if (q1.x == q2.x) {
    if (p1.x == p2.x)
      return {false, 0.0, 0.0};
    return {true, q1.x, detail::CrossingYAtX(p1, p2, q1.x)};
  }
  if (q1.y == q2.y) {
    if (p1.y == p2.y)
      return {false, 0.0, 0.0};
    return {true, detail::CrossingXAtHeight(p1, p2, q1.y), q1.y};
  }
  return {false, 0.0, 0.0};
}

double CellChord(Point p1, Point p2, double left, double top, double right, double bottom,
                 const ChordOverflow& on_overflow) {
  return detail::ChordOf(detail::CellCrossings(p1, p2, left, top, right, bottom), on_overflow);
}

namespace detail {

// In the cell from (0, 0) to (2, 2) the falling diagonal keeps (0, 0) on the top and (2, 2) on the
// bottom; left and right decline those corners, so two crossings remain and the chord is sqrt(8).
KeptCrossings CellCrossings(Point p1, Point p2, double left, double top, double right,
                            double bottom) {
  KeptCrossings kept;
  auto keep = [&](const Crossing& c, bool inside) {
    // A missing crossing carries zeros, which an interval may well accept, so the flag has to be
    // tested too.
    if (c.crosses && inside)
      kept.Add({c.x, c.y});
  };
  const Crossing top_edge = EdgeCrossing(p1, p2, {left, top}, {right, top});
  keep(top_edge, TopKeeps(top_edge.x, left, right));
  const Crossing bottom_edge = EdgeCrossing(p1, p2, {left, bottom}, {right, bottom});
  keep(bottom_edge, BottomKeeps(bottom_edge.x, left, right));
  const Crossing left_edge = EdgeCrossing(p1, p2, {left, top}, {left, bottom});
  keep(left_edge, LeftKeeps(left_edge.y, top, bottom));
  const Crossing right_edge = EdgeCrossing(p1, p2, {right, top}, {right, bottom});
  keep(right_edge, RightKeeps(right_edge.y, top, bottom));
  return kept;
}

double ChordOf(const KeptCrossings& kept, const ChordOverflow& on_overflow) {
  switch (kept.count) {
    case 0:
      return kChordMiss;
    case 1:
      return kChordTouch;
    case 2: {
      const auto [dx, dy] = Differences(kept);
      return Distance(dx, dy);
    }
    // Three or four crossings. The callback is tested first because calling an empty std::function
    // throws.
    default:
      if (on_overflow)
        on_overflow();
      return kChordOverflow;
  }
}

}  // namespace detail
}  // namespace pelimor
