// The volume projector on the modified Shepp-Logan head at 256^3 (L = 1) onto a circular cone
// of 360 views over [0, 360) with a 256 x 256 detector (D = E = 512, pitch 2): forward and
// back on one thread and on all, beside a plain double-precision walk (Amanatides and Woo's
// traversal, as every fast CPU ray caster runs it) along the same rays. Each iteration takes 8
// views 45 degrees apart, the next 8 one degree on; per_voxel is the time per crossed voxel.
// Backprojection sums one view at a time, as an iterative method's subsets would.
//   build/bench/tomography/volume_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "tomography/geometry/volume_geometry.h"
#include "tomography/projection/phantom3d.h"
#include "tomography/projection/projector3d.h"
#include "tracing/voxel_walk.h"

namespace pelimor {
namespace {

constexpr std::int32_t kSide = 256;
constexpr std::int64_t kViewsPerIteration = 8;

int AllThreads() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

struct Scene {
  VolumeGeometry geometry;
  std::vector<double> volume;
  std::vector<double> projections;
  // Voxels crossed by each view's rays.
  std::vector<double> voxels;
};

const Scene& TheScene() {
  static const Scene scene = [] {
    ConeRequest request;
    for (int j = 0; j < 360; ++j)
      request.angles.push_back(j);
    request.detectorShape = std::pair{kSide, kSide};
    Scene s;
    s.geometry = MakeConeGeometry({kSide, kSide, kSide}, 1, request);
    WorkOptions work;
    work.threads = AllThreads();
    s.volume = MakePhantom3D(Phantom3D::kSheppLogan, s.geometry.volume, 1, work);
    s.projections.assign(std::size_t(s.geometry.Rays()), 1.0);
    s.voxels.assign(360, 0.0);
    RunSteps(360, work, [&](std::int64_t view) {
      VoxelWalker walker({kSide, kSide, kSide}, 1);
      struct Count {
        double count = 0;
        void Take(std::int64_t, double) { ++count; }
      } count;
      for (std::int32_t j = 0; j < kSide; ++j) {
        for (std::int32_t k = 0; k < kSide; ++k) {
          const Ray3 ray = VolumeRay(s.geometry, view, j, k);
          walker.Walk(ray.p1, ray.p2, count);
        }
      }
      s.voxels[std::size_t(view)] = count.count;
    });
    return s;
  }();
  return scene;
}

// Time per crossed voxel, shown in seconds.
benchmark::Counter PerVoxel(double voxels) {
  return benchmark::Counter(voxels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The views of the next iteration: 8 spread round the turn, one degree on from the last's.
std::vector<std::int64_t> NextViews(std::int64_t& at) {
  std::vector<std::int64_t> views;
  for (std::int64_t j = 0; j < kViewsPerIteration; ++j)
    views.push_back(at + 45 * j);
  at = (at + 1) % 45;
  return views;
}

double Voxels(const Scene& scene, const std::vector<std::int64_t>& views) {
  double total = 0;
  for (const std::int64_t v : views)
    total += scene.voxels[std::size_t(v)];
  return total;
}

void BM_VolumeForward(benchmark::State& state) {
  const Scene& scene = TheScene();
  const int threads = state.range(0) == 0 ? AllThreads() : int(state.range(0));
  VolumeProjector projector(scene.geometry, threads);
  std::vector<double> out(std::size_t(scene.geometry.RaysPerView()));
  std::int64_t at = 0;
  double voxels = 0;
  for (auto _ : state) {
    const std::vector<std::int64_t> views = NextViews(at);
    for (const std::int64_t v : views)
      projector.Forward(scene.volume, out, {v, 1});
    benchmark::DoNotOptimize(out.data());
    voxels += Voxels(scene, views);
  }
  state.counters["threads"] = threads;
  state.counters["cores"] = AllThreads();
  state.counters["per_voxel"] = PerVoxel(voxels);
}

void BM_VolumeBack(benchmark::State& state) {
  const Scene& scene = TheScene();
  const int threads = state.range(0) == 0 ? AllThreads() : int(state.range(0));
  VolumeProjector projector(scene.geometry, threads);
  const std::span<const double> in(scene.projections.data(),
                                   std::size_t(scene.geometry.RaysPerView()));
  std::vector<double> volume(scene.volume.size());
  std::int64_t at = 0;
  double voxels = 0;
  for (auto _ : state) {
    const std::vector<std::int64_t> views = NextViews(at);
    for (const std::int64_t v : views)
      projector.Back(in, volume, {v, 1});
    benchmark::DoNotOptimize(volume.data());
    voxels += Voxels(scene, views);
  }
  state.counters["threads"] = threads;
  state.counters["cores"] = AllThreads();
  state.counters["per_voxel"] = PerVoxel(voxels);
}

// Amanatides and Woo's traversal in double: the next plane of each axis at t_max, one step
// of t_delta between planes, the voxel's length (next - t) |d|.
double PlainWalkSum(const std::vector<double>& volume, const Ray3& ray) {
  constexpr std::int32_t n = kSide;
  const double lo = -n / 2.0, hi = n / 2.0;
  double d[3], t0 = 0, t1 = 1;
  for (int a = 0; a < 3; ++a) {
    d[a] = ray.p2[a] - ray.p1[a];
    if (d[a] == 0) {
      if (ray.p1[a] < lo || ray.p1[a] >= hi)
        return 0;
      continue;
    }
    double ta = (lo - ray.p1[a]) / d[a], tb = (hi - ray.p1[a]) / d[a];
    if (ta > tb)
      std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  if (!(t0 < t1))
    return 0;
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  int cell[3], step[3];
  double t_max[3], t_delta[3];
  const double t_mid = t0 + 1e-9 * (t1 - t0);
  for (int a = 0; a < 3; ++a) {
    const double at = ray.p1[a] + t_mid * d[a];
    cell[a] = std::clamp(static_cast<int>(std::floor(at - lo)), 0, n - 1);
    step[a] = d[a] > 0 ? 1 : -1;
    if (d[a] == 0) {
      t_max[a] = INFINITY;
      t_delta[a] = INFINITY;
      continue;
    }
    const double next = lo + cell[a] + (d[a] > 0 ? 1 : 0);
    t_max[a] = (next - ray.p1[a]) / d[a];
    t_delta[a] = 1 / std::fabs(d[a]);
  }
  double t = t0, sum = 0;
  for (;;) {
    const int a =
        t_max[0] < t_max[1] ? (t_max[0] < t_max[2] ? 0 : 2) : (t_max[1] < t_max[2] ? 1 : 2);
    const double next = std::min(t_max[a], t1);
    sum += volume[std::size_t((cell[2] * n + cell[1]) * n + cell[0])] * ((next - t) * length);
    if (next >= t1)
      return sum;
    t = next;
    cell[a] += step[a];
    if (cell[a] < 0 || cell[a] >= n)
      return sum;
    t_max[a] += t_delta[a];
  }
}

void BM_PlainWalk(benchmark::State& state) {
  const Scene& scene = TheScene();
  const VolumeGeometry& g = scene.geometry;
  std::vector<double> out(std::size_t(kViewsPerIteration * g.RaysPerView()));
  std::int64_t at = 0;
  double voxels = 0;
  for (auto _ : state) {
    const std::vector<std::int64_t> views = NextViews(at);
    std::size_t i = 0;
    for (const std::int64_t v : views) {
      for (std::int32_t j = 0; j < g.detectorRows; ++j) {
        for (std::int32_t k = 0; k < g.detectorColumns; ++k)
          out[i++] = PlainWalkSum(scene.volume, VolumeRay(g, v, j, k));
      }
    }
    benchmark::DoNotOptimize(out.data());
    voxels += Voxels(scene, views);
  }
  state.counters["per_voxel"] = PerVoxel(voxels);
}

BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeForward)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeBack)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pelimor

BENCHMARK_MAIN();
