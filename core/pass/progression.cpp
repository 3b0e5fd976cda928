#include "pass/progression.h"

#include <cassert>

namespace pelimor::detail {
namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kModulus = std::uint64_t{1} << 32;

// The smallest x >= 0 with lo <= (a * x) mod m <= hi, 0 <= a < m, 0 <= lo <= hi < m.
// Euclid-like: every two levels at least halve the modulus.
std::optional<u128> SmallestMultipleIn(u128 a, u128 m, u128 lo, u128 hi) {
  assert(a < m && lo <= hi && hi < m);
  if (lo == 0)
    return 0;
  if (a == 0)
    return std::nullopt;
  if (2 * a > m) {
    // (m - a) x == -(a x): mirror the range; lo >= 1 keeps it inside [1, m - 1].
    return SmallestMultipleIn(m - a, m, m - hi, m - lo);
  }
  const u128 x = (lo + a - 1) / a;
  if (a * x <= hi)
    return x;
  // No multiple of a lies in [lo, hi]: a solution wraps y >= 1 times, a x - m y in [lo, hi],
  // and the smallest y gives the smallest x. (-m y) mod a must fall in [lo mod a, hi mod a].
  const std::optional<u128> y = SmallestMultipleIn((a - m % a) % a, a, lo % a, hi % a);
  if (!y)
    return std::nullopt;
  return (lo + m * *y + a - 1) / a;
}

}  // namespace

std::optional<std::uint64_t> Progression::NextIn(U32Range range, std::uint64_t first,
                                                 std::uint64_t last) const {
  assert(range.lo <= range.hi && range.hi < kModulus);
  if (first > last)
    return std::nullopt;
  const std::uint64_t c = At(first);
  std::optional<u128> k;
  if (c >= range.lo && c <= range.hi) {
    k = 0;
  } else {
    // (c + step k) mod m in [lo, hi]  <=>  (step k) mod m in [lo - c, hi - c] mod m, which
    // does not wrap because c lies outside [lo, hi].
    const std::uint64_t shift = c < range.lo ? 0 : kModulus;
    k = SmallestMultipleIn(step_, kModulus, range.lo + shift - c, range.hi + shift - c);
  }
  if (!k || *k > last - first)
    return std::nullopt;
  return first + static_cast<std::uint64_t>(*k);
}

std::optional<std::uint64_t> Progression::PreviousIn(U32Range range, std::uint64_t first,
                                                     std::uint64_t last) const {
  if (first > last)
    return std::nullopt;
  // Walk backwards from last: u(last - j) = u(last) - step j.
  const Progression backwards(At(last), static_cast<std::uint32_t>(0u - step_));
  const std::optional<std::uint64_t> j = backwards.NextIn(range, 0, last - first);
  if (!j)
    return std::nullopt;
  return last - *j;
}

}  // namespace pelimor::detail
