// reconstruct, and the blocks of reconstruct_stack: one set of arguments and checks for both.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "tomography/files/geometry_json.h"
#include "tomography/geometry/beam.h"
#include "tomography/projection/projector.h"
#include "tomography/projection/sinogram.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/reconstruction/plan.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tomography/runtime/memory.h"
#include "watch.h"

namespace py = pybind11;

namespace pelimor::python {
namespace {

// Turns Python's reconstruction arguments into a checked plan and carries it out on one sinogram
// or on a stack of slices. The arguments travel as optionals, where an empty one means the
// method's default: RequestOf reads the names, PlanReconstruction settles the options and whether
// the matrix is stored, and ReconstructSlices runs each slice with the result. Iterative methods
// work through a projector, either over a system matrix shared by simultaneous calls with the same
// beam or by walking the rays; the others take the sinogram directly. SartOf is a path of its own
// that bypasses the planner and the shared matrices. Long work runs in a Watch off the GIL, while
// warnings and callbacks need it held.
struct ReconstructionArguments {
  // Besides choosing the method, this text labels the progress bar of each slice.
  std::string method;
  std::optional<int> iterations;
  std::optional<std::string> filter;
  std::optional<std::string> interpolation;
  std::optional<double> relaxation;
  std::optional<bool> nonNegative;  // None: the method's default
  // The lower bound comes first, then the upper.
  std::optional<std::pair<double, double>> clip;
  std::optional<std::int32_t> subsets;
  std::optional<double> tvLambda;
  std::optional<double> tolerance;
  // Three states: true walks the rays, false insists on the stored matrix, and None leaves the
  // choice to the planner, which goes by the memory available.
  std::optional<bool> matrixFree;
};

// The table's options as reconstruct names them.
std::string ArgumentName(MethodOption option) {
  // lambda is a reserved word in Python and cannot name an argument, so messages about that option
  // must say tv_lambda, the name the caller typed.
  switch (option) {
    case MethodOption::kLambda:
      return "tv_lambda";
    case MethodOption::kFanFbp:
      return "fan_fbp";
    default:
      return std::string(OptionName(option));
  }
}

// The arguments as given (None: the method's default), their names read.
ReconstructionRequest RequestOf(const ReconstructionArguments& r) {
  ReconstructionRequest request;
  const std::optional<Method> method = MethodFromName(r.method);
  if (!method)
    throw std::invalid_argument("method needs " + MethodNames() + ", not '" + r.method + "'");
  request.method = *method;
  request.iterations = r.iterations;
  // An absent filter leaves the request's field empty for the planner to fill. Only a name that
  // was given and not recognised raises, so the two cases are not confused.
  if (r.filter) {
    request.filter = FilterFromName(*r.filter);
    if (!request.filter)
      throw std::invalid_argument("filter needs one of " + std::string(FilterNames()) + ", not '" +
                                  *r.filter + "'");
  }
  // As with the filter, None stays empty and only an unknown name raises.
  if (r.interpolation) {
    request.interpolation = InterpolationFromName(*r.interpolation);
    if (!request.interpolation)
      throw std::invalid_argument("interpolation needs one of " +
                                  std::string(InterpolationNames()) + ", not '" + *r.interpolation +
                                  "'");
  }
  request.relaxation = r.relaxation;
  request.nonNegative = r.nonNegative;
  if (r.clip)
    request.clip = ValueRange{r.clip->first, r.clip->second};
  request.subsets = r.subsets;
  request.lambda = r.tvLambda;
  request.tolerance = r.tolerance;
  // None and False become the same here. ReconstructSlices goes back to the original argument
  // where the difference matters, in deciding whether the build must check the memory itself.
  request.matrixFree = r.matrixFree.value_or(false);
  return request;
}

// The planner's refusal, the field named as the argument.
template <typename Call>
auto Checked(Call&& call) {
  // The error carries the option it concerns rather than a finished text, so the message can be
  // composed here with the Python name. Other exceptions pass through untouched, and the call's
  // own result is returned.
  try {
    return call();
  } catch (const ReconstructionRequestError& e) {
    throw std::invalid_argument(e.Message(ArgumentName(e.Field())));
  }
}

// What the tool says on standard error, as Python warnings: the options the method does not
// read, and a matrix left out for want of memory. Raises when a filter makes them errors.
void Warn(const ReconstructionPlan& plan) {
  // This needs the GIL, so it is called between runs and not from inside one.
  for (const MethodOption option : plan.unused) {
    const std::string text = UnusedOptionText(plan.method, option, ArgumentName(option));
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0)
      throw py::error_already_set();
  }
  // The refusal is a warning and not an error because the work goes on by walking the rays, which
  // gives the same values. The planner's reason opens the text.
  if (plan.matrixRefused) {
    const std::string text =
        *plan.matrixRefused + "; iterating without the matrix (matrix_free=True)";
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0)
      throw py::error_already_set();
  }
}

