// Volumes back from their projections: reconstruct's overload for a VolumeGeometry (FDK and
// the iterations over the volume projector), and the pieces pelimor.dask splits over a
// cluster (FDK's filtered views and slabs, a slab's geometry).
#include "volume_reconstruction_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "arrays.h"
#include "tomography/geometry/volume_slab.h"
#include "tomography/reconstruction/fdk.h"
#include "tomography/reconstruction/volume_iterative.h"
#include "watch.h"

namespace py = pybind11;

namespace pelimor::python {
namespace {

// Turns projections back into volumes, in one call or slab by slab for a cluster.
// ReconstructVolume checks its arguments, then takes one of two paths: FDK for a circular scan,
// which runs once and returns, or an iterative method that steps over a shared projector until the
// count is reached or the objective settles. Both run under a Watch, which also carries the Python
// callback. The slab functions use the same FDK parts on a window of views and detector rows, with
// indices that refer to the whole scan.
std::vector<py::ssize_t> ProjectionShape(const VolumeGeometry& g) {
  return {py::ssize_t(g.Views()), g.detectorRows, g.detectorColumns};
}

std::vector<py::ssize_t> VolumeShape3(const VolumeGeometry& g) {
  return {g.volume.slices, g.volume.rows, g.volume.columns};
}

// float32 or float64, as dtype asks; the values kept in single precision where float32 is
// asked (every sum in double).
bool SinglePrecision(const py::object& dtype) {
  // NumPy itself reads the dtype, so "f4", "single" and numpy.float32 all come out equal to
  // float32. Anything else, such as int32 or float16, is refused below with NumPy's own name for
  // it.
  const py::object numpy = py::module_::import("numpy");
  const py::object kind = numpy.attr("dtype")(dtype);
  if (kind.equal(numpy.attr("dtype")("float32")))
    return true;
  if (kind.equal(numpy.attr("dtype")("float64")))
    return false;
  throw std::invalid_argument("dtype must be float32 or float64, not " +
                              std::string(py::str(kind)));
}

// Hands a finished volume to Python in the precision asked for. The values are given up by the
// caller: in double they are moved into the array, in single they are narrowed into a new vector.
py::object VolumeOut(std::vector<double>&& values, const VolumeGeometry& g, bool single) {
  if (!single)
    return ToArray(std::move(values), VolumeShape3(g));
  return ToArray(std::vector<float>(values.begin(), values.end()), VolumeShape3(g));
}

// FilterFromName also knows a name for no filter at all, which is refused here like an unknown
// name.
Filter FilterArgument(const std::string& name) {
  const std::optional<Filter> filter = FilterFromName(name);
  if (!filter || *filter == Filter::kNone)
    throw std::invalid_argument("filter must be ramp, shepp-logan, cosine, hamming or hann, not '" +
                                name + "'");
  return *filter;
}

// Reconstructs with FDK or an iterative method. The FDK branch returns early and leaves the
// iteration settings (iterations, relaxation, clip, initial, subsets, tolerance and so on) unread;
// the iterative branch leaves the filter unread in turn. Only the callback's type is checked for
// both.
py::object ReconstructVolume(const InArray& projections, const VolumeGeometry& g,
                             const std::string& method, int iterations, const std::string& filter,
                             std::optional<double> relaxation, bool nonnegative,
                             const py::object& callback, std::optional<int> threads, bool progress,
                             std::optional<std::pair<double, double>> clip,
                             std::optional<InArray> initial, std::optional<std::int32_t> subsets,
                             std::optional<double> tv_lambda, std::optional<double> tolerance,
                             const py::object& dtype) {
  const bool single = SinglePrecision(dtype);
  const int thread_count = ThreadsArgument(threads);
  // Tested up front, so that a wrong callback fails at once and not after a long first iteration.
  if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
    throw py::type_error("callback must be callable");
  std::vector<double> values = CheckedArray(projections, "projections", ProjectionShape(g));
  // FDK is matched by name here because it isn't one of the VolumeMethod iterations looked up
  // below.
  if (method == "fdk") {
    const Filter chosen = FilterArgument(filter);
    const CircularScan scan = CircularScanOf(g);
    Watch watch(BarLabel(progress, "fdk"));
    if (single) {
      std::vector<float> floats(values.begin(), values.end());
      values = {};
      std::vector<float> volume =
          watch.Run([&] { return Fdk(scan, std::move(floats), chosen, watch.Work(thread_count)); });
      return ToArray(std::move(volume), VolumeShape3(g));
    }
    // The projections are moved into Fdk, so values must not be read after this. The branch
    // returns without needing them again.
    std::vector<double> volume =
        watch.Run([&] { return Fdk(g, std::move(values), chosen, watch.Work(thread_count)); });
    return ToArray(std::move(volume), VolumeShape3(g));
  }
  const std::optional<VolumeMethod> which = VolumeMethodFromName(method);
  if (!which)
    throw std::invalid_argument(
        "method must be fdk, sirt, cgls, os-sart, mlem, osem or tv for a "
        "volume, not '" +
        method + "'");
  // Zero is allowed: the loop doesn't run and the method's starting volume is returned.
  if (iterations < 0)
    throw std::invalid_argument("iterations must be 0 or more (it is " +
                                std::to_string(iterations) + ")");
  // The condition is written as what a good value meets and then negated, so NaN and infinity are
  // refused along with negative numbers. A tolerance left unset skips the test.
  if (tolerance && !(std::isfinite(*tolerance) && *tolerance >= 0))
    throw std::invalid_argument("tolerance must be finite and 0 or more");
  VolumeIterativeOptions options;
  options.relaxation = relaxation;
  options.nonNegative = nonnegative;
  if (clip)
    options.clip = ValueRange{clip->first, clip->second};
  if (initial)
    options.initial = CheckedArray(*initial, "initial", VolumeShape3(g));
  options.subsets = subsets;
  // Without tv_lambda the options keep their own default weight.
  if (tv_lambda)
    options.lambda = *tv_lambda;
  Watch watch(BarLabel(progress, method));
  const WorkOptions work = watch.Work(thread_count);
  std::vector<double> volume = watch.Run([&] {
    // The projector is declared before the iteration that works over it, so it is destroyed after
    // it.
    const VolumeProjector projector(g, thread_count);
    // Cancelling is wired up before the iteration is made, so that projections done while setting
    // it up can be interrupted too.
    projector.SetCancel(work.cancel);
    const std::unique_ptr<VolumeIteration> run =
        MakeVolumeIteration(*which, projector, values, options);
    for (int i = 0; i < iterations; ++i) {
      // The objective has to be read before the step, as Iterate moves the volume on and the
      // stopping test needs both values.
      const double before = run->Objective();
      run->Iterate();
      if (work.progress)
        work.progress(i + 1, iterations);
      if (!callback.is_none()) {
        // The callback is Python code, so it goes through the Watch to the calling thread instead
        // of running inside the work directly.
        watch.Call([&] {
          // Python gets its own copy, so a callback that writes to its volume or keeps it can't
          // disturb the iterations. The copy is made each time, and only when there is a callback.
          std::vector<double> copy = run->Values();
          callback(i + 1, VolumeOut(std::move(copy), g, single), run->Residual());
        });
      }
      // Tested last, so the iteration that settles is still reported to the progress bar and the
      // callback. With a tolerance of 0.001, a step from 1000 to 999.5 changes the objective by
      // 0.0005 of its value and ends the loop.
      if (ObjectiveSettled(tolerance, before, run->Objective()))
        break;
    }
    // The values are copied out here because the iteration that holds them ends with this
    // function.
    return run->Values();
  });
  return VolumeOut(std::move(volume), g, single);
}

constexpr const char* kVolumeDoc =
    R"doc(With a VolumeGeometry: the (Nz, Ny, Nx) volume back from (views, rows, columns) projections.

method: "fdk" (Feldkamp, Davis and Kress, for a circular orbit: flat or cylindrical detector,
Parker's weights on a short scan, a displaced detector's weights; filter as for fbp) or, for any
geometry, "sirt", "cgls", "os-sart" (subsets of consecutive views, 20 views a subset by
default), "mlem", "osem" or "tv" (tv_lambda times the 3D total variation) over the exact voxel
projector, without a stored matrix. relaxation, nonnegative and clip as for slices (sirt and
os-sart; nonnegative for tv too); initial: an (Nz, Ny, Nx) volume to start from; tolerance:
stop once an iteration changes the objective by at most this fraction.
callback(iteration, volume, residual) after each iteration, on the calling thread.
dtype: float64, or float32 to keep the projections, FDK's filtered views and the volume in
single precision (every sum in double) and return float32.
)doc";

}  // namespace

