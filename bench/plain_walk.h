// The floor of any walk along a ray: a plain Siddon-style walk in double precision that finds
// the met cells and their chords and sums them in extended precision, rounded after each term.
// The benches measure the exact walks against it, per crossed cell.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "tracing/tracing.h"

namespace pelimor::bench {

struct WalkedCell {
  std::int32_t row;
  std::int32_t column;
  double chord;
};

// A Siddon-style walk: the ray's parameter at the next column and row line, whichever comes
// first ends the current cell. Chords are parameter steps times the ray's length.
inline double Walk(const pelimor::Ray& ray, std::int32_t l, std::int32_t n, std::int32_t origin,
                   std::vector<WalkedCell>& cells) {
  cells.clear();
  const double dx = ray.p2.x - ray.p1.x, dy = ray.p2.y - ray.p1.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  const double lo = origin, hi = origin + static_cast<double>(l) * n;
  const double inf = std::numeric_limits<double>::infinity();
  // The parameter range inside the grid.
  const auto range = [&](double p, double d) {
    if (d == 0)
      return std::pair{-inf, inf};
    const double a = (lo - p) / d, b = (hi - p) / d;
    return std::pair{std::min(a, b), std::max(a, b)};
  };
  const auto [ax0, ax1] = range(ray.p1.x, dx);
  const auto [ay0, ay1] = range(ray.p1.y, dy);
  double t = std::max(ax0, ay0);
  const double t_end = std::min(ax1, ay1);
  if (!(t < t_end))
    return 0;
  const double ex = ray.p1.x + t * dx, ey = ray.p1.y + t * dy;
  auto column = static_cast<std::int32_t>(std::floor((ex - lo) / l));
  auto row = static_cast<std::int32_t>(std::floor((ey - lo) / l));
  column = std::clamp(column, 0, n - 1);
  row = std::clamp(row, 0, n - 1);
  const int step_x = dx > 0 ? 1 : -1, step_y = dy > 0 ? 1 : -1;
  const double dt_x = dx != 0 ? l / std::fabs(dx) : inf, dt_y = dy != 0 ? l / std::fabs(dy) : inf;
  double next_x =
      dx != 0 ? (lo + (column + (dx > 0)) * static_cast<double>(l) - ray.p1.x) / dx : inf;
  double next_y = dy != 0 ? (lo + (row + (dy > 0)) * static_cast<double>(l) - ray.p1.y) / dy : inf;
  long double sum = 0;
  while (t < t_end && row >= 0 && row < n && column >= 0 && column < n) {
    const double next = std::min({next_x, next_y, t_end});
    const double chord = (next - t) * length;
    cells.push_back({row, column, chord});
    sum = static_cast<double>(sum + 1.0L * static_cast<long double>(chord));
    t = next;
    if (next_x <= next_y) {
      column += step_x;
      next_x += dt_x;
    } else {
      row += step_y;
      next_y += dt_y;
    }
  }
  return static_cast<double>(sum);
}

}  // namespace pelimor::bench
