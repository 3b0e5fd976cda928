// Every way the tracer can take through a grid, against the cell-by-cell reference, for every
// consumer of its cells: the met cells, the entries and the sums, bit for bit, with the same
// overflow counts.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "pass/projection.h"
#include "test_support.h"
#include "tracing/trace.h"
#include "tracing/tracing.h"

namespace pelimor {
namespace {

bool Same(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// N x N values, zero but for those written. A grid too large for memory is mapped without
// backing: only the rows a line meets are ever touched.
class CellValues {
 public:
  explicit CellValues(std::int32_t n) : count_(std::size_t(n) * std::size_t(n)) {
    void* at = mmap(nullptr, count_ * sizeof(long double), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED)
      throw std::runtime_error("no room for the values");
    values_ = static_cast<long double*>(at);
  }
  ~CellValues() { munmap(values_, count_ * sizeof(long double)); }
  CellValues(const CellValues&) = delete;
  CellValues& operator=(const CellValues&) = delete;
  long double& operator[](std::size_t k) { return values_[k]; }
  std::span<const long double> All() const { return {values_, count_}; }

 private:
  std::size_t count_;
  long double* values_;
};

struct TierCase {
  int step;  // of the tracer's dispatcher
  const char* what;
  std::int32_t l, n;
  Ray ray;
  bool sum;  // whether the sums are checked: a line across every row of a huge grid
             // would touch a page of values per row
};

Ray Central(std::int32_t l, std::int32_t n, double degrees) {
  return PlaceRay(LayoutScene(l, n), degrees);
}

constexpr std::int32_t kHuge = (1 << 18) + 5;

std::vector<TierCase> Cases() {
  const double o = LayoutScene(1, 600).gridOrigin;
  const double o9 = LayoutScene(7, 9).gridOrigin, o12 = LayoutScene(2, 12).gridOrigin;
  const double o3 = LayoutScene(30, 3).gridOrigin, oh = LayoutScene(1, kHuge).gridOrigin;
  return {
      // 1: exact bounds, every crossing tabulated.
      {1, "diagonal through the corners", 30, 3, Central(30, 3, 45), true},
      {1, "off centre", 30, 3, {{o3 + 0.5, o3 - 20}, {o3 + 59.25, o3 + 120}}, true},
      {1, "fractional ends", 7, 9, {{o9 + 3.25, o9 + 1.125}, {o9 + 40.5, o9 + 39.875}}, true},
      {1, "along a column line", 2, 12, {{o12 + 8, o12 - 1}, {o12 + 8, o12 + 30}}, true},
      {1, "shallow: a row of ~300 met cells", 1, 600, Central(1, 600, 89.95), true},
      {1,
       "along a row line: a row of 600 cells",
       1,
       600,
       {{o - 3, o + 300}, {o + 700, o + 300}},
       true},
      {1, "steep across 600 rows", 1, 600, Central(1, 600, 2.5), true},
      {1,
       "overflowing far end",
       1,
       3,
       {{8, 8}, {5.7646075230342374e+17, 1.1212161632301591e+18}},
       true},
      // 2: exact bounds, too many lines to tabulate: crossings found as the walk goes.
      {2, "huge grid, across every row", 1, kHuge, Central(1, kHuge, 33), false},
      {2, "huge grid, shallow", 1, kHuge, Central(1, kHuge, 90.01), true},
      {2,
       "huge grid, along a row line",
       1,
       kHuge,
       {{oh - 3, oh + 1000}, {oh + kHuge + 3, oh + 1000}},
       true},
      // 3: bounds that wrap a few times: patches of exact bounds between the seams.
      {3, "wrapped twice", 2147483647, 2, {{3, 2}, {-2147483643, -2147483644}}, true},
      {3, "wrapped a few times", 100000000, 100, Central(100000000, 100, 30), true},
      {3, "wrapped a few times, vertical", 100000000, 100, Central(100000000, 100, 90), true},
      // 4: bounds that wrap more than the patches allow, or a negative side.
      {4, "wrapped at every other cell", 2147483647, 100, Central(2147483647, 100, 33), true},
      {4, "wrapped at every other cell, diagonal", 2147483647, 100, Central(2147483647, 100, 45),
       true},
      {4, "negative side", -1000000000, 5, Central(-1000000000, 5, 120), true},
  };
}

TEST(TracingTiersTest, EverySinkMeetsTheReferenceCells) {
  for (const TierCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.what) + ": " + testing::Describe(c.ray));
    EXPECT_EQ(detail::TraceStepFor(c.l, c.n, c.ray), c.step);
    const bool huge = c.n > 10000;
    int reference_overflows = 0;
    const std::vector<MetCell> want =
        huge ? testing::ReferenceTraceNearLine(c.l, c.n, c.ray, [&] { ++reference_overflows; })
             : testing::ReferenceTrace(c.l, c.n, c.ray, [&] { ++reference_overflows; });
    ASSERT_FALSE(want.empty());

    int overflows = 0;
    const std::vector<MetCell> got = TraceRay(c.l, c.n, c.ray, [&] { ++overflows; });
    EXPECT_EQ(overflows, reference_overflows);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      const MetCell &a = got[k], &b = want[k];
      ASSERT_TRUE(a.row == b.row && a.column == b.column && Same(a.chord, b.chord) &&
                  a.entry.x == b.entry.x && a.entry.y == b.entry.y && a.exit.x == b.exit.x &&
                  a.exit.y == b.exit.y)
          << "cell " << k << " (" << a.row << ", " << a.column << "), expected (" << b.row << ", "
          << b.column << ")";
    }

