/*
 * Checks searches for the first and last index at which a wrapping 32-bit arithmetic progression
 * falls inside an inclusive range. Two linear scans give the reference answers for random inputs,
 * while hand-worked cases cover index ranges of up to billions of terms.
 */
#include "pass/progression.h"

#include <gtest/gtest.h>

#include <random>

namespace pelimor::detail {
namespace {

std::optional<std::uint64_t> SlowNext(const Progression& p, U32Range r, std::uint64_t first,
                                      std::uint64_t last) {
  for (std::uint64_t k = first; k <= last; ++k) {
    if (p.At(k) >= r.lo && p.At(k) <= r.hi)
      return k;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> SlowPrevious(const Progression& p, U32Range r, std::uint64_t first,
                                          std::uint64_t last) {
  // The test compares k before decrementing it, so the body sees last down to first and the
  // unsigned counter ends properly even when first is 0.
  for (std::uint64_t k = last + 1; k-- > first;) {
    if (p.At(k) >= r.lo && p.At(k) <= r.hi)
      return k;
  }
  return std::nullopt;
}

TEST(ProgressionTest, AgreesWithAPlainScan) {
  std::mt19937_64 rng(11);
  // 4294967295u - 999999u is 4293967296, which modulo 2^32 steps back by 1000000.
  const std::uint32_t steps[] = {
      0,     1,    2, 3, 0x80000000u, 0xffffffffu, 0x7fffffffu, 1000000, 4294967295u - 999999u,
      65536, 65537};
  for (int trial = 0; trial < 4000; ++trial) {
    const auto step =
        trial % 2 ? steps[rng() % std::size(steps)] : static_cast<std::uint32_t>(rng());
    const Progression p(static_cast<std::uint32_t>(rng()), step);
    std::uint64_t lo = rng() % (std::uint64_t{1} << 32);
    std::uint64_t width = (rng() % 3 == 0) ? rng() % 50 : rng() % (std::uint64_t{1} << 32);
    const std::uint64_t hi = std::min<std::uint64_t>(lo + width, (std::uint64_t{1} << 32) - 1);
    const std::uint64_t first = rng() % 300, last = first + rng() % 3000;
    const U32Range r{lo, hi};
    ASSERT_EQ(p.NextIn(r, first, last), SlowNext(p, r, first, last))
        << "step " << step << " range " << lo << ".." << hi << " k " << first << ".." << last;
    ASSERT_EQ(p.PreviousIn(r, first, last), SlowPrevious(p, r, first, last));
  }
}

TEST(ProgressionTest, FindsFarTermsAtOnce) {
  // 7 * k mod 2^32 == 1 first at the inverse of 7.
  const Progression p(0, 7);
  // 7 * 3067833783 = 21474836481 = 5 * 2^32 + 1.
  EXPECT_EQ(p.NextIn({1, 1}, 0, 0xffffffffu), 3067833783u);
  EXPECT_EQ(Progression(5, 0).NextIn({6, 9}, 0, 1000000000), std::nullopt);
  // The terms run 0, 3, 6, so index 2 is the first inside 5..6.
  EXPECT_EQ(Progression(0, 3).NextIn({5, 6}, 0, 10), 2u);
}

}  // namespace
}  // namespace pelimor::detail
