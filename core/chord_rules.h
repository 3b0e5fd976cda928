// The crossing formulas and the chord of the kept crossings, shared by CellChord and by the
// tracer, which evaluates each grid line once for the two cells that share it: both must
// produce the same bits.
#pragma once

#include <array>
#include <cmath>
#include <utility>

#include "cell_chord.h"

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

// ChordOf for the cells of one ray, which mostly repeat a few differences of their two
// crossings: the chord of the last few is kept.
class ChordMemo {
 public:
  // Inline: it is called once per met cell.
  double Of(const KeptCrossings& kept, const ChordOverflow& on_overflow) {
    if (kept.count != 2)
      return ChordOf(kept, on_overflow);
    const auto [dx, dy] = Differences(kept);
    for (std::size_t k = 0; k < kSlots; ++k) {
      // Equal doubles, zeros of either sign alike: the squares and the chord are the same.
      if (used_[k] && dx_[k] == dx && dy_[k] == dy)
        return chord_[k];
    }
    const double chord = Distance(dx, dy);
    dx_[next_] = dx;
    dy_[next_] = dy;
    chord_[next_] = chord;
    used_[next_] = true;
    next_ = (next_ + 1) % kSlots;
    return chord;
  }

 private:
  static constexpr std::size_t kSlots = 4;
  std::array<double, kSlots> dx_{}, dy_{}, chord_{};
  std::array<bool, kSlots> used_{};
  std::size_t next_ = 0;
};

// The kept crossings of one cell, by CellChord's acceptance intervals.
KeptCrossings CellCrossings(Point p1, Point p2, double left, double top, double right,
                            double bottom);

}  // namespace pelimor::detail