    overflows = 0;
    std::vector<CellChordEntry> entries;
    TraceChords(
        c.l, c.n, c.ray, [&] { ++overflows; }, entries);
    EXPECT_EQ(overflows, reference_overflows);
    ASSERT_EQ(entries.size(), want.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
      ASSERT_EQ(entries[k].cell, std::int64_t{want[k].row} * c.n + want[k].column) << k;
      ASSERT_TRUE(Same(entries[k].chord, want[k].chord)) << k;
    }

    if (!c.sum)
      continue;
    // Values of mixed signs and scales, most of them inexact in binary.
    CellValues values(c.n);
    double want_sum = 0.0;
    for (std::size_t k = 0; k < want.size(); ++k) {
      const std::size_t at =
          std::size_t(want[k].row) * std::size_t(c.n) + std::size_t(want[k].column);
      values[at] =
          std::ldexp(static_cast<long double>(int(k * 7 % 23) - 11) / 3.0L, int(k % 9) - 4);
      want_sum = static_cast<double>(want_sum + values[at] * want[k].chord);
    }
    overflows = 0;
    const double sum = SumAlongRay(c.l, c.n, c.ray, values.All(), [&] { ++overflows; });
    EXPECT_EQ(overflows, reference_overflows);
    EXPECT_TRUE(Same(sum, want_sum)) << sum << ", expected " << want_sum;
    // Side by side with other rays, and past the groups of four.
    const Ray reversed{c.ray.p2, c.ray.p1};
    const Ray rays[] = {c.ray, reversed, c.ray, c.ray, reversed, c.ray};
    int reversed_overflows = 0;
    const double reversed_sum =
        SumAlongRay(c.l, c.n, reversed, values.All(), [&] { ++reversed_overflows; });
    double sums[6];
    overflows = 0;
    SumAlongRays(
        c.l, c.n, rays, values.All(), [&] { ++overflows; }, sums);
    EXPECT_EQ(overflows, 4 * reference_overflows + 2 * reversed_overflows);
    EXPECT_TRUE(Same(sums[0], want_sum) && Same(sums[2], want_sum) && Same(sums[3], want_sum) &&
                Same(sums[5], want_sum));
    EXPECT_TRUE(Same(sums[1], reversed_sum) && Same(sums[4], reversed_sum));
  }
}

}  // namespace
}  // namespace pelimor