// pybind11 picks the overload by argument types alone. An exception thrown inside
// ReconstructVolume, for an unknown method say, goes to the caller and doesn't make it try the
// other overload.
void RegisterVolumeReconstruction(py::module_& m) {
  using namespace pybind11::literals;
  // An overload of the slice's reconstruct: pybind11 tries it when the geometry is a volume's.
  m.def("reconstruct", &ReconstructVolume, "projections"_a, "geometry"_a, "method"_a = "fdk",
        "iterations"_a = 100, "filter"_a = "ramp", "relaxation"_a = py::none(),
        "nonnegative"_a = false, "callback"_a = py::none(), "threads"_a = py::none(),
        "progress"_a = false, py::kw_only(), "clip"_a = py::none(), "initial"_a = py::none(),
        "subsets"_a = py::none(), "tv_lambda"_a = py::none(), "tolerance"_a = py::none(),
        "dtype"_a = "float64", kVolumeDoc);

  // The slab comes back as an ordinary VolumeGeometry, so the other functions here take it like
  // any scan.
  m.def(
      "_slab_geometry",
      [](const VolumeGeometry& g, std::int32_t first, std::int32_t count) {
        return SlabGeometry(g, first, count);
      },
      "geometry"_a, "first"_a, "count"_a);

  // One slab of a cluster's FDK, or one part of it: views [first_view, ...) and detector rows
  // [first_row, ...) (those its cone touches) filtered where they lie and backprojected. With
  // every view it is the slab bit for bit; parts by views add up to it to rounding.
  m.def(
      "_fdk_slab",
      [](const InArray& window, const VolumeGeometry& g, std::int32_t first, std::int32_t count,
         std::size_t first_row, std::size_t first_view, const std::string& filter,
         std::optional<int> threads) {
        const py::buffer_info info = window.request();
        // For an array that isn't 3-D the sizes are set to 0 instead of reading shape entries that
        // may not exist; CheckedArray then sees a shape that can't match.
        const py::ssize_t views = info.ndim == 3 ? info.shape[0] : 0;
        const py::ssize_t rows = info.ndim == 3 ? info.shape[1] : 0;
        std::vector<double> values =
            CheckedArray(window, "projections", {views, rows, g.detectorColumns});
        // The geometry is that of the whole scan, not of the slab, and first, first_row and
        // first_view count within it. A window of 30 views with first_view 90 stands for views 90
        // to 119.
        const CircularScan scan = CircularScanOf(g);
        const Filter chosen = FilterArgument(filter);
        const int thread_count = ThreadsArgument(threads);
        Watch watch;
        std::vector<double> slab = watch.Run([&] {
          const WorkOptions work = watch.Work(thread_count);
          // The window is moved into the filter, and the filtered part lives just until the
          // backprojection below has used it. Both steps share one set of work options.
          const FdkViews part =
              FilterPartForFdk(scan, std::move(values), first_view, std::size_t(views), first_row,
                               std::size_t(rows), chosen, work);
          return BackprojectForFdk(scan, part, first, count, work);
        });
        // The array holds just the slab's count of slices, with the full rows and columns; its
        // first slice is slice first of the whole volume.
        return ToArray(std::move(slab), {count, g.volume.rows, g.volume.columns});
      },
      "window"_a, "geometry"_a, "first"_a, "count"_a, "first_row"_a, "first_view"_a = 0,
      "filter"_a = "ramp", "threads"_a = py::none());
  m.def(
      "_fdk_rows",
      [](const VolumeGeometry& g, std::int32_t first, std::int32_t count) {
        // Tells which detector rows a slab needs, so a caller can cut the window for _fdk_slab and
        // know its first_row before loading any projections.
        return FdkRowsOfSlab(CircularScanOf(g), first, count);
      },
      "geometry"_a, "first"_a, "count"_a);
}

}  // namespace pelimor::python
