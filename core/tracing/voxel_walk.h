// The voxels of a line through a volume by the half-open rule, the beams' walk in 3D.
//
// Voxel (k, r, c) is [x0 + cL, x0 + (c + 1)L) x [y0 + rL, ...) x [z0 + kL, ...): a line in a grid
// plane is counted once, in the voxel on the side of increasing coordinate (none on the
// volume's far faces); a line through an edge or a corner loses nothing; the chords of a line
// add up to its length inside the volume.
//
// Along the line's major axis m (the largest |p1 - p2| component, x first on ties), each grid
// plane's crossing is the point's m coordinate, formed by the pass's crossing formula
//   s = (m1 - m2) (P - a2) / (a1 - a2) + m2
// in extended precision and rounded to double once (a plane of m itself: s = P exactly). A
// voxel's part of the line is the intersection of its three axes' intervals in s and of the
// volume's, and its chord (hi - lo) |p1 - p2| / |m1 - m2|, formed in extended precision and
// rounded once. So a voxel's chord depends on its own planes alone: walking a part of the
// volume gives the same bits as walking all of it.
//
// The sink's contract (as tracing/sinks.h's, for voxels): Take(index, chord), index = (k Ny +
// r) Nx + c, in the volume's order (slices from the smallest z, rows from the top, columns from
// the left), so that a sum in visiting order is a sparse row's product in column order.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pelimor {

// Which part of the volume a walk hands on: slices [firstSlice, endSlice), rows [firstRow,
// endRow).
struct VoxelRegion {
  std::int32_t firstSlice = 0, endSlice = INT32_MAX;
  std::int32_t firstRow = 0, endRow = INT32_MAX;
};

class VoxelWalker {
 public:
  // counts (Nx, Ny, Nz), each at least 1, L x N below 2^30.
  VoxelWalker(std::array<std::int32_t, 3> counts, std::int32_t block_length)
      : counts_(counts), side_(block_length) {
    for (std::size_t a = 0; a < 3; ++a) {
      origin_[a] = -double(block_length) * counts[a] / 2;
      crossings_[a].resize(static_cast<std::size_t>(counts[a]) + 1);
    }
    reversed_.resize(static_cast<std::size_t>(counts[0]) + 2);
  }

  // The met voxels of the line through p1 and p2 inside region, handed to sink. A line with an
  // end that is not finite, or of no length, meets nothing.
  // Inlined, so that a sink's sum stays in a register rather than in memory between voxels.
  template <typename Sink>
  [[gnu::always_inline]] inline void Walk(const std::array<double, 3>& p1,
                                          const std::array<double, 3>& p2, Sink& sink,
                                          const VoxelRegion& region = {});

 private:
  using ld = long double;

  // A fixed axis keeps its one cell's interval as (-inf, inf) in its crossings, so that every
  // axis reads its intervals alike.
  struct Axis {
    const double* lo = nullptr;  // cell i's interval is [lo[i], hi[i]] in s
    const double* hi = nullptr;
    bool up = true;
    std::int32_t first = 0, last = -1;  // the cells that may hold a part
    double Lo(std::int32_t i) const { return lo[i]; }
    double Hi(std::int32_t i) const { return hi[i]; }
    // The cells [i0, i1] whose intervals may meet (lo, hi), searched from guess.
    [[gnu::always_inline]] inline void Overlapping(double from, double to, std::int32_t guess,
                                                   std::int32_t& i0, std::int32_t& i1) const {
      i0 = std::clamp(guess, first, last);
      if (up) {
        while (i0 > first && Hi(i0 - 1) > from)
          --i0;
        while (i0 < last && Hi(i0) <= from)
          ++i0;
        i1 = i0;
        while (i1 < last && Lo(i1 + 1) < to)
          ++i1;
      } else {
        while (i0 > first && Lo(i0 - 1) < to)
          --i0;
        while (i0 < last && Lo(i0) >= to)
          ++i0;
        i1 = i0;
        while (i1 < last && Hi(i1 + 1) > from)
          ++i1;
      }
    }
  };

  double Plane(std::size_t a, std::int32_t p) const { return origin_[a] + double(p) * side_; }
  // The half-open cell holding v, or -1.
  std::int32_t CellOf(std::size_t a, double v) const {
    const double far = Plane(a, counts_[a]);
    if (!(v >= origin_[a]) || !(v < far))
      return -1;
    auto i = static_cast<std::int32_t>(
        std::min((v - origin_[a]) / double(side_), double(counts_[a] - 1)));
    while (i > 0 && v < Plane(a, i))
      --i;
    while (i + 1 < counts_[a] && v >= Plane(a, i + 1))
      ++i;
    return i;
  }

  template <bool kUp, typename Sink>
  void WalkSlice(const Axis& x, const Axis& y, const Axis& z, std::int32_t k, std::int32_t r0,
                 std::int32_t r1, double zlo, double zhi, std::size_t m, long double ratio,
                 double whole_chord, double x_slope, long double m2, double x2, Sink& sink);

