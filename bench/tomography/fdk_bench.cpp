// FDK's backprojection per voxel and view against its floor: the same reads of the filtered
// views without the geometry, one bilinear read and add per voxel and view.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "tomography/reconstruction/fdk.h"

namespace pelimor {
namespace {

// The braces zero the fields that are not set below. The views are spread evenly over the full
// turn without repeating 0 as 360: 180 views give 0, 2, ... 358 degrees.
CircularScan Scan(std::int32_t n, std::int32_t views) {
  CircularScan s{};
  s.slices = s.rows = s.columns = n;
  s.blockLength = 1;
  s.detectorRows = s.detectorColumns = n;
  s.sourceDistance = s.detectorDistance = 2.0 * n;
  s.rowPitch = s.columnPitch = 2;
  for (int v = 0; v < views; ++v)
    s.angles.push_back(360.0 * v / views);
  return s;
}

// Filters the views once per size and keeps them, so that filtering stays out of the timed loops.
// The key is columns times views, 23040 for 128 and 180 or 92160 for 256 and 360; runs that differ
// only in threads share an entry. The reference holds until a call adds another size, which may
// move the entries.
const FdkViews& Views(const CircularScan& s) {
  static std::vector<std::pair<std::size_t, FdkViews>> made;
  for (const auto& [size, views] : made)
    if (size == std::size_t(s.columns) * s.angles.size())
      return views;
  std::vector<double> projections(s.angles.size() * std::size_t(s.detectorRows) *
                                  std::size_t(s.detectorColumns));
  // Repeatable values in [0, 1) that vary from pixel to pixel: 0, 0.618034, 0.236068 and so on.
  for (std::size_t i = 0; i < projections.size(); ++i)
    projections[i] = std::fmod(double(i) * 0.618034, 1.0);
  made.emplace_back(std::size_t(s.columns) * s.angles.size(), FilterViewsForFdk(s, projections));
  return made.back().second;
}

void SetCounters(benchmark::State& state, const CircularScan& s) {
  // The first factor is made double so that the product does not overflow 32 bits: 256 cubed times
  // 360 is about 6.04e9. Inverting the rate turns it into seconds per voxel and view.
  const double work = double(s.slices) * s.rows * s.columns * double(s.angles.size());
  state.counters["per_voxel_view"] = benchmark::Counter(
      work, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// args: n, views, threads
void BM_FdkBackprojection(benchmark::State& state) {
  const CircularScan s = Scan(std::int32_t(state.range(0)), std::int32_t(state.range(1)));
  const FdkViews& views = Views(s);
  WorkOptions work;
  work.threads = int(state.range(2));
  for (auto _ : state)
    benchmark::DoNotOptimize(BackprojectForFdk(s, views, 0, s.slices, work));
  SetCounters(state, s);
}

// args: n, views, threads
void BM_Fdk(benchmark::State& state) {
  // Starts from unfiltered projections, so the time per voxel and view includes the filtering
  // here.
  const CircularScan s = Scan(std::int32_t(state.range(0)), std::int32_t(state.range(1)));
  std::vector<double> projections(
      s.angles.size() * std::size_t(s.detectorRows) * std::size_t(s.detectorColumns), 1.0);
  WorkOptions work;
  work.threads = int(state.range(2));
  for (auto _ : state)
    benchmark::DoNotOptimize(Fdk(s, projections, Filter::kRamp, work));
  SetCounters(state, s);
}

// The floor on one thread: for every view and voxel column a precomputed column place and row
// line, then one bilinear read and add per slice, from the same layout.
void BM_BilinearFloor(benchmark::State& state) {
  const CircularScan s = Scan(std::int32_t(state.range(0)), std::int32_t(state.range(1)));
  const FdkViews& views = Views(s);
  const auto n = std::size_t(s.columns), rows = std::size_t(s.detectorRows);
  const std::size_t per_view = rows * std::size_t(s.detectorColumns);
  for (auto _ : state) {
    std::vector<double> volume(n * n * n, 0.0);
    std::vector<double> sums(n * n);
    for (std::size_t y = 0; y < n; ++y) {
      std::fill(sums.begin(), sums.end(), 0.0);
      for (std::size_t v = 0; v < s.angles.size(); ++v) {
        const double* q = views.values.data() + v * per_view;
        for (std::size_t x = 0; x < n; ++x) {
          // The place stays inside the detector: at n = 128 it is at most 0.25 + 126 * 0.99 =
          // 124.99, so k + 1 is at most 125.
          const double column = 0.25 + double((x + v + y) % (n - 1)) * 0.99;
          const auto k = std::size_t(column);
          const double wk = column - double(k);
          const double* low = q + k * rows;
          const double* high = low + rows;
          const double first = 0.3, step = 0.97;
          double* out = sums.data() + x * n;
          // Slices run innermost because a detector column's rows lie side by side. At z = 2 the
          // row is 2.24, which reads j = 2 and 3 with weights 0.76 and 0.24.
          for (std::size_t z = 0; z < n; ++z) {
            const double row = first + double(z) * step;
            const auto j = std::size_t(row);
            const double wj = row - double(j);
            const double at_low = low[j] * (1 - wj) + low[j + 1] * wj;
            const double at_high = high[j] * (1 - wj) + high[j + 1] * wj;
            out[z] += at_low * (1 - wk) + at_high * wk;
          }
        }
      }
      // The sums are ordered by x, then z; they go into the slice-first volume once all views of
      // this y are added.
      for (std::size_t x = 0; x < n; ++x)
        for (std::size_t z = 0; z < n; ++z)
          volume[(z * n + y) * n + x] = sums[x * n + z];
    }
    benchmark::DoNotOptimize(volume.data());
  }
  SetCounters(state, s);
}

BENCHMARK(BM_BilinearFloor)->Args({128, 180})->Unit(benchmark::kMillisecond);
// Wall time is used because the calling thread's CPU time would miss the work of other threads.
BENCHMARK(BM_FdkBackprojection)
    ->Args({128, 180, 1})
    ->Args({128, 180, 15})
    ->Args({256, 360, 1})
    ->Args({256, 360, 15})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Fdk)->Args({256, 360, 15})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pelimor

BENCHMARK_MAIN();