// The same JSON, number for number: the cache below must not hand a matrix of -0 degrees
// to a beam at 0.
bool SameBeam(const BeamGeometry& a, const BeamGeometry& b) {
  // Comparing angles with == would find -0.0 and 0.0 equal, though they are written differently.
  return SameGeometry(a, b);
}

// One geometry's matrix, shared by the reconstructions that run at the same time (Dask's
// threads each taking a block of slices): the first builds it, the others wait for it, and
// it is freed with the last of them.
struct SharedMatrix {
  // The key of the slot. It is written before the slot enters the list and only read afterwards,
  // so SharedMatrixSlot can compare it without holding the building mutex.
  BeamGeometry geometry;
  // One mutex per slot, so calls with different beams can build at the same time while those with
  // the same beam wait for each other.
  std::mutex building;
  // Null until a build has succeeded; read and set under the building mutex.
  std::unique_ptr<SystemMatrix> matrix;
};

// Guards the list alone. It is held for a lookup and never during a build, so a slow build does
// not hold up calls with other beams.
std::mutex shared_matrices_mutex;
// Weak pointers, so that the list does not keep a matrix in memory after the last reconstruction
// using it has ended.
std::vector<std::weak_ptr<SharedMatrix>> shared_matrices;

// Finds the slot for this beam or adds an empty one. Both happen under one lock, so two calls
// arriving together cannot each add a slot for the same beam. The matrix may still be null in the
// slot returned; building it is the caller's part.
std::shared_ptr<SharedMatrix> SharedMatrixSlot(const BeamGeometry& g) {
  const std::lock_guard lock(shared_matrices_mutex);
  // Nothing removes a slot when its matrix is freed, so each lookup clears the dead entries and
  // the list does not grow with every beam ever used.
  std::erase_if(shared_matrices, [](const auto& slot) { return slot.expired(); });
  for (const std::weak_ptr<SharedMatrix>& weak : shared_matrices) {
    // lock() can still come back empty after the sweep above, because another thread may drop the
    // last reference without taking this mutex. Hence the test of slot before its geometry is
    // read.
    std::shared_ptr<SharedMatrix> slot = weak.lock();
    if (slot && SameBeam(slot->geometry, g))
      return slot;
  }
  auto slot = std::make_shared<SharedMatrix>();
  // Set before the slot is listed, as other threads compare it from then on.
  slot->geometry = g;
  shared_matrices.push_back(slot);
  return slot;
}