  struct Held {
    std::int64_t index;
    double chord;
  };

  std::array<std::int32_t, 3> counts_;
  std::int32_t side_;
  std::vector<Held> reversed_;  // a row's voxels, held to be handed on in the volume's order
  std::array<double, 3> origin_{};
  std::array<std::vector<double>, 3> crossings_;
};

template <typename Sink>
[[gnu::always_inline]] inline void VoxelWalker::Walk(const std::array<double, 3>& p1,
                                                     const std::array<double, 3>& p2, Sink& sink,
                                                     const VoxelRegion& region) {
  for (std::size_t a = 0; a < 3; ++a) {
    if (!std::isfinite(p1[a]) || !std::isfinite(p2[a]))
      return;
  }
  const std::array<ld, 3> d{ld(p1[0]) - ld(p2[0]), ld(p1[1]) - ld(p2[1]), ld(p1[2]) - ld(p2[2])};
  std::size_t m = 0;
  for (std::size_t a = 1; a < 3; ++a) {
    if (std::fabs(d[a]) > std::fabs(d[m]))
      m = a;
  }
  if (d[m] == 0)
    return;
  const ld m2 = p2[m];
  auto crossing = [&](std::size_t a, std::int32_t p) {
    const double plane = Plane(a, p);
    if (a == m)
      return plane;
    return static_cast<double>(d[m] * (ld(plane) - ld(p2[a])) / d[a] + m2);
  };
  // The part region allows along slices (a = 2) and rows (a = 1).
  const std::array<std::int32_t, 3> from{0, std::max(region.firstRow, 0),
                                         std::max(region.firstSlice, 0)};
  const std::array<std::int32_t, 3> to{counts_[0], std::min(region.endRow, counts_[1]),
                                       std::min(region.endSlice, counts_[2])};
  std::array<Axis, 3> axes;
  std::array<bool, 3> moving{};
  double s_in = -INFINITY, s_out = INFINITY;
  for (std::size_t a = 0; a < 3; ++a) {
    Axis& axis = axes[a];
    if (from[a] >= to[a])
      return;
    double* s = crossings_[a].data();
    if (d[a] == 0) {
      const std::int32_t cell = CellOf(a, p1[a]);
      if (cell < from[a] || cell >= to[a])
        return;
      axis.first = axis.last = cell;
      s[cell] = -INFINITY;
      s[cell + 1] = INFINITY;
      axis.lo = s;
      axis.hi = s + 1;
      continue;
    }
    moving[a] = true;
    axis.up = a == m || ((d[a] > 0) == (d[m] > 0));
    axis.lo = axis.up ? s : s + 1;
    axis.hi = axis.up ? s + 1 : s;
    const double at_from = crossing(a, from[a]), at_to = crossing(a, to[a]);
    s_in = std::max(s_in, std::min(at_from, at_to));
    s_out = std::min(s_out, std::max(at_from, at_to));
  }
  if (!(s_in < s_out))
    return;
  // Each moving axis's crossings over the cells that may hold a part of [s_in, s_out]: first
  // from the line's coordinates there, then widened while a neighbour's interval reaches in.
  for (std::size_t a = 0; a < 3; ++a) {
    Axis& axis = axes[a];
    if (!moving[a])
      continue;
    double* s = crossings_[a].data();
    const double slope = static_cast<double>(d[a] / d[m]);
    auto cell_near = [&](double at) {
      const double v = (at - double(m2)) * slope + p2[a];
      const double cell = std::floor((v - origin_[a]) / double(side_));
      return static_cast<std::int32_t>(std::clamp(cell, double(from[a]), double(to[a] - 1)));
    };
    std::int32_t lo = std::min(cell_near(s_in), cell_near(s_out));
    std::int32_t hi = std::max(cell_near(s_in), cell_near(s_out));
    lo = std::max(lo - 1, from[a]);
    hi = std::min(hi + 1, to[a] - 1);
    for (std::int32_t p = lo; p <= hi + 1; ++p)
      s[p] = crossing(a, p);
    if (axis.up) {
      while (lo > from[a] && s[lo] > s_in) {
        --lo;
        s[lo] = crossing(a, lo);
      }
      while (hi < to[a] - 1 && s[hi + 1] < s_out) {
        ++hi;
        s[hi + 1] = crossing(a, hi + 1);
      }
    } else {
      while (lo > from[a] && s[lo] < s_out) {
        --lo;
        s[lo] = crossing(a, lo);
      }
      while (hi < to[a] - 1 && s[hi + 1] > s_in) {
        ++hi;
        s[hi + 1] = crossing(a, hi + 1);
      }
    }
    axis.first = lo;
    axis.last = hi;
  }
  const ld ratio = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / std::fabs(d[m]);
  // A voxel whose part runs from one of m's planes to the next has the difference L exactly,
  // so its chord is this one: most voxels of a line are such, and skip the extended arithmetic.
  const double whole_chord = static_cast<double>(ld(side_) * ratio);
  const Axis &x = axes[0], &y = axes[1], &z = axes[2];
  // Neighbouring intervals of one level share an end: the next search starts at the last
  // one's end on the side the next interval lies.
  const bool rows_follow_slices = y.up == z.up;
  const double x_slope = static_cast<double>(d[0] / d[m]);
  std::int32_t r0 = y.up == z.up ? y.first : y.last, r1 = r0;
  std::int32_t k0, k1;
  z.Overlapping(s_in, s_out, z.first, k0, k1);
  for (std::int32_t k = k0; k <= k1; ++k) {
    const double zlo = std::max(s_in, z.Lo(k)), zhi = std::min(s_out, z.Hi(k));
    if (!(zlo < zhi))
      continue;
    y.Overlapping(zlo, zhi, rows_follow_slices ? r1 : r0, r0, r1);
    // The slice's rows come in order when its part is walked up s (rows up) or down it.
    if (y.up)
      WalkSlice<true>(x, y, z, k, r0, r1, zlo, zhi, m, ratio, whole_chord, x_slope, m2, p2[0],
                      sink);
    else
      WalkSlice<false>(x, y, z, k, r0, r1, zlo, zhi, m, ratio, whole_chord, x_slope, m2, p2[0],
                       sink);
  }
}

