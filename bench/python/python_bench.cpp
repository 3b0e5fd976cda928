// The Python module beside the tool's own computation and beside scikit-image, on one scene:
// the modified Shepp-Logan head, N = 256, L = 1, 180 angles, the default 366 rays. Each
// benchmark runs its two sides in turn in every iteration and reports both medians' ratio as
// counters, so that the machine's speed and its drift drop out:
//   BM_BindingOverhead  pelimor.sinogram from Python against ComputeSinogram on the same
//                       doubles and threads (overhead_percent = python / core - 1), and against
//                       the tool's call, which sums the extended values it parsed
//                       (tool_overhead_percent = python / tool - 1)
//   BM_AgainstSkimage   pelimor.radon against skimage.transform.radon (circle=False, the same
//                       image and theta): ratio = pelimor / skimage
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tomography/geometry/beam.h"
#include "tomography/projection/phantom.h"
#include "tomography/projection/sinogram.h"

namespace py = pybind11;

namespace pelimor {
namespace {

constexpr std::int32_t kCells = 256;
constexpr std::int32_t kAngles = 180;

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <typename Run>
double Seconds(const Run& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BindingOverhead(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const BeamGeometry g = MakeBeamGeometry(1, kCells, EvenAngles(kAngles));
  const std::vector<double> head = MakePhantom(Phantom::kSheppLogan, kCells);
  // The tool sums extended values parsed from the cells' texts.
  const std::vector<long double> cells(head.begin(), head.end());
  const py::module_ pelimor = py::module_::import("pelimor");
  const py::object geometry = pelimor.attr("parallel_beam")(kCells, 1, kAngles);
  const py::object values = pelimor.attr("phantom")("shepp-logan", kCells);
  const py::object sinogram = pelimor.attr("sinogram");
  std::vector<double> tool, core, python;
  for (auto _ : state) {
    tool.push_back(Seconds([&] {
      benchmark::DoNotOptimize(ComputeSinogram(g, cells, WorkOptions{threads, {}, nullptr}));
    }));
    core.push_back(Seconds([&] {
      benchmark::DoNotOptimize(ComputeSinogram(g, head, WorkOptions{threads, {}, nullptr}));
    }));
    python.push_back(
        Seconds([&] { benchmark::DoNotOptimize(sinogram(values, geometry, threads)); }));
  }
  state.counters["tool_ms"] = Median(tool) * 1e3;
  state.counters["core_ms"] = Median(core) * 1e3;
  state.counters["python_ms"] = Median(python) * 1e3;
  state.counters["overhead_percent"] = (Median(python) / Median(core) - 1) * 100;
  state.counters["tool_overhead_percent"] = (Median(python) / Median(tool) - 1) * 100;
}
BENCHMARK(BM_BindingOverhead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_AgainstSkimage(benchmark::State& state) {
  const py::module_ pelimor = py::module_::import("pelimor");
  const py::module_ skimage = py::module_::import("skimage.transform");
  const py::object numpy = py::module_::import("numpy");
  const py::object image = pelimor.attr("phantom")("shepp-logan", kCells);
  const py::object theta = numpy.attr("arange")(kAngles);
  const py::object ours = pelimor.attr("radon");
  const py::object theirs = skimage.attr("radon");
  std::vector<double> pelimor_times, skimage_times;
  for (auto _ : state) {
    pelimor_times.push_back(Seconds([&] { ours(image, theta, py::arg("circle") = false); }));
    skimage_times.push_back(Seconds([&] { theirs(image, theta, py::arg("circle") = false); }));
  }
  state.counters["pelimor_ms"] = Median(pelimor_times) * 1e3;
  state.counters["skimage_ms"] = Median(skimage_times) * 1e3;
  state.counters["ratio"] = Median(pelimor_times) / Median(skimage_times);
}
BENCHMARK(BM_AgainstSkimage)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
}  // namespace pelimor

int main(int argc, char** argv) {
  const py::scoped_interpreter interpreter;
  py::module_::import("sys").attr("path").attr("insert")(0, PELIMOR_PYTHON_DIR);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