// The (slices, angles, rays) or (angles, rays) sinograms' slices, each reconstructed with the
// same options; initial is (n, n) for every slice or one per slice.
py::array_t<double> ReconstructSlices(const InArray& sinograms, const BeamGeometry& g,
                                      const ReconstructionArguments& arguments,
                                      const std::optional<InArray>& initial,
                                      const py::object& callback, std::optional<int> threads,
                                      bool progress, bool stack) {
  ReconstructionRequest request = RequestOf(arguments);
  // The request is checked on its own first, so a bad option raises before the arrays are looked
  // at. The planner later checks it together with the geometry.
  Checked([&] { return CheckReconstructionRequest(request); });
  const Method method = request.method;
  // Tested now, since otherwise a wrong callback would only show after the first iteration, with
  // the matrix already built.
  if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
    throw py::type_error("callback must be callable");
  const int thread_count = ThreadsArgument(threads);

  const py::buffer_info info = sinograms.request();
  const auto angles = py::ssize_t(g.angles.size());
  const py::ssize_t n = g.cellCount;
  // A stack that is not three-dimensional counts as 0 slices for the moment, which avoids reading
  // a shape entry that may not exist. The shape test below then raises for it.
  const py::ssize_t slices = stack ? (info.ndim == 3 ? info.shape[0] : 0) : 1;
  const std::string_view what = stack ? "sinograms" : "the sinogram";
  // ndim is tested first in each branch, so the shape entries after it are read only when they
  // exist.
  if ((stack && (info.ndim != 3 || info.shape[1] != angles || info.shape[2] != g.rayCount)) ||
      (!stack && (info.ndim != 2 || info.shape[0] != angles || info.shape[1] != g.rayCount)))
    throw std::invalid_argument(std::string(what) + " must have shape (" +
                                (stack ? "slices, " : "") + std::to_string(angles) + ", " +
                                std::to_string(g.rayCount) + "), not " + ShapeText(info));
  const auto* sums = static_cast<const double*>(info.ptr);
  const double* initial_values = nullptr;
  bool initial_per_slice = false;
  py::buffer_info initial_info;
  if (initial) {
    initial_info = initial->request();
    // Stays false for a single sinogram even when initial has three dimensions, so the test below
    // takes its (n, n) branch and refuses it.
    initial_per_slice = stack && initial_info.ndim == 3;
    if (initial_per_slice
            ? (initial_info.shape[0] != slices || initial_info.shape[1] != n ||
               initial_info.shape[2] != n)
            : (initial_info.ndim != 2 || initial_info.shape[0] != n || initial_info.shape[1] != n))
      throw std::invalid_argument("initial must have shape (" + std::to_string(n) + ", " +
                                  std::to_string(n) + ")" +
                                  (stack ? " or (" + std::to_string(slices) + ", " +
                                               std::to_string(n) + ", " + std::to_string(n) + ")"
                                         : std::string()) +
                                  ", not " + ShapeText(initial_info));
    initial_values = static_cast<const double*>(initial_info.ptr);
  }

  // The first slice's start stands for all in the plan, which checks it where it is read.
  if (initial_values)
    request.initial = EntryOf(method).Uses(MethodOption::kInitial)
                          ? CheckedValues(initial_values, "initial", n, n)
                          : std::vector<double>();
  // The stored matrix where it fits (or as asked), else each product walks the rays again:
  // the same values either way. One block's slices share a projector, and the blocks that
  // run at the same time the matrix.
  const bool iterative = IsIterative(method);
  // The bytes this call needs besides the matrix: every slice's image and the copy of one
  // sinogram. With 10 slices of 512 x 512 cells and 180 angles of 512 rays that is 20971520 +
  // 737280 = 21708800. The planner gets this figure along with the available memory, so that the
  // matrix is not judged as if it had the memory to itself. An empty stack is counted as one
  // slice.
  const std::uint64_t held =
      std::uint64_t(std::max<py::ssize_t>(slices, 1)) * std::uint64_t(n * n) * sizeof(double) +
      std::uint64_t(angles) * std::uint64_t(g.rayCount) * sizeof(double);
  ReconstructionPlan plan;
  {
    // The check walks every ray of a huge geometry: on the worker, off the GIL.
    Watch watch;
    // Checked stands outside the run, so the planner's refusal is reworded once it has come back
    // from the worker.
    plan = Checked([&] {
      return watch.Run([&] {
        return PlanReconstruction(request, g, {AvailableMemoryBytes(), held});
      });
    });
  }
  // Done here because the planning run is over and the matrix is not yet built: if a filter turns
  // a warning into an error, no long work is lost.
  Warn(plan);
  ReconstructionOptions options = plan.options;
  // The planner's decision, which can be true although the caller did not ask for it. From here on
  // the request's own flag no longer counts.
  const bool matrix_free = plan.matrixFree;
  // Holding this reference keeps the matrix alive, and open to other calls with the same beam,
  // until all slices are done.
  std::shared_ptr<SharedMatrix> shared;
  // An empty stack skips the build, since the loop below would not use the matrix.
  if (iterative && !matrix_free && slices > 0) {
    Watch watch(BarLabel(progress, "matrix"));
    watch.Run([&] {
      // The slot is taken inside the run so that waiting for another call's build happens off the
      // GIL. Waiting with the GIL held would stop every other Python thread, the one supervising
      // that build included.
      shared = SharedMatrixSlot(g);
      // A later call with the same beam blocks here and then finds the matrix ready. If the build
      // throws, the lock is released with the matrix still null, and the next call to enter tries
      // the build itself.
      const std::lock_guard lock(shared->building);
      // matrix_free=False asks for the matrix however large: the build's own check decides.
      if (!shared->matrix)
        shared->matrix =
            BuildSharedMatrix(g, watch.Work(thread_count), !arguments.matrixFree.has_value());
      return true;
    });
  }

  // One flat buffer for all the images, slice s starting at s * n * n: with n = 4, slice 2 begins
  // at 32.
  std::vector<double> images(std::size_t(slices * n * n));
  std::unique_ptr<Projector> projector;  // one block's slices run one after the other
  options.iterative.threads = thread_count;
  for (py::ssize_t s = 0; s < slices; ++s) {
    // Slice s starts s * angles * rays values into the array: with 180 angles of 256 rays, slice 2
    // begins at 92160. Copying one slice at a time is what the memory figure given to the planner
    // counts on. It also means that a slice's values are checked only when its turn comes, after
    // the earlier slices have been reconstructed.
    const Sinogram sinogram{
        g, CheckedValues(sums + s * angles * g.rayCount, what, angles, g.rayCount)};
    // With one start for all slices the offset stays 0 and the same values are read again. A
    // method that does not use initial gets none; the planner was still told that one was given.
    if (initial_values && EntryOf(method).Uses(MethodOption::kInitial))
      options.iterative.initial =
          CheckedValues(initial_values + (initial_per_slice ? s * n * n : 0), "initial", n, n);
    // Each slice has a Watch of its own, so the progress starts afresh with each, and the options
    // that refer to the Watch must be set again every time round.
    Watch watch(BarLabel(progress, arguments.method));
    options.work = watch.Work(thread_count);
    if (!callback.is_none()) {
      // Captures this slice's Watch by reference. The next slice replaces the function before it
      // runs, so the reference is not used after that Watch has gone.
      options.onIteration = [&](const IterationRecord& record, std::span<const double> values) {
        // The iteration runs off the GIL, while the callback must run on the calling thread with
        // the GIL held; watch.Call makes that crossing. The values are copied into a new array, so
        // the callback can keep the image while the iterations go on changing theirs.
        watch.Call([&] {
          callback(record.iteration,
                   ToArray(std::vector<double>(values.begin(), values.end()), {n, n}),
                   record.residual);
        });
      };
    }
    Reconstruction result = watch.Run([&] {
      if (!iterative)
        return Reconstruct(method, sinogram, options);
      // The transposed copy takes a while at large n: off the GIL, and Ctrl-C stops it.
      if (!projector)
        projector = matrix_free ? MakeMatrixFreeProjector(g, thread_count)
                                : MakeMatrixProjector(*shared->matrix, g, thread_count,
                                                      options.work.cancel);
      // The projector made for the first slice serves the later ones too, so the cost of preparing
      // it is paid once per call.
      return Reconstruct(method, *projector, sinogram, options);
    });
    // Copied into place at once, so a slice's own result can be freed before the next slice
    // starts.
    std::memcpy(images.data() + s * n * n, result.values.data(),
                std::size_t(n * n) * sizeof(double));
  }
  {
    // Handing back the pages of a large matrix and its copy takes a while too.
    const py::gil_scoped_release release;
    // The projector goes before the matrix it was made from; the other order could leave it
    // referring to freed memory.
    projector.reset();
    // This frees the matrix only if no other call holds the same slot.
    shared.reset();
  }
  // A single sinogram has one slice, so the buffer holds exactly n * n values and needs no slice
  // axis.
  if (!stack)
    return ToArray(std::move(images), {n, n});
  return ToArray(std::move(images), {slices, n, n});
}

