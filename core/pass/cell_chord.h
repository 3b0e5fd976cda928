// The length of a straight line's path through one axis-aligned cell.
#pragma once

#include <functional>

namespace pelimor {

struct Point {
  double x;
  double y;
};

struct Crossing {
  bool crosses;
  double x;
  double y;
};

// Where the infinite line P1P2 meets the infinite line through the edge Q1Q2, which is
// vertical (q1.x == q2.x) or horizontal (q1.y == q2.y). Whether the point lies on the
// edge itself is the caller's test.
Crossing EdgeCrossing(Point p1, Point p2, Point q1, Point q2);

// Called, with no data, when a cell keeps three or more crossings. May be empty.
using ChordOverflow = std::function<void()>;

inline constexpr double kChordMiss = -1.0;  // the line misses the cell
inline constexpr double kChordTouch = 0.0;  // one corner, or along an edge
inline constexpr double kChordOverflow = 666.0;

// kChordMiss, kChordTouch, the chord length, or kChordOverflow (after calling
// on_overflow once). Each corner belongs to exactly one edge: top-left to the top,
// top-right to the right, bottom-right to the bottom, bottom-left to the left.
double CellChord(Point p1, Point p2, double left, double top, double right, double bottom,
                 const ChordOverflow& on_overflow);

}  // namespace pelimor
