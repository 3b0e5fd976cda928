// The 18 significant decimal digits of a double, correctly rounded (ties to even), by exact
// integer arithmetic: the digits std::to_chars(v, scientific, 17) writes, several times
// faster, for the magnitudes chords and sums take.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace pelimor::detail {

struct EighteenDigits {
  std::uint64_t digits;  // 10^17 <= digits < 10^18
  int exponent;          // v = digits x 10^(exponent - 17)
};

// Empty unless 1E-15 <= v < 1E18 (then the caller converts otherwise).
//   DecimalDigitsOf(0.1) -> {100000000000000006, -1}   (0.1000000000000000055...)
std::optional<EighteenDigits> DecimalDigitsOf(double v);

}  // namespace pelimor::detail