// Within slice k, the part [zlo, zhi] from its end in row r0, merging the row and column
// crossings in the order of s as it goes, rows r0 to r1 in order. A row's columns come against
// the volume's order when x runs the other way, and are then handed on reversed.
template <bool kUp, typename Sink>
[[gnu::always_inline]] inline void VoxelWalker::WalkSlice(
    const Axis& x, const Axis& y, const Axis& z, std::int32_t k, std::int32_t r0, std::int32_t r1,
    double zlo, double zhi, std::size_t m, long double ratio, double whole_chord, double x_slope,
    long double m2, double x2, Sink& sink) {
  const bool columns_in_order = x.up == kUp;
  std::int32_t r = r0;
  double at = kUp ? std::max(zlo, y.Lo(r)) : std::min(zhi, y.Hi(r));
  // The column holding the part just past `at`, from an estimate of the line's x there.
  const double v = (at - double(m2)) * x_slope + x2;
  auto c = static_cast<std::int32_t>(
      std::clamp((v - origin_[0]) * (1.0 / side_), double(x.first), double(x.last)));
  if (kUp == x.up) {
    while (c > x.first && (kUp ? x.Lo(c) > at : x.Hi(c) < at))
      --c;
    while (c < x.last && (kUp ? x.Hi(c) <= at : x.Lo(c) >= at))
      ++c;
  } else {
    while (c < x.last && (kUp ? x.Lo(c) > at : x.Hi(c) < at))
      ++c;
    while (c > x.first && (kUp ? x.Hi(c) <= at : x.Lo(c) >= at))
      --c;
  }
  const std::int32_t column_step = x.up == kUp ? 1 : -1;
  const std::int64_t slice_base = std::int64_t{k} * counts_[1];
  std::size_t held = 0;
  auto flush = [&]() {
    while (held > 0) {
      --held;
      sink.Take(reversed_[held].index, reversed_[held].chord);
    }
  };
  for (;;) {
    const double row_end = kUp ? y.Hi(r) : y.Lo(r);
    const double column_end = kUp ? x.Hi(c) : x.Lo(c);
    const double slice_end = kUp ? zhi : zlo;
    const double next = kUp ? std::min({row_end, column_end, slice_end})
                            : std::max({row_end, column_end, slice_end});
    const double lo = kUp ? at : next, hi = kUp ? next : at;
    if (lo < hi) {
      const bool whole = m == 0   ? lo == x.Lo(c) && hi == x.Hi(c)
                         : m == 1 ? lo == y.Lo(r) && hi == y.Hi(r)
                                  : lo == z.Lo(k) && hi == z.Hi(k);
      // The difference is positive and the ratio at least 1, so no chord rounds to 0.
      const double chord = whole ? whole_chord : static_cast<double>((ld(hi) - ld(lo)) * ratio);
      const std::int64_t index = (slice_base + r) * std::int64_t{counts_[0]} + c;
      if (columns_in_order)
        sink.Take(index, chord);
      else
        reversed_[held++] = {index, chord};
    }
    if (next == slice_end)
      break;
    at = next;
    if (next == column_end) {
      c += column_step;
      if (c < x.first || c > x.last)
        break;
    }
    if (next == row_end) {
      flush();
      if (++r > r1)
        break;
    }
  }
  flush();
}

}  // namespace pelimor
