// The sinogram on one thread and on all, beside the plain walk along its rays (per_cell: the
// time per crossed cell), the system matrix's size as N grows, the phantom and FBP on one
// thread and on all, on the modified Shepp-Logan head at L = 1 with 180 angles over [0, 180)
// and the default rays. compare_skimage.py runs it beside scikit-image; alone:
//   build/bench/tomography/tomography_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "pass/projection.h"
#include "plain_walk.h"
#include "tomography/projection/phantom.h"
#include "tomography/projection/sinogram.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tracing/half_open_trace.h"

namespace pelimor {
namespace {

BeamGeometry Geometry(std::int32_t n) {
  return MakeBeamGeometry(1, n, EvenAngles(180));
}

int AllThreads() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::vector<Ray> SinogramRays(const BeamGeometry& geometry) {
  std::vector<Ray> rays;
  for (const Angle& angle : geometry.angles) {
    const std::vector<Ray> at = BeamRays(geometry, angle.degrees);
    rays.insert(rays.end(), at.begin(), at.end());
  }
  return rays;
}

// Time per crossed cell, shown in seconds.
benchmark::Counter PerCell(double cells) {
  return benchmark::Counter(
      cells, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Sinogram(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const BeamGeometry geometry = Geometry(n);
  const std::vector<double> phantom = MakePhantom(Phantom::kSheppLogan, n);
  WorkOptions work;
  work.threads = state.range(1) == 0 ? AllThreads() : static_cast<int>(state.range(1));
  for (auto _ : state)
    benchmark::DoNotOptimize(ComputeSinogram(geometry, phantom, work).values.data());
  double cells = 0;
  for (const Ray& ray : SinogramRays(geometry))
    cells += double(HalfOpenCount(geometry.blockLength, geometry.cellCount, ray));
  state.counters["threads"] = work.threads;
  state.counters["rays"] = double(geometry.rayCount) * double(geometry.angles.size());
  state.counters["cells"] = cells;
  state.counters["per_cell"] = PerCell(cells);
}

// The floor beside it: the plain walk in double precision along the same rays, on one thread.
void BM_SinogramPlainWalk(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const BeamGeometry geometry = Geometry(n);
  const std::vector<Ray> rays = SinogramRays(geometry);
  const std::int32_t origin = LayoutScene(geometry.blockLength, n).gridOrigin;
  std::vector<bench::WalkedCell> cells;
  double crossed = 0;
  for (auto _ : state) {
    crossed = 0;
    for (const Ray& ray : rays) {
      benchmark::DoNotOptimize(bench::Walk(ray, geometry.blockLength, n, origin, cells));
      crossed += double(cells.size());
    }
  }
  state.counters["cells"] = crossed;
  state.counters["per_cell"] = PerCell(crossed);
}
BENCHMARK(BM_SinogramPlainWalk)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
// threads 0: every core.
BENCHMARK(BM_Sinogram)
    ->Args({256, 1})
    ->Args({256, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SystemMatrix(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const BeamGeometry geometry = Geometry(n);
  WorkOptions work;
  work.threads = AllThreads();
  double bytes = 0;
  double entries = 0;
  for (auto _ : state) {
    const SystemMatrix a = BuildSystemMatrix(geometry, work);
    bytes = double(SystemMatrixBytes(a));
    entries = double(a.nonZeros());
  }
  state.counters["MiB"] = bytes / (1 << 20);
  state.counters["entries"] = entries;
  state.counters["bound_MiB"] = double(SystemMatrixBytesBound(geometry)) / (1 << 20);
}
BENCHMARK(BM_SystemMatrix)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The phantom's sampling, rows on threads.
void BM_Phantom(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  WorkOptions work;
  work.threads = state.range(1) == 0 ? AllThreads() : static_cast<int>(state.range(1));
  for (auto _ : state)
    benchmark::DoNotOptimize(MakePhantom(Phantom::kSheppLogan, n, work).data());
  state.counters["threads"] = work.threads;
}
BENCHMARK(BM_Phantom)
    ->Args({1024, 1})
    ->Args({1024, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Filtered backprojection (ramp, linear) without the matrix, rows on threads.
void BM_Fbp(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const BeamGeometry geometry = Geometry(n);
  WorkOptions all;
  all.threads = AllThreads();
  const Sinogram sinogram =
      ComputeSinogram(geometry, MakePhantom(Phantom::kSheppLogan, n, all), all);
  WorkOptions work;
  work.threads = state.range(1) == 0 ? AllThreads() : static_cast<int>(state.range(1));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        FilteredBackprojection(sinogram, Filter::kRamp, Interpolation::kLinear, work).data());
  state.counters["threads"] = work.threads;
}
BENCHMARK(BM_Fbp)
    ->Args({256, 1})
    ->Args({256, 0})
    ->Args({1024, 1})
    ->Args({1024, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace pelimor

BENCHMARK_MAIN();
