#include "text/decimal_digits.h"

#include <bit>
#include <cassert>

namespace pelimor::detail {
namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kLow = 100'000'000'000'000'000;  // 10^17
constexpr std::uint64_t kHigh = kLow * 10;               // 10^18
constexpr int kMaxPowerOfFive = 32;                      // 5^32 < 2^75: m 5^k fits 128 bits

constexpr std::array<u128, kMaxPowerOfFive + 1> kPowersOfFive = [] {
  std::array<u128, kMaxPowerOfFive + 1> p{};
  p[0] = 1;
  for (std::size_t k = 1; k < p.size(); ++k)
    p[k] = p[k - 1] * 5;
  return p;
}();

// round(m x 10^k x 2^q), ties to even, for 0 <= k <= 32, where m 5^k fits 128 bits.
u128 ScaledRounded(std::uint64_t m, int q, int k) {
  assert(k >= 0 && k <= kMaxPowerOfFive);
  // m 5^k; up to 5^27 the power fits 64 bits and the product is one multiplication.
  constexpr int kMaxSmallPower = 27;
  const auto five = kPowersOfFive[static_cast<std::size_t>(k)];
  const u128 n = k <= kMaxSmallPower ? u128{m} * static_cast<std::uint64_t>(five) : u128{m} * five;
  const int shift = k + q;  // times 2^(k + q)
  if (shift >= 0) {
    // Too large for 18 digits: the caller's range check fails.
    if (shift >= 64 || n > (~u128{0} >> shift))
      return ~u128{0};
    return n << shift;
  }
  if (shift <= -127)
    return 0;
  const int right = -shift;
  const u128 quotient = n >> right;
  const u128 remainder = n - (quotient << right);
  const u128 half = u128{1} << (right - 1);
  if (remainder > half || (remainder == half && (quotient & 1) != 0))
    return quotient + 1;
  return quotient;
}

}  // namespace

std::optional<EighteenDigits> DecimalDigitsOf(double v) {
  if (!(v >= 1e-15 && v < 1e18))
    return std::nullopt;
  // v is normal here: v = m 2^q with the hidden bit, from the bits rather than through
  // frexp and ldexp, which are calls.
  const auto bits = std::bit_cast<std::uint64_t>(v);
  constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << 52;
  const std::uint64_t m = (bits & (kHiddenBit - 1)) | kHiddenBit;
  const int binary_exponent = static_cast<int>(bits >> 52) - 1022;  // v = (m / 2^53) 2^that
  const int q = binary_exponent - 53;
  // floor(log10 v) is this or one less: 2^(binary_exponent - 1) <= v < 2^binary_exponent.
  // (e 78913) >> 18 is floor(e log10 2) for |e| <= 1100, without the double's rounding steps.
  int exponent = (((binary_exponent - 1) * 78913) >> 18) + 1;
  for (int tries = 0; tries < 3; ++tries) {
    const int k = 17 - exponent;
    if (k < 0) {  // v < 1E18: the lower candidate
      --exponent;
      continue;
    }
    if (k > kMaxPowerOfFive)
      return std::nullopt;
    const u128 d = ScaledRounded(m, q, k);
    // Exactly 10^17 may be v just below 10^exponent rounded up: then the digits belong to
    // the power below, unless they too round up to a 19th digit.
    if (d == kLow && k < kMaxPowerOfFive) {
      const u128 below = ScaledRounded(m, q, k + 1);
      if (below < kHigh)
        return EighteenDigits{static_cast<std::uint64_t>(below), exponent - 1};
    }
    if (d < kLow) {
      --exponent;
    } else if (d >= kHigh) {
      ++exponent;  // also when rounding carried into a 19th digit: the next power is exact
    } else {
      return EighteenDigits{static_cast<std::uint64_t>(d), exponent};
    }
  }
  return std::nullopt;
}

}  // namespace pelimor::detail