constexpr const char* kReconstructDoc =
    R"doc(The (n, n) cell values back from an (angles, rays) sinogram of geometry.

method: "bp" (backprojection, scaled as skimage's iradon with filter_name=None), "fbp"
(filtered backprojection), "sirt", "art" (Kaczmarz), "sart" (one angle at a time, in the
golden-section order), "cgls", "mlem", "osem" (subsets of angles, None: 8, or one per
angle when there are fewer) or "tv" (least squares plus tv_lambda times the total
variation, None: default_tv_lambda(geometry)); the iterative ones through the system
matrix, or without it (each product walks the rays again, the same values) with
matrix_free=True or, by default, when the matrix would not fit the memory (a
RuntimeWarning says so).
iterations (the iterative methods, None: 100). tolerance: stop once an iteration changes
the objective by at most this fraction.
filter (fbp, None: "ramp"): "ramp", "shepp-logan", "cosine", "hamming", "hann" or "none".
interpolation (bp, fbp, None: "linear"): how the sums are read between rays, "nearest",
"linear" or "cubic". relaxation: the step factor of sirt, art and sart (None: 1).
nonnegative: sirt, art, sart and tv hold the values at or above 0 after each step with
True, and let them go below 0 with False; None takes the method's default, which is the
floor at 0 for sart (unless clip is given) and none for the others. clip=(MIN, MAX): sirt,
art and sart hold the values in [MIN, MAX] after each step (sart's in place of its floor,
unless nonnegative=True too). initial: (n, n) values to start from
instead of zeros (mlem and osem: their uniform start).
An argument the method does not read is ignored with a UserWarning that names the methods
that read it, as pelimor-cli reconstruct does.
callback(iteration, image, residual) is called after each iteration (from 1), on the
calling thread, with a copy of the image and ||b - A x||, e.g. to plot convergence; an
exception it raises stops the reconstruction and is raised here.
threads serves the matrix, bp, fbp and the iterations' products; the result does not
depend on it.
)doc";

}  // namespace

