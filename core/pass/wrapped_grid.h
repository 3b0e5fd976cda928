// Grids whose 32-bit cell bounds wrap around. Row and column k both have the bounds
// s = O + k L and e = s + L (wrapped); with u = s + 2^31 the values u(k) form one progression
// modulo 2^32, so the rows and columns whose bounds fall in a range are found without
// visiting the others.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pass/progression.h"

namespace pelimor::detail {

using URanges = std::vector<U32Range>;

// True unless every cell bound, and every bound + 1, is the exact value of its formula.
bool BoundsWrap(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin);

// [a, b] in signed coordinates as a range of u, clamped to 32 bits.
void AddSignedRange(std::int64_t a, std::int64_t b, URanges& out);
// The same for real bounds, widened outward to whole numbers.
void AddRealRange(long double a, long double b, URanges& out);
// The u whose u + shift (mod 2^32) lies in one of `ranges`.
void AddShiftedRanges(const URanges& ranges, std::int64_t shift, URanges& out);
void AddIntersections(const URanges& ranges, U32Range with, URanges& out);

class WrappedGrid {
 public:
  WrappedGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin);

  std::int32_t BlockLength() const { return block_length_; }
  std::int64_t CellCount() const { return cell_count_; }
  // The left of column k, which is also the top of row k, wrapped.
  std::int32_t Start(std::int64_t k) const;
  std::int32_t End(std::int64_t k) const;  // Start(k) + L, wrapped

  // The first (last) index in [first, last] whose u lies in one of `ranges`.
  std::optional<std::int64_t> NextIn(const URanges& ranges, std::int64_t first,
                                     std::int64_t last) const;
  std::optional<std::int64_t> PreviousIn(const URanges& ranges, std::int64_t first,
                                         std::int64_t last) const;

  // The u of cells whose end lies in the same turn as their start, so that the cell spans
  // ForwardWidth() = L (or 2^32 + L when L < 0 and the sum wraps) from its start.
  U32Range ForwardCells() const;
  std::int64_t ForwardWidth() const;

 private:
  std::int32_t block_length_;
  std::int64_t cell_count_;
  std::int32_t origin_;
  Progression progression_;
};

}  // namespace pelimor::detail
