// The crossing formulas, the edges' acceptance and the chord of the kept crossings, shared by
// CellChord and by the tracer, which evaluates each grid line once for the two cells that
// share it: both must produce the same bits.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "pass/cell_chord.h"

namespace pelimor::detail {

// Difference, product, quotient, then P2's coordinate, in extended precision: in this order
// crossings through the integral grid corners come out exact.
inline double CrossingXAtHeight(Point p1, Point p2, long double y) {
  using ld = long double;
  const ld ray_dx = ld{p1.x} - ld{p2.x};
  const ld ray_dy = ld{p1.y} - ld{p2.y};
  return static_cast<double>(ray_dx * (y - ld{p2.y}) / ray_dy + ld{p2.x});
}

inline double CrossingYAtX(Point p1, Point p2, long double x) {
  using ld = long double;
  const ld ray_dx = ld{p1.x} - ld{p2.x};
  const ld ray_dy = ld{p1.y} - ld{p2.y};
  return static_cast<double>(ray_dy * (x - ld{p2.x}) / ray_dx + ld{p2.y});
}

// Whether an edge of the cell [left, right] x [top, bottom] keeps the crossing on its line at
// x (top, bottom) or y (left, right). Half-open intervals give each corner to exactly one
// edge: top-left to the top, top-right to the right, bottom-right to the bottom, bottom-left
// to the left. Without a branch, so that a walk can count the kept crossings.
inline bool TopKeeps(double x, double left, double right) {
  return (std::size_t{left <= x} & std::size_t{x < right}) != 0;
}
inline bool BottomKeeps(double x, double left, double right) {
  return (std::size_t{left < x} & std::size_t{x <= right}) != 0;
}
inline bool LeftKeeps(double y, double top, double bottom) {
  return (std::size_t{top < y} & std::size_t{y <= bottom}) != 0;
}
inline bool RightKeeps(double y, double top, double bottom) {
  return (std::size_t{top <= y} & std::size_t{y < bottom}) != 0;
}

// Up to four kept crossings, in edge order (top, bottom, left, right).
struct KeptCrossings {
  std::array<Point, 4> points{};
  int count = 0;
  void Add(Point p) { points[static_cast<std::size_t>(count++)] = p; }
};

// The differences of the two kept crossings, each rounded to double.
inline std::pair<double, double> Differences(const KeptCrossings& kept) {
  using ld = long double;
  const Point a = kept.points[0], b = kept.points[1];
  return {static_cast<double>(ld{b.x} - ld{a.x}), static_cast<double>(ld{b.y} - ld{a.y})};
}

// The squares and their sum in extended precision, the sum rounded, its root rounded.
inline double Distance(double dx, double dy) {
  using ld = long double;
  const double squares = static_cast<double>(ld{dx} * ld{dx} + ld{dy} * ld{dy});
  return static_cast<double>(std::sqrt(ld{squares}));
}

// kChordMiss, kChordTouch, the distance of two points, or kChordOverflow after calling
// on_overflow (when set).
double ChordOf(const KeptCrossings& kept, const ChordOverflow& on_overflow);

// The kept crossings of one cell, by CellChord's acceptance intervals.
KeptCrossings CellCrossings(Point p1, Point p2, double left, double top, double right,
                            double bottom);

}  // namespace pelimor::detail