// Builds the beam's matrix, compressed, on the heap, so that callers can share it or lend its
// arrays to NumPy. fit_checked says that the planner has already compared the matrix with the
// memory. When it is false the check is made here and throws before the build begins.
std::unique_ptr<SystemMatrix> BuildSharedMatrix(const BeamGeometry& g, const WorkOptions& work,
                                                bool fit_checked) {
  // The check walks every ray: once is enough.
  if (!fit_checked)
    CheckSystemMatrixFits(g, AvailableMemoryBytes());
  auto a = std::make_unique<SystemMatrix>();
  try {
    // Eigen's sparse matrix has no move: a swap keeps the one copy.
    SystemMatrix built = BuildSystemMatrix(g, work);
    built.swap(*a);
    // In compressed form the entries lie without gaps, which SystemMatrixArrays relies on when it
    // wraps the three arrays directly.
    a->makeCompressed();
  } catch (const std::bad_alloc&) {
    // A bare bad_alloc would only say that memory ran out. This names the cells, the rays and the
    // upper bound in bytes, so the caller can see what to reduce.
    throw OutOfMemory("Out of memory for the system matrix of " + std::to_string(g.cellCount) +
                      " x " + std::to_string(g.cellCount) + " cells and " +
                      std::to_string(std::uint64_t(g.rayCount) * g.angles.size()) +
                      " rays (up to " + MebibyteText(SystemMatrixBytesBound(g)) + ")");
  }
  return a;
}

