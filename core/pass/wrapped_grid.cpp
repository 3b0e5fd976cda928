/*
 * Finds which rows or columns of a grid have 32-bit bounds in given ranges, even where the bounds
 * wrap. The free functions append inclusive ranges of u (a signed value plus 2^31) to `out`
 * without clearing it, so several conditions can be gathered in one list; WrappedGrid then asks
 * its progression for the nearest index k that lands in the list.
 */
#include "pass/wrapped_grid.h"

#include <algorithm>
#include <cmath>

namespace pelimor::detail {
namespace {

constexpr std::int64_t kTwo31 = std::int64_t{1} << 31;
constexpr std::int64_t kTwo32 = std::int64_t{1} << 32;

constexpr std::int32_t Wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

constexpr bool FitsInt32(std::int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}

}  // namespace

bool BoundsWrap(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin) {
  const std::int64_t l = block_length;
  const std::int64_t n = cell_count;
  if (!FitsInt32(l * n))
    return true;
  const std::int64_t o = origin;
  // Bounds change evenly with k, so the first and last cell's start, end and end + 1 cover the
  // cells between.
  for (const std::int64_t v : {o, o + (n - 1) * l, o + l, o + n * l, o + l + 1, o + n * l + 1}) {
    if (!FitsInt32(v))
      return true;
  }
  return false;
}

void AddSignedRange(std::int64_t a, std::int64_t b, URanges& out) {
  a = std::max<std::int64_t>(a, INT32_MIN);
  b = std::min<std::int64_t>(b, INT32_MAX);
  if (a <= b)
    out.push_back({static_cast<std::uint64_t>(a + kTwo31), static_cast<std::uint64_t>(b + kTwo31)});
}

void AddRealRange(long double a, long double b, URanges& out) {
  using ld = long double;
  // Written so that a NaN bound adds nothing too.
  if (!(a <= b))
    return;
  // Cut near the 32-bit limits before the cast, as converting a real beyond int64 is undefined;
  // the exact clamp follows in AddSignedRange.
  const ld lo = std::max<ld>(a, ld(INT32_MIN) - 2), hi = std::min<ld>(b, ld(INT32_MAX) + 2);
  if (lo > hi)
    return;
  AddSignedRange(static_cast<std::int64_t>(std::floor(lo)),
                 static_cast<std::int64_t>(std::ceil(hi)), out);
}

void AddShiftedRanges(const URanges& ranges, std::int64_t shift, URanges& out) {
  for (const U32Range& r : ranges) {
    // % keeps the dividend's sign, hence the second one. Range [0, 5] with shift 3 starts at 2^32
    // - 3 and runs past the top, so it splits into [2^32 - 3, 2^32 - 1] and [0, 2].
    const auto lo =
        static_cast<std::uint64_t>(((std::int64_t(r.lo) - shift) % kTwo32 + kTwo32) % kTwo32);
    const std::uint64_t hi = lo + (r.hi - r.lo);
    if (hi < std::uint64_t(kTwo32)) {
      out.push_back({lo, hi});
    } else {
      out.push_back({lo, std::uint64_t(kTwo32) - 1});
      out.push_back({0, hi - std::uint64_t(kTwo32)});
    }
  }
}

void AddIntersections(const URanges& ranges, U32Range with, URanges& out) {
  for (const U32Range& r : ranges) {
    const std::uint64_t lo = std::max(r.lo, with.lo), hi = std::min(r.hi, with.hi);
    if (lo <= hi)
      out.push_back({lo, hi});
  }
}

// A negative L enters the progression as 2^32 + L, the same step modulo 2^32.
WrappedGrid::WrappedGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin)
    : block_length_(block_length),
      cell_count_(cell_count),
      origin_(origin),
      progression_(static_cast<std::uint32_t>(std::int64_t{origin} + kTwo31),
                   static_cast<std::uint32_t>(block_length)) {}

std::int32_t WrappedGrid::Start(std::int64_t k) const {
  return Wrap(std::int64_t{origin_} + std::int64_t{Wrap(k)} * block_length_);
}

std::int32_t WrappedGrid::End(std::int64_t k) const {
  return Wrap(std::int64_t{Start(k)} + block_length_);
}

std::optional<std::int64_t> WrappedGrid::NextIn(const URanges& ranges, std::int64_t first,
                                                std::int64_t last) const {
  std::optional<std::int64_t> best;
  for (const U32Range& r : ranges) {
    // Tested before the casts: a hit at index 0 leaves last at -1, which would become a huge
    // unsigned index.
    if (first > last)
      break;
    const auto k =
        progression_.NextIn(r, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last));
    if (k) {
      best = static_cast<std::int64_t>(*k);
      last = *best - 1;  // later ranges only matter below it
    }
  }
  return best;
}

std::optional<std::int64_t> WrappedGrid::PreviousIn(const URanges& ranges, std::int64_t first,
                                                    std::int64_t last) const {
  std::optional<std::int64_t> best;
  if (first > last)
    return best;
  for (const U32Range& r : ranges) {
    const auto k = progression_.PreviousIn(r, static_cast<std::uint64_t>(first),
                                           static_cast<std::uint64_t>(last));
    if (k && (!best || static_cast<std::int64_t>(*k) > *best))
      best = static_cast<std::int64_t>(*k);
  }
  return best;
}

U32Range WrappedGrid::ForwardCells() const {
  const std::int64_t l = block_length_;
  // u + L must stay below 2^32: L = 10 allows u up to 2^32 - 11.
  if (l > 0)
    return {0, static_cast<std::uint64_t>(kTwo32 - 1 - l)};
  // Here the sum must wrap to land above the start: L = -10 allows u from 0 to 9.
  if (l < 0)
    return {0, static_cast<std::uint64_t>(-l - 1)};
  return {1, 0};  // empty
}

std::int64_t WrappedGrid::ForwardWidth() const {
  const std::int64_t l = block_length_;
  return l >= 0 ? l : kTwo32 + l;
}

}  // namespace pelimor::detail
