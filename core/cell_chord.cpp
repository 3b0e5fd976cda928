/*
 * Measures how much of the infinite line through two points lies in an axis-parallel cell.
 * CellChord intersects the line with the four edges through EdgeCrossing, keeps the crossings that
 * lie on the cell, and turns their number into a length or a marker value.
 */
#include "cell_chord.h"

#include <array>
#include <cmath>

namespace pelimor {

// Treats the edge as an infinite line too; the caller checks its ends. Slanted edges report no
// crossing.
Crossing EdgeCrossing(Point p1, Point p2, Point q1, Point q2) {
  using ld = long double;
  const ld ray_dx = ld{p1.x} - ld{p2.x};
  const ld ray_dy = ld{p1.y} - ld{p2.y};
  // Zero when the lines are parallel or two points coincide.
  const double den =
      static_cast<double>(ray_dx * (ld{q1.y} - ld{q2.y}) - ray_dy * (ld{q1.x} - ld{q2.x}));
  if (den == 0.0)
    return {false, 0.0, 0.0};

  // Difference, product, quotient, then P2's coordinate: in this order crossings through
  // the integral grid corners come out exact.
  if (q1.x == q2.x) {
    if (p1.x == p2.x)
      return {false, 0.0, 0.0};
    // For (0,0), (4,2) and the edge x = 2: -2 * (2 - 4) / -4 + 2 = 1.
    const double y = static_cast<double>(ray_dy * (ld{q1.x} - ld{p2.x}) / ray_dx + ld{p2.y});
    return {true, q1.x, y};
  }
  if (q1.y == q2.y) {
    if (p1.y == p2.y)
      return {false, 0.0, 0.0};
    const double x = static_cast<double>(ray_dx * (ld{q1.y} - ld{p2.y}) / ray_dy + ld{p2.x});
    return {true, x, q1.y};
  }
  return {false, 0.0, 0.0};
}

// Needs left < right and top < bottom, or the intervals below are empty.
double CellChord(Point p1, Point p2, double left, double top, double right, double bottom,
                 const ChordOverflow& on_overflow) {
  std::array<Point, 4> kept{};
  int count = 0;
  // Tests crosses first, as a missing crossing carries coordinates of 0.
  auto keep = [&](const Crossing& c, bool inside) {
    if (c.crosses && inside)
      kept[count++] = {c.x, c.y};
  };

  // Half-open intervals give each corner to exactly one edge.
  const Crossing top_edge = EdgeCrossing(p1, p2, {left, top}, {right, top});
  keep(top_edge, left <= top_edge.x && top_edge.x < right);
  const Crossing bottom_edge = EdgeCrossing(p1, p2, {left, bottom}, {right, bottom});
  keep(bottom_edge, left < bottom_edge.x && bottom_edge.x <= right);
  const Crossing left_edge = EdgeCrossing(p1, p2, {left, top}, {left, bottom});
  keep(left_edge, top < left_edge.y && left_edge.y <= bottom);
  const Crossing right_edge = EdgeCrossing(p1, p2, {right, top}, {right, bottom});
  keep(right_edge, top <= right_edge.y && right_edge.y < bottom);

  // A diagonal through two corners keeps 2 points; a line along an edge keeps 1, a touch.
  switch (count) {
    case 0:
      return kChordMiss;
    case 1:
      return kChordTouch;
    case 2: {
      using ld = long double;
      const double dx = static_cast<double>(ld{kept[1].x} - ld{kept[0].x});
      const double dy = static_cast<double>(ld{kept[1].y} - ld{kept[0].y});
      const double squares = static_cast<double>(ld{dx} * ld{dx} + ld{dy} * ld{dy});
      return static_cast<double>(std::sqrt(ld{squares}));
    }
    default:
      if (on_overflow)
        on_overflow();
      return kChordOverflow;
  }
}

}  // namespace pelimor