// SART for iradon_sart: its weighting, the order of the angles and the cells it updates as
// scikit-image's, over a matrix of its own (its elements shifted when shifts are given).
py::array_t<double> SartOf(const InArray& sinogram_values, const BeamGeometry& g, int iterations,
                           double relaxation, bool ray_norms, std::vector<std::int32_t> order,
                           const InArray& support, const InArray& initial,
                           std::optional<std::pair<double, double>> clip,
                           std::optional<std::vector<double>> shifts, std::optional<int> threads) {
  // Written as a negation because NaN fails every comparison: relaxation <= 0 would let it
  // through. The second test stops infinity.
  if (!(relaxation > 0) || !std::isfinite(relaxation))
    throw std::invalid_argument("relaxation needs a positive number, not " +
                                ShortestText(relaxation));
  const int thread_count = ThreadsArgument(threads);
  const Sinogram sinogram{
      g, CheckedMatrix(sinogram_values, "the sinogram", py::ssize_t(g.angles.size()), g.rayCount)};
  ReconstructionOptions options;
  options.iterations = iterations;
  options.iterative.relaxation = relaxation;
  options.iterative.sartWeighting =
      ray_norms ? SartWeighting::kRayNorms : SartWeighting::kRowAndColumnSums;
  // The caller's order of the angles takes the place of the golden-section order that sart
  // otherwise follows.
  options.iterative.angleOrder = std::move(order);
  // The support becomes one flag per cell, and any nonzero value counts as inside: 0.5 gives 1,
  // just as 1.0 does.
  for (const double flag : CheckedMatrix(support, "support", g.cellCount, g.cellCount))
    options.iterative.support.push_back(flag != 0 ? 1 : 0);
  // The start is required here, and messages call it image because that is the argument's name in
  // _sart.
  options.iterative.initial = CheckedMatrix(initial, "image", g.cellCount, g.cellCount);
  // scikit-image's SART has no floor but the clip asked for.
  options.iterative.nonNegative = false;
  if (clip)
    options.iterative.clip = ValueRange{clip->first, clip->second};
  // The thread count is given twice: here for the products of the iterations, and through the
  // Watch's work options for building the matrix.
  options.iterative.threads = thread_count;
  Watch watch(BarLabel(false, "sart"));
  options.work = watch.Work(thread_count);
  Reconstruction result = watch.Run([&] {
    // Declared before the projector, so it is destroyed after it. Both live and die inside the
    // run, which keeps the freeing of a large matrix off the GIL as well.
    SystemMatrix a;
    // This matrix stays out of the shared slots. Their key is the geometry alone, which does not
    // contain the shifts, so a shifted matrix could be handed to a call that wants the plain one.
    if (shifts)
      BuildShiftedStripMatrix(g, *shifts, options.work).swap(a);
    else
      BuildSystemMatrix(g, options.work).swap(a);
    const std::unique_ptr<Projector> projector = MakeMatrixProjector(a, g, thread_count);
    return Reconstruct(Method::kSart, *projector, sinogram, options);
  });
  return ToArray(std::move(result.values), {g.cellCount, g.cellCount});
}

