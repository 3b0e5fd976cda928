// The iterations and the matrix on one thread and on several, with the matrix and without, on
// the modified Shepp-Logan head at L = 1 with 180 angles over [0, 180) and the default rays;
// and the floor an iteration with the matrix is measured against: reading the bytes of the
// matrix and of its transposed copy once each (A x reads the one, A^T y the other) on every
// thread.
//   build/bench/tomography/iteration_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "tomography/projection/phantom.h"
#include "tomography/projection/projector.h"
#include "tomography/projection/sinogram.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tomography/runtime/step_pool.h"
#include "tracing/half_open_terms.h"

namespace pelimor {
namespace {

int Threads(std::int64_t asked) {
  return asked == 0 ? std::max(1, static_cast<int>(std::thread::hardware_concurrency()))
                    : static_cast<int>(asked);
}

struct Scene {
  BeamGeometry geometry;
  Sinogram sinogram;
  SystemMatrix matrix;
};

const Scene& SceneOf(std::int32_t n) {
  static std::vector<std::unique_ptr<Scene>> scenes;
  for (const auto& scene : scenes) {
    if (scene->geometry.cellCount == n)
      return *scene;
  }
  const BeamGeometry geometry = MakeBeamGeometry(1, n, EvenAngles(180));
  WorkOptions all;
  Sinogram sinogram = ComputeSinogram(geometry, MakePhantom(Phantom::kSheppLogan, n), all);
  SystemMatrix matrix = BuildSystemMatrix(geometry, all);
  scenes.push_back(
      std::make_unique<Scene>(Scene{geometry, std::move(sinogram), std::move(matrix)}));
  return *scenes.back();
}

// Args: N, threads (0: every core), 1 for the matrix-free projector.
void BM_SirtIteration(benchmark::State& state) {
  const Scene& scene = SceneOf(static_cast<std::int32_t>(state.range(0)));
  const int threads = Threads(state.range(1));
  const std::unique_ptr<Projector> projector =
      state.range(2) == 1 ? MakeMatrixFreeProjector(scene.geometry, threads)
                          : MakeMatrixProjector(scene.matrix, scene.geometry, threads);
  const auto sirt = MakeAlgorithm(Method::kSirt, *projector, scene.sinogram.values, scene.geometry);
  for (auto _ : state)
    sirt->Iterate();
  state.counters["threads"] = threads;
}
BENCHMARK(BM_SirtIteration)
    ->Args({256, 1, 0})
    ->Args({256, 8, 0})
    ->Args({256, 0, 0})
    ->Args({256, 1, 1})
    ->Args({256, 8, 1})
    ->Args({512, 0, 0})
    ->Args({512, 0, 1})
    ->Args({512, 1, 0})
    ->Args({512, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One product alone, to tell the walk's cost from the rest of an iteration's. Args: N,
// threads (0: every core), 1 for the matrix-free projector, and the product: 0 A x, 1 A^T y,
// 2 both from one walk (ForwardBack). entries/s: the matrix's entries over the time.
void BM_Product(benchmark::State& state) {
  const Scene& scene = SceneOf(static_cast<std::int32_t>(state.range(0)));
  const int threads = Threads(state.range(1));
  const std::unique_ptr<Projector> projector =
      state.range(2) == 1 ? MakeMatrixFreeProjector(scene.geometry, threads)
                          : MakeMatrixProjector(scene.matrix, scene.geometry, threads);
  const Eigen::VectorXd x = Eigen::VectorXd::Ones(projector->Cols());
  const Eigen::VectorXd w = Eigen::VectorXd::Ones(projector->Rows());
  Eigen::VectorXd y, back;
  for (auto _ : state) {
    switch (state.range(3)) {
      case 0:
        projector->Forward(x, y);
        break;
      case 1:
        projector->Back(w, back);
        break;
      default:
        projector->ForwardBack(x, y, nullptr, w, back);
        break;
    }
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = threads;
  state.counters["entries/s"] = benchmark::Counter(double(scene.matrix.nonZeros()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Product)
    ->ArgsProduct({{512}, {1, 0}, {0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The walk alone, every ray's cells and chords found and nothing done with them: the floor of
// a product without the matrix, against an iteration with it. Args: N, threads (0: every
// core). entries/s: the matrix's entries over the time.
void BM_Walk(benchmark::State& state) {
  const Scene& scene = SceneOf(static_cast<std::int32_t>(state.range(0)));
  const BeamGeometry& g = scene.geometry;
  std::vector<Ray> rays;
  for (std::size_t view = 0; view < g.angles.size(); ++view) {
    const std::vector<Ray> view_rays = ViewRays(g, view);
    rays.insert(rays.end(), view_rays.begin(), view_rays.end());
  }
  StepPool pool(Threads(state.range(1)));
  const std::int64_t per_step = 256;
  const auto steps = static_cast<std::int64_t>((rays.size() + per_step - 1) / per_step);
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(steps));
  for (auto _ : state) {
    pool.Run(steps, [&](std::int64_t step) {
      HalfOpenWalker walker(g.blockLength, g.cellCount);
      const auto first = static_cast<std::size_t>(step * per_step);
      const std::size_t end = std::min(rays.size(), first + per_step);
      std::uint64_t count = 0;
      for (std::size_t r = first; r < end; ++r)
        count += walker.Terms(rays[r]).size();
      counts[static_cast<std::size_t>(step)] = count;
    });
    benchmark::DoNotOptimize(counts.data());
  }
  state.counters["threads"] = pool.Threads();
  state.counters["entries/s"] = benchmark::Counter(double(scene.matrix.nonZeros()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Walk)->Args({512, 1})->Args({512, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SartIteration(benchmark::State& state) {
  const Scene& scene = SceneOf(static_cast<std::int32_t>(state.range(0)));
  const int threads = Threads(state.range(1));
  const std::unique_ptr<Projector> projector =
      MakeMatrixProjector(scene.matrix, scene.geometry, threads);
  const auto sart = MakeAlgorithm(Method::kSart, *projector, scene.sinogram.values, scene.geometry);
  for (auto _ : state)
    sart->Iterate();
  state.counters["threads"] = threads;
}
BENCHMARK(BM_SartIteration)
    ->Args({256, 1})
    ->Args({256, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Args: N, threads, subsets (1: MLEM).
void BM_OsemIteration(benchmark::State& state) {
  const Scene& scene = SceneOf(static_cast<std::int32_t>(state.range(0)));
  const int threads = Threads(state.range(1));
  const std::unique_ptr<Projector> projector =
      MakeMatrixProjector(scene.matrix, scene.geometry, threads);
  IterativeOptions options;
  options.subsets = static_cast<std::int32_t>(state.range(2));
  const auto osem =
      MakeAlgorithm(Method::kOsem, *projector, scene.sinogram.values, scene.geometry, options);
  for (auto _ : state)
    osem->Iterate();
  state.counters["threads"] = threads;
}
BENCHMARK(BM_OsemIteration)
    ->Args({256, 1, 1})
    ->Args({256, 8, 1})
    ->Args({256, 1, 8})
    ->Args({256, 8, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every byte of A and of A^T in the same compressed form read once, on every thread: the
// floor of an iteration with the matrix (whose projector keeps its copy of A^T in fewer bytes). The
// bits are summed as integers, which the compiler vectorises, so that memory and not the additions
// sets the time.
void BM_MatrixBytesTwice(benchmark::State& state) {
  const Scene& scene = SceneOf(static_cast<std::int32_t>(state.range(0)));
  const SystemMatrix& a = scene.matrix;
  const Eigen::SparseMatrix<double, Eigen::ColMajor> transposed = a;
  StepPool pool(Threads(0));
  const std::int64_t pieces = 256;
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(pieces));
  const auto read = [&](const double* values, const int* indices, std::int64_t entries) {
    pool.Run(pieces, [&](std::int64_t piece) {
      const std::int64_t first = entries * piece / pieces, end = entries * (piece + 1) / pieces;
      std::uint64_t sum = 0, indices_sum = 0;
      for (std::int64_t e = first; e < end; ++e) {
        sum += std::bit_cast<std::uint64_t>(values[e]);
        indices_sum += std::uint32_t(indices[e]);
      }
      sums[static_cast<std::size_t>(piece)] = sum + indices_sum;
    });
    benchmark::DoNotOptimize(sums.data());
  };
  for (auto _ : state) {
    read(a.valuePtr(), a.innerIndexPtr(), a.nonZeros());
    read(transposed.valuePtr(), transposed.innerIndexPtr(), transposed.nonZeros());
  }
  state.counters["MiB"] = double(2 * SystemMatrixBytes(a)) / (1 << 20);
}
BENCHMARK(BM_MatrixBytesTwice)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MatrixBuild(benchmark::State& state) {
  const BeamGeometry geometry =
      MakeBeamGeometry(1, static_cast<std::int32_t>(state.range(0)), EvenAngles(180));
  WorkOptions work;
  work.threads = Threads(state.range(1));
  for (auto _ : state)
    benchmark::DoNotOptimize(BuildSystemMatrix(geometry, work).nonZeros());
  state.counters["threads"] = work.threads;
}
BENCHMARK(BM_MatrixBuild)
    ->Args({256, 1})
    ->Args({256, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace pelimor

BENCHMARK_MAIN();
