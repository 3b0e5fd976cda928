// Finding the terms of u(k) = (start + k * step) mod 2^32 that fall in a range, without
// visiting the others: the bounds of a grid whose 32-bit coordinates wrap around.
#pragma once

#include <cstdint>
#include <optional>

namespace pelimor::detail {

// Values of u, 0 <= lo <= hi < 2^32.
struct U32Range {
  std::uint64_t lo;
  std::uint64_t hi;
};

class Progression {
 public:
  Progression(std::uint32_t start, std::uint32_t step) : start_(start), step_(step) {}

  std::uint32_t At(std::uint64_t k) const {
    return static_cast<std::uint32_t>(start_ + static_cast<std::uint32_t>(k) * step_);
  }

  // The smallest k in [first, last] with At(k) in range.
  //   Progression(0, 3).NextIn({5, 6}, 0, 10) -> 2
  std::optional<std::uint64_t> NextIn(U32Range range, std::uint64_t first,
                                      std::uint64_t last) const;
  // The largest k in [first, last] with At(k) in range.
  std::optional<std::uint64_t> PreviousIn(U32Range range, std::uint64_t first,
                                          std::uint64_t last) const;

 private:
  std::uint32_t start_;
  std::uint32_t step_;
};

}  // namespace pelimor::detail