void BindReconstruction(py::module_& m) {
  using namespace pybind11::literals;
  // Both bindings gather their arguments through this one function, so an option added to the
  // struct is passed on in a single place.
  const auto arguments_of =
      [](std::string method, std::optional<int> iterations, std::optional<std::string> filter,
         std::optional<double> relaxation, std::optional<bool> nonnegative,
         std::optional<std::string> interpolation, std::optional<std::pair<double, double>> clip,
         std::optional<std::int32_t> subsets, std::optional<double> tv_lambda,
         std::optional<double> tolerance, std::optional<bool> matrix_free) {
        // The initializer follows the order of the struct's fields, not that of the parameters:
        // interpolation stands right after filter here. Both are optional strings, so exchanging
        // them would compile and fail only when the names are read.
        return ReconstructionArguments{std::move(method),
                                       iterations,
                                       std::move(filter),
                                       std::move(interpolation),
                                       relaxation,
                                       nonnegative,
                                       clip,
                                       subsets,
                                       tv_lambda,
                                       tolerance,
                                       matrix_free};
      };
  // The arguments up to progress can be given by position, so their order is part of the
  // interface. Those after kw_only can be reordered or added to without breaking callers.
  m.def(
      "reconstruct",
      [arguments_of](const InArray& sinogram, const BeamGeometry& geometry, std::string method,
                     std::optional<int> iterations, std::optional<std::string> filter,
                     std::optional<double> relaxation, std::optional<bool> nonnegative,
                     const py::object& callback, std::optional<int> threads, bool progress,
                     std::optional<std::string> interpolation,
                     std::optional<std::pair<double, double>> clip, std::optional<InArray> initial,
                     std::optional<std::int32_t> subsets, std::optional<double> tv_lambda,
                     std::optional<double> tolerance, std::optional<bool> matrix_free) {
        // The final false asks for a single sinogram: two dimensions in, an (n, n) image out.
        return ReconstructSlices(sinogram, geometry,
                                 arguments_of(std::move(method), iterations, std::move(filter),
                                              relaxation, nonnegative, std::move(interpolation),
                                              clip, subsets, tv_lambda, tolerance, matrix_free),
                                 initial, callback, threads, progress, false);
      },
      "sinogram"_a, "geometry"_a, "method"_a = "sirt", "iterations"_a = py::none(),
      "filter"_a = py::none(), "relaxation"_a = py::none(), "nonnegative"_a = py::none(),
      "callback"_a = py::none(), "threads"_a = py::none(), "progress"_a = false, py::kw_only(),
      "interpolation"_a = py::none(), "clip"_a = py::none(), "initial"_a = py::none(),
      "subsets"_a = py::none(), "tv_lambda"_a = py::none(), "tolerance"_a = py::none(),
      "matrix_free"_a = py::none(), kReconstructDoc);
  // clip has no default, so callers pass None for no limits. image is the start that SartOf calls
  // initial.
  m.def("_sart", &SartOf, "sinogram"_a, "geometry"_a, "iterations"_a, "relaxation"_a, "ray_norms"_a,
        "order"_a, "support"_a, "image"_a, "clip"_a, "shifts"_a = py::none(),
        "threads"_a = py::none());
  // reconstruct_stack's work on one block of slices; the same arguments, all by keyword.
  m.def(
      "_reconstruct_block",
      [arguments_of](const InArray& sinograms, const BeamGeometry& geometry, std::string method,
                     std::optional<int> iterations, std::optional<std::string> filter,
                     std::optional<double> relaxation, std::optional<bool> nonnegative,
                     const py::object& callback, std::optional<int> threads, bool progress,
                     std::optional<std::string> interpolation,
                     std::optional<std::pair<double, double>> clip, std::optional<InArray> initial,
                     std::optional<std::int32_t> subsets, std::optional<double> tv_lambda,
                     std::optional<double> tolerance, std::optional<bool> matrix_free) {
        // The final true keeps the slice axis even for one slice: a (1, angles, rays) block gives
        // a (1, n, n) result, so blocks can be joined along that axis.
        return ReconstructSlices(sinograms, geometry,
                                 arguments_of(std::move(method), iterations, std::move(filter),
                                              relaxation, nonnegative, std::move(interpolation),
                                              clip, subsets, tv_lambda, tolerance, matrix_free),
                                 initial, callback, threads, progress, true);
      },
      "sinograms"_a, "geometry"_a, py::kw_only(), "method"_a = "sirt", "iterations"_a = py::none(),
      "filter"_a = py::none(), "relaxation"_a = py::none(), "nonnegative"_a = py::none(),
      "callback"_a = py::none(), "threads"_a = py::none(), "progress"_a = false,
      "interpolation"_a = py::none(), "clip"_a = py::none(), "initial"_a = py::none(),
      "subsets"_a = py::none(), "tv_lambda"_a = py::none(), "tolerance"_a = py::none(),
      "matrix_free"_a = py::none());
}

}  // namespace pelimor::python
