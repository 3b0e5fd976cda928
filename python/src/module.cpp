// The extension module pelimor._core: the exact core over NumPy arrays. pelimor/__init__.py
// adds what is easier in Python (SciPy's matrix, scikit-image's layout, Dask stacks).
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pass/drawing_surface.h"
#include "pass/pass_fields.h"
#include "pass/projection.h"
#include "pass/values_file.h"
#include "text/number_text.h"
#include "tomography/geometry/beam.h"
#include "tomography/projection/analytic.h"
#include "tomography/projection/noise.h"
#include "tomography/projection/phantom.h"
#include "tomography/projection/projector.h"
#include "tomography/projection/sinogram.h"
#include "tomography/projection/strip.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/reconstruction/defaults.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tomography/runtime/memory.h"
#include "version.h"
#include "watch.h"

namespace py = pybind11;

namespace pelimor::python {
namespace {

using InArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The shortest text that reads back as the same double, as Python's repr writes it.
std::string ShortestText(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return {buffer, end};
}

// The vector's values as an array of shape, without a copy: the array owns the vector.
template <typename T>
py::array_t<T> ToArray(std::vector<T>&& values, const std::vector<py::ssize_t>& shape) {
  auto* owner = new std::vector<T>(std::move(values));
  const py::capsule free(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, owner->data(), free);
}

std::string ShapeText(const py::buffer_info& info) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < info.ndim; ++i)
    text += (i > 0 ? ", " : "") + std::to_string(info.shape[i]);
  return text + (info.ndim == 1 ? ",)" : ")");
}

// A (rows, columns) array of finite numbers, copied: NumPy allows buffers that are not aligned
// for doubles (Dask's unpickled blocks are such), which must not be read as doubles in place.
// Throws ValueError naming what and the first bad element.
std::vector<double> CheckedMatrix(const InArray& array, std::string_view what, py::ssize_t rows,
                                  py::ssize_t columns) {
  const py::buffer_info info = array.request();
  if (info.ndim != 2 || info.shape[0] != rows || info.shape[1] != columns)
    throw std::invalid_argument(std::string(what) + " must have shape (" + std::to_string(rows) +
                                ", " + std::to_string(columns) + "), not " + ShapeText(info));
  std::vector<double> values(static_cast<std::size_t>(rows * columns));
  std::memcpy(values.data(), info.ptr, values.size() * sizeof(double));
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (!std::isfinite(values[j]))
      throw std::invalid_argument(std::string(what) + " must be finite numbers; [" +
                                  std::to_string(j / std::size_t(columns)) + ", " +
                                  std::to_string(j % std::size_t(columns)) + "] is " +
                                  ShortestText(values[j]));
  }
  return values;
}

std::optional<std::string> BarLabel(bool progress, std::string label) {
  return progress ? std::optional(std::move(label)) : std::nullopt;
}

// --- Geometry ---------------------------------------------------------------------------

// A count spreads over [0, turn): a half turn for a parallel beam, a whole one for a fan.
std::vector<Angle> AnglesArgument(const py::object& angles, long double turn = 180) {
  if (angles.is_none())
    return EvenAngles(static_cast<std::int32_t>(turn), {}, turn);
  if (py::isinstance<py::int_>(angles) && !py::isinstance<py::bool_>(angles)) {
    const auto count = angles.cast<long long>();
    if (count < 1 || count > kMaxAngleCount)
      throw GeometryError("The number of angles must be from 1 to " +
                          std::to_string(kMaxAngleCount) + " (it is " + std::to_string(count) +
                          ")");
    return EvenAngles(static_cast<std::int32_t>(count), {}, turn);
  }
  const auto array = angles.cast<InArray>();
  const py::buffer_info info = array.request();
  if (info.ndim != 1)
    throw std::invalid_argument("angles must be a count or a 1-D list of degrees, not of shape " +
                                ShapeText(info));
  std::vector<Angle> list;
  const auto* degrees = static_cast<const double*>(info.ptr);
  for (py::ssize_t j = 0; j < info.shape[0]; ++j)
    list.push_back({ShortestText(degrees[j]), degrees[j]});
  return list;
}

RaysFrom RaysFromArgument(const std::string& name) {
  const std::optional<RaysFrom> rays_from = RaysFromFromName(name);
  if (!rays_from)
    throw std::invalid_argument("rays_from needs 'nominal' or 'pass', not '" + name + "'");
  return *rays_from;
}

py::array_t<double> AngleDegrees(const BeamGeometry& g) {
  std::vector<double> degrees;
  for (const Angle& angle : g.angles)
    degrees.push_back(angle.degrees);
  return ToArray(std::move(degrees), {py::ssize_t(g.angles.size())});
}

py::array_t<double> RayOffsets(const BeamGeometry& g) {
  std::vector<double> offsets;
  for (std::int32_t k = 0; k < g.rayCount; ++k)
    offsets.push_back(static_cast<double>(RayOffset(g, k)));
  return ToArray(std::move(offsets), {py::ssize_t(g.rayCount)});
}

std::string GeometryRepr(const BeamGeometry& g) {
  std::string angles = std::to_string(g.angles.size());
  angles += g.angles.size() == 1 ? " angle" : " angles";
  angles += " from " + ShortestText(g.angles.front().degrees) + " to " +
            ShortestText(g.angles.back().degrees);
  if (g.fan) {
    const bool flat = g.fan->detector == Detector::kFlat;
    return "pelimor.fan_beam(n=" + std::to_string(g.cellCount) +
           ", block_length=" + std::to_string(g.blockLength) + ", angles=<" + angles +
           ">, source_distance=" + ShortestText(g.fan->sourceDistance) +
           ", detector_distance=" + ShortestText(g.fan->detectorDistance) + ", detector='" +
           std::string(DetectorName(g.fan->detector)) + "', rays=" + std::to_string(g.rayCount) +
           (flat ? ", pitch=" : ", fan_angle_step=") + ShortestText(g.spacing) + ")";
  }
  return "pelimor.parallel_beam(n=" + std::to_string(g.cellCount) +
         ", block_length=" + std::to_string(g.blockLength) + ", angles=<" + angles +
         ">, rays=" + std::to_string(g.rayCount) + ", spacing=" + ShortestText(g.spacing) +
         ", rays_from='" + std::string(RaysFromName(g.raysFrom)) + "'" +
         (g.detectorModel == DetectorModel::kStrip ? ", detector_model='strip'" : "") + ")";
}

// What a copy in another process (a Dask worker) needs; the angle texts go with them.
py::tuple GeometryState(const BeamGeometry& g) {
  std::vector<std::string> texts;
  std::vector<double> degrees;
  for (const Angle& angle : g.angles) {
    texts.push_back(angle.text);
    degrees.push_back(angle.degrees);
  }
  // A fan adds its distances and detector; a parallel beam keeps the state it always had.
  if (g.fan)
    return py::make_tuple(g.blockLength, g.cellCount, g.rayCount, g.spacing, texts, degrees,
                          std::string(RaysFromName(g.raysFrom)), g.fan->sourceDistance,
                          g.fan->detectorDistance, std::string(DetectorName(g.fan->detector)));
  if (g.detectorModel == DetectorModel::kStrip)
    return py::make_tuple(g.blockLength, g.cellCount, g.rayCount, g.spacing, texts, degrees,
                          std::string(RaysFromName(g.raysFrom)),
                          std::string(DetectorModelName(g.detectorModel)));
  return py::make_tuple(g.blockLength, g.cellCount, g.rayCount, g.spacing, texts, degrees,
                        std::string(RaysFromName(g.raysFrom)));
}

BeamGeometry GeometryFromState(const py::tuple& state) {
  if (state.size() != 7 && state.size() != 8 && state.size() != 10)
    throw std::invalid_argument("not the state of a pelimor geometry");
  const auto texts = state[4].cast<std::vector<std::string>>();
  const auto degrees = state[5].cast<std::vector<double>>();
  if (texts.size() != degrees.size())
    throw std::invalid_argument("not the state of a pelimor geometry");
  std::vector<Angle> angles;
  for (std::size_t j = 0; j < texts.size(); ++j)
    angles.push_back({texts[j], degrees[j]});
  if (state.size() == 10) {
    const std::optional<Detector> detector = DetectorFromName(state[9].cast<std::string>());
    if (!detector)
      throw std::invalid_argument("not the state of a pelimor geometry");
    return MakeFanGeometry(state[0].cast<std::int32_t>(), state[1].cast<std::int32_t>(),
                           std::move(angles),
                           {state[7].cast<double>(), state[8].cast<double>(), *detector},
                           state[2].cast<std::int32_t>(), state[3].cast<double>());
  }
  DetectorModel model = DetectorModel::kLine;
  if (state.size() == 8) {
    const std::optional<DetectorModel> named = DetectorModelFromName(state[7].cast<std::string>());
    if (!named)
      throw std::invalid_argument("not the state of a pelimor geometry");
    model = *named;
  }
  return WithDetectorModel(
      MakeBeamGeometry(state[0].cast<std::int32_t>(), state[1].cast<std::int32_t>(),
                       std::move(angles), state[2].cast<std::int32_t>(), state[3].cast<double>(),
                       RaysFromArgument(state[6].cast<std::string>())),
      model);
}

bool SameGeometry(const BeamGeometry& a, const BeamGeometry& b) {
  if (a.blockLength != b.blockLength || a.cellCount != b.cellCount || a.rayCount != b.rayCount ||
      a.spacing != b.spacing || a.raysFrom != b.raysFrom || a.angles.size() != b.angles.size() ||
      a.detectorModel != b.detectorModel || a.fan.has_value() != b.fan.has_value())
    return false;
  if (a.fan &&
      (a.fan->sourceDistance != b.fan->sourceDistance ||
       a.fan->detectorDistance != b.fan->detectorDistance || a.fan->detector != b.fan->detector))
    return false;
  for (std::size_t j = 0; j < a.angles.size(); ++j) {
    if (a.angles[j].degrees != b.angles[j].degrees)
      return false;
  }
  return true;
}

// --- Work -------------------------------------------------------------------------------

Phantom PhantomArgument(const std::string& name) {
  const std::optional<Phantom> phantom = PhantomFromName(name);
  if (!phantom)
    throw std::invalid_argument("phantom needs one of " + std::string(PhantomNames()) + ", not '" +
                                name + "'");
  return *phantom;
}

py::array_t<double> AnalyticSinogramOf(const std::string& name, const BeamGeometry& g,
                                       std::optional<int> threads, bool progress) {
  const Phantom phantom = PhantomArgument(name);
  const int thread_count = ThreadsArgument(threads);
  Watch watch(BarLabel(progress, "analytic sinogram"));
  Sinogram sinogram =
      watch.Run([&] { return AnalyticSinogram(g, phantom, watch.Work(thread_count)); });
  return ToArray(std::move(sinogram.values), {py::ssize_t(g.angles.size()), g.rayCount});
}

py::array_t<double> PhotonNoiseOf(const InArray& sums, const BeamGeometry& g, double photons,
                                  double electronic_noise, std::uint64_t seed,
                                  std::optional<double> attenuation_unit,
                                  std::optional<int> threads) {
  Sinogram sinogram{g, CheckedMatrix(sums, "sinogram", std::int32_t(g.angles.size()), g.rayCount)};
  const PhotonNoise noise{photons, electronic_noise, seed, attenuation_unit};
  CheckPhotonNoise(noise);
  const int thread_count = ThreadsArgument(threads);
  Watch watch(BarLabel(false, "noise"));
  NoiseSaturation saturation;
  Sinogram noisy = watch.Run(
      [&] { return WithPhotonNoise(sinogram, noise, watch.Work(thread_count), &saturation); });
  if (const std::optional<std::string> warning = SaturationWarning(saturation)) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, warning->c_str(), 2) != 0)
      throw py::error_already_set();
  }
  return ToArray(std::move(noisy.values), {py::ssize_t(g.angles.size()), g.rayCount});
}

py::array_t<double> SinogramOf(const InArray& values, const BeamGeometry& g,
                               std::optional<int> threads, bool progress) {
  const std::vector<double> cells = CheckedMatrix(values, "values", g.cellCount, g.cellCount);
  const int thread_count = ThreadsArgument(threads);
  Watch watch(BarLabel(progress, "sinogram"));
  Sinogram sinogram =
      watch.Run([&] { return ComputeSinogram(g, cells, watch.Work(thread_count)); });
  return ToArray(std::move(sinogram.values), {py::ssize_t(g.angles.size()), g.rayCount});
}

SystemMatrix MatrixOf(const BeamGeometry& g, int threads, bool progress) {
  Watch watch(BarLabel(progress, "matrix"));
  return watch.Run([&] {
    // The check walks every ray of a huge geometry: off the GIL too.
    CheckSystemMatrixFits(g, AvailableMemoryBytes());
    SystemMatrix a = BuildSystemMatrix(g, watch.Work(threads));
    a.makeCompressed();
    return a;
  });
}

// The CSR arrays (data, indices, indptr) and the shape; the three arrays share the matrix,
// which lives as long as any of them.
py::tuple SystemMatrixArrays(const BeamGeometry& g, std::optional<int> threads, bool progress) {
  auto* a = new SystemMatrix(MatrixOf(g, ThreadsArgument(threads), progress));
  const py::capsule owner(a, [](void* p) { delete static_cast<SystemMatrix*>(p); });
  const py::ssize_t entries = a->nonZeros();
  py::array_t<double> data({entries}, a->valuePtr(), owner);
  py::array_t<int> indices({entries}, a->innerIndexPtr(), owner);
  py::array_t<int> indptr({py::ssize_t(a->outerSize()) + 1}, a->outerIndexPtr(), owner);
  return py::make_tuple(data, indices, indptr, py::make_tuple(a->rows(), a->cols()));
}

struct ReconstructionArguments {
  std::string method;
  int iterations;
  std::string filter;
  std::string interpolation;
  std::optional<double> relaxation;
  bool nonNegative;
  std::optional<std::pair<double, double>> clip;
  std::optional<InArray> initial;
  std::optional<std::int32_t> subsets;
  std::optional<double> tvLambda;
  std::optional<double> tolerance;
  std::optional<bool> matrixFree;
};

// The checks and messages of pelimor-cli reconstruct, the options named as the arguments.
ReconstructionOptions OptionsOf(const ReconstructionArguments& r, Method method,
                                const BeamGeometry& g) {
  ReconstructionOptions options;
  if (IsIterative(method) && r.iterations < 1)
    throw std::invalid_argument("iterations needs at least 1, not " + std::to_string(r.iterations));
  options.iterations = r.iterations;
  const std::optional<Filter> filter = FilterFromName(r.filter);
  if (!filter)
    throw std::invalid_argument("filter needs one of " + std::string(FilterNames()) + ", not '" +
                                r.filter + "'");
  options.filter = *filter;
  const std::optional<Interpolation> interpolation = InterpolationFromName(r.interpolation);
  if (!interpolation)
    throw std::invalid_argument("interpolation needs one of " + std::string(InterpolationNames()) +
                                ", not '" + r.interpolation + "'");
  options.interpolation = *interpolation;
  if (r.relaxation && (!(*r.relaxation > 0) || !std::isfinite(*r.relaxation)))
    throw std::invalid_argument("relaxation needs a positive number, not " +
                                ShortestText(*r.relaxation));
  options.iterative.relaxation = r.relaxation;
  const bool bounded = method == Method::kSirt || method == Method::kArt || method == Method::kSart;
  if (r.nonNegative && !bounded && method != Method::kTv)
    throw std::invalid_argument("nonnegative applies to sirt, art, sart and tv only");
  options.iterative.nonNegative = r.nonNegative;
  const auto angles = static_cast<std::int32_t>(g.angles.size());
  if (r.subsets && method != Method::kOsem)
    throw std::invalid_argument("subsets applies to osem only");
  options.iterative.subsets = method == Method::kOsem ? r.subsets.value_or(std::min(8, angles)) : 1;
  if (options.iterative.subsets < 1 || options.iterative.subsets > angles)
    throw std::invalid_argument("subsets must be from 1 to the sinogram's " +
                                std::to_string(angles) + " angles (it is " +
                                std::to_string(options.iterative.subsets) + ")");
  if (r.tvLambda) {
    if (method != Method::kTv)
      throw std::invalid_argument("tv_lambda applies to tv only");
    if (!(*r.tvLambda >= 0) || !std::isfinite(*r.tvLambda))
      throw std::invalid_argument("tv_lambda needs a finite number, 0 or more, not " +
                                  ShortestText(*r.tvLambda));
    options.iterative.lambda = *r.tvLambda;
  } else if (method == Method::kTv) {
    options.iterative.lambda = DefaultTvLambda(g);
  }
  if (r.tolerance) {
    if (!IsIterative(method))
      throw std::invalid_argument("tolerance applies to the iterative methods only");
    if (!(*r.tolerance >= 0) || !std::isfinite(*r.tolerance))
      throw std::invalid_argument("tolerance needs a finite number, 0 or more, not " +
                                  ShortestText(*r.tolerance));
    options.tolerance = r.tolerance;
  }
  if (r.clip) {
    if (!bounded)
      throw std::invalid_argument("clip applies to sirt, art and sart only");
    const auto [lowest, highest] = *r.clip;
    if (!std::isfinite(lowest) || !std::isfinite(highest) || !(lowest <= highest))
      throw std::invalid_argument("clip needs (MIN, MAX), both finite, MIN at most MAX, not (" +
                                  ShortestText(lowest) + ", " + ShortestText(highest) + ")");
    if (r.nonNegative && highest < 0)
      throw std::invalid_argument("clip needs MAX at least 0 with nonnegative");
    options.iterative.clip = ValueRange{lowest, highest};
  }
  if (r.initial) {
    if (!IsIterative(method))
      throw std::invalid_argument("initial applies to sirt, art, sart and cgls only");
    options.iterative.initial = CheckedMatrix(*r.initial, "initial", g.cellCount, g.cellCount);
  }
  return options;
}

py::array_t<double> ReconstructOf(const InArray& sinogram_values, const BeamGeometry& g,
                                  const ReconstructionArguments& arguments,
                                  const py::object& callback, std::optional<int> threads,
                                  bool progress) {
  const std::optional<Method> method = MethodFromName(arguments.method);
  if (!method)
    throw std::invalid_argument(
        "method needs bp, fbp, sirt, art, sart, cgls, mlem, osem or tv, not '" + arguments.method +
        "'");
  ReconstructionOptions options = OptionsOf(arguments, *method, g);
  if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
    throw py::type_error("callback must be callable");
  const int thread_count = ThreadsArgument(threads);
  const Sinogram sinogram{
      g, CheckedMatrix(sinogram_values, "the sinogram", py::ssize_t(g.angles.size()), g.rayCount)};
  const py::ssize_t n = g.cellCount;
  Reconstruction result;
  if (!IsIterative(*method)) {
    Watch watch(BarLabel(progress, arguments.method));
    options.work = watch.Work(thread_count);
    result = watch.Run([&] { return Reconstruct(*method, sinogram, options); });
    return ToArray(std::move(result.values), {n, n});
  }
  // The stored matrix where it fits (or as asked), else each product walks the rays again:
  // the same values either way.
  bool matrix_free = arguments.matrixFree.value_or(false);
  if (!arguments.matrixFree) {
    try {
      CheckSystemMatrixFits(g, AvailableMemoryBytes(), 0, MatrixUse::kProducts);
    } catch (const GeometryError&) {
      matrix_free = true;
    }
  }
  SystemMatrix a;
  std::unique_ptr<Projector> projector;
  if (matrix_free) {
    projector = MakeMatrixFreeProjector(g, thread_count);
  } else {
    MatrixOf(g, thread_count, progress).swap(a);  // Eigen's assignment copies
    projector = MakeMatrixProjector(a, g, thread_count);
  }
  options.iterative.threads = thread_count;
  Watch watch(BarLabel(progress, arguments.method));
  options.work = watch.Work(thread_count);
  if (!callback.is_none()) {
    options.onIteration = [&](const IterationRecord& record, std::span<const double> values) {
      watch.Call([&] {
        callback(record.iteration,
                 ToArray(std::vector<double>(values.begin(), values.end()), {n, n}),
                 record.residual);
      });
    };
  }
  result = watch.Run([&] { return Reconstruct(*method, *projector, sinogram, options); });
  return ToArray(std::move(result.values), {n, n});
}

// SART for iradon_sart: its weighting, the order of the angles and the cells it updates as
// scikit-image's, over a matrix of its own.
py::array_t<double> SartOf(const InArray& sinogram_values, const BeamGeometry& g, int iterations,
                           double relaxation, bool ray_norms, std::vector<std::int32_t> order,
                           const InArray& support, const InArray& initial,
                           std::optional<std::pair<double, double>> clip,
                           std::optional<std::vector<double>> shifts, std::optional<int> threads) {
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
  options.iterative.angleOrder = std::move(order);
  for (const double flag : CheckedMatrix(support, "support", g.cellCount, g.cellCount))
    options.iterative.support.push_back(flag != 0 ? 1 : 0);
  options.iterative.initial = CheckedMatrix(initial, "image", g.cellCount, g.cellCount);
  if (clip)
    options.iterative.clip = ValueRange{clip->first, clip->second};
  options.iterative.threads = thread_count;
  SystemMatrix a;
  if (shifts) {
    WorkOptions work;
    work.threads = thread_count;
    BuildShiftedStripMatrix(g, *shifts, work).swap(a);
  } else {
    MatrixOf(g, thread_count, false).swap(a);
  }
  const std::unique_ptr<Projector> projector = MakeMatrixProjector(a, g, thread_count);
  Watch watch(BarLabel(false, "sart"));
  options.work = watch.Work(thread_count);
  Reconstruction result =
      watch.Run([&] { return Reconstruct(Method::kSart, *projector, sinogram, options); });
  return ToArray(std::move(result.values), {g.cellCount, g.cellCount});
}

// --- The pass ---------------------------------------------------------------------------

struct TraceRow {
  std::int32_t row, column;
  double entry_x, entry_y, exit_x, exit_y, chord, product, running_sum;
};

ProjectionResult Pass(const std::string& block_length, const std::string& n,
                      const std::string& angle,
                      std::optional<std::vector<std::vector<std::string>>> rows, bool with_line,
                      bool& overflowed) {
  PassFields fields;
  fields.blockLength = block_length;
  fields.cellCount = n;
  fields.angle = angle;
  const NumberFormat format{'.'};
  ProjectionRequest request = ReadPassFields(fields, format);
  request.withLine = with_line;
  request.withTerms = !with_line;
  const ValueTable values(rows.value_or(std::vector<std::vector<std::string>>{}), "1");
  NoPicture surface;
  overflowed = false;
  const py::gil_scoped_release release;
  return ComputeProjection(request, values, surface, [&] { overflowed = true; });
}

void WarnOverflow(bool overflowed) {
  if (overflowed)
    PyErr_WarnEx(PyExc_RuntimeWarning, "Count>3", 1);
}

py::array_t<TraceRow> TraceOf(const std::string& block_length, const std::string& n,
                              const std::string& angle,
                              std::optional<std::vector<std::vector<std::string>>> rows) {
  bool overflowed = false;
  const ProjectionResult result = Pass(block_length, n, angle, std::move(rows), false, overflowed);
  WarnOverflow(overflowed);
  py::array_t<TraceRow> table(py::ssize_t(result.terms.size()));
  auto out = table.mutable_unchecked<1>();
  for (std::size_t j = 0; j < result.terms.size(); ++j) {
    const Term& t = result.terms[j];
    out(py::ssize_t(j)) = {t.row + 1, t.column + 1, t.entry.x, t.entry.y,   t.exit.x,
                           t.exit.y,  t.chord,      t.product, t.runningSum};
  }
  return table;
}

std::string PassLineOf(const std::string& block_length, const std::string& n,
                       const std::string& angle,
                       std::optional<std::vector<std::vector<std::string>>> rows) {
  bool overflowed = false;
  ProjectionResult result = Pass(block_length, n, angle, std::move(rows), true, overflowed);
  WarnOverflow(overflowed);
  return std::move(result.line);
}

void TranslateErrors(std::exception_ptr failure) {
  try {
    if (failure)
      std::rethrow_exception(failure);
  } catch (const GeometryError& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const NumberTextError& e) {
    PyErr_SetString(PyExc_ValueError, WithFullStop(e.Message()).c_str());
  } catch (const WorkCancelled& e) {
    PyErr_SetString(PyExc_KeyboardInterrupt, e.what());
  }
}

}  // namespace
}  // namespace pelimor::python

PYBIND11_MODULE(_core, m) {
  using namespace pelimor;
  using namespace pelimor::python;
  using namespace pybind11::literals;
  m.doc() = "The compiled core of pelimor; use the functions of the pelimor package.";
  m.attr("__version__") = std::string(kVersion);
  py::register_exception_translator(TranslateErrors);
  PYBIND11_NUMPY_DTYPE(TraceRow, row, column, entry_x, entry_y, exit_x, exit_y, chord, product,
                       running_sum);

  m.def(
      "phantom",
      [](const std::string& name, std::int32_t n) {
        const std::optional<Phantom> phantom = PhantomFromName(name);
        if (!phantom)
          throw std::invalid_argument("phantom needs one of " + std::string(PhantomNames()) +
                                      ", not '" + name + "'");
        if (n < 1 || n > kMaxCellCount)
          throw GeometryError("The cell count must be from 1 to " + std::to_string(kMaxCellCount) +
                              " (it is " + std::to_string(n) + ")");
        return ToArray(MakePhantom(*phantom, n), {n, n});
      },
      "name"_a, "n"_a);

  m.def(
      "even_angles",
      [](std::int32_t count) {
        if (count < 1 || count > kMaxAngleCount)
          throw GeometryError("The number of angles must be from 1 to " +
                              std::to_string(kMaxAngleCount) + " (it is " + std::to_string(count) +
                              ")");
        std::vector<double> degrees;
        for (const Angle& angle : EvenAngles(count))
          degrees.push_back(angle.degrees);
        return ToArray(std::move(degrees), {count});
      },
      "count"_a);

  py::class_<BeamGeometry>(m, "Geometry",
                           "A beam through an N x N grid; see parallel_beam and fan_beam.")
      .def_property_readonly(
          "kind", [](const BeamGeometry& g) { return g.fan ? "fan" : "parallel"; },
          "the kind of beam, 'parallel' or 'fan'")
      .def_property_readonly(
          "source_distance",
          [](const BeamGeometry& g) {
            return g.fan ? py::cast(g.fan->sourceDistance) : py::none();
          },
          "a fan's distance D from the source to the grid's centre, pixels (None: parallel)")
      .def_property_readonly(
          "detector_distance",
          [](const BeamGeometry& g) {
            return g.fan ? py::cast(g.fan->detectorDistance) : py::none();
          },
          "a fan's distance E from the grid's centre on to the detector, pixels")
      .def_property_readonly(
          "detector",
          [](const BeamGeometry& g) {
            return g.fan ? py::cast(std::string(DetectorName(g.fan->detector))) : py::none();
          },
          "a fan's detector, 'flat' or 'equiangular'")
      .def_readonly("n", &BeamGeometry::cellCount, "cells per side, N")
      .def_readonly("block_length", &BeamGeometry::blockLength, "cell side in pixels, L")
      .def_readonly("rays", &BeamGeometry::rayCount, "rays per angle, K")
      .def_readonly("spacing", &BeamGeometry::spacing, "pixels between neighbouring rays")
      .def_property_readonly("angles", &AngleDegrees, "the angles in degrees")
      .def_property_readonly("offsets", &RayOffsets,
                             "each ray's offset s_k = (k - (K - 1) / 2) spacing, pixels")
      .def_property_readonly(
          "detector_model",
          [](const BeamGeometry& g) { return std::string(DetectorModelName(g.detectorModel)); })
      .def_property_readonly(
          "rays_from", [](const BeamGeometry& g) { return std::string(RaysFromName(g.raysFrom)); },
          "'nominal' (through the grid's centre) or 'pass' (the pass's ray and its parallels)")
      .def_property_readonly(
          "shape",
          [](const BeamGeometry& g) { return py::make_tuple(g.angles.size(), g.rayCount); },
          "the shape of its sinogram, (angles, rays)")
      .def("__repr__", &GeometryRepr)
      .def("__eq__", &SameGeometry, py::is_operator())
      .def(py::pickle(&GeometryState, &GeometryFromState));

  m.def(
      "parallel_beam",
      [](std::int32_t n, std::int32_t block_length, const py::object& angles,
         std::optional<std::int32_t> rays, std::optional<double> spacing,
         const std::string& rays_from, const std::string& detector_model) {
        const std::optional<DetectorModel> model = DetectorModelFromName(detector_model);
        if (!model)
          throw std::invalid_argument("detector_model must be 'line' or 'strip', not '" +
                                      detector_model + "'");
        return WithDetectorModel(MakeBeamGeometry(block_length, n, AnglesArgument(angles), rays,
                                                  spacing, RaysFromArgument(rays_from)),
                                 *model);
      },
      "n"_a, "block_length"_a = 1, "angles"_a = py::none(), "rays"_a = py::none(),
      "spacing"_a = py::none(), "rays_from"_a = "nominal", "detector_model"_a = "line");

  m.def(
      "fan_beam",
      [](std::int32_t n, std::int32_t block_length, const py::object& angles,
         std::optional<double> source_distance, std::optional<double> detector_distance,
         const std::string& detector, std::optional<std::int32_t> rays, std::optional<double> pitch,
         std::optional<double> fan_angle_step) {
        const std::optional<Detector> shape = DetectorFromName(detector);
        if (!shape)
          throw std::invalid_argument("detector must be 'flat' or 'equiangular', not '" + detector +
                                      "'");
        if (pitch && *shape != Detector::kFlat)
          throw std::invalid_argument(
              "pitch is for a flat detector; an equiangular one takes "
              "fan_angle_step");
        if (fan_angle_step && *shape != Detector::kEquiangular)
          throw std::invalid_argument(
              "fan_angle_step is for an equiangular detector; a flat one "
              "takes pitch");
        return MakeFanGeometry(block_length, n, AnglesArgument(angles, 360),
                               {source_distance, detector_distance, *shape}, rays,
                               pitch ? pitch : fan_angle_step);
      },
      "n"_a, "block_length"_a = 1, "angles"_a = py::none(), "source_distance"_a = py::none(),
      "detector_distance"_a = py::none(), "detector"_a = "flat", "rays"_a = py::none(),
      "pitch"_a = py::none(), "fan_angle_step"_a = py::none());

  m.def("sinogram", &SinogramOf, "values"_a, "geometry"_a, "threads"_a = py::none(),
        "progress"_a = false);
  m.def("analytic_sinogram", &AnalyticSinogramOf, "phantom"_a, "geometry"_a,
        "threads"_a = py::none(), "progress"_a = false);
  m.def("photon_noise", &PhotonNoiseOf, "sinogram"_a, "geometry"_a, "photons"_a,
        "electronic_noise"_a = 0.0, "seed"_a = 0, "attenuation_unit"_a = py::none(),
        "threads"_a = py::none());
  m.def("default_attenuation_unit",
        [](const BeamGeometry& g) { return DefaultAttenuationUnit(g.cellCount, g.blockLength); });
  m.def(
      "default_tv_lambda",
      [](const BeamGeometry& g, std::optional<double> photons) {
        return DefaultTvLambda(g, photons);
      },
      "geometry"_a, "photons"_a = py::none());
  m.def("_system_matrix_arrays", &SystemMatrixArrays, "geometry"_a, "threads"_a = py::none(),
        "progress"_a = false);
  m.def(
      "reconstruct",
      [](const InArray& sinogram, const BeamGeometry& geometry, std::string method, int iterations,
         std::string filter, std::optional<double> relaxation, bool nonnegative,
         const py::object& callback, std::optional<int> threads, bool progress,
         std::string interpolation, std::optional<std::pair<double, double>> clip,
         std::optional<InArray> initial, std::optional<std::int32_t> subsets,
         std::optional<double> tv_lambda, std::optional<double> tolerance,
         std::optional<bool> matrix_free) {
        const ReconstructionArguments arguments{std::move(method),
                                                iterations,
                                                std::move(filter),
                                                std::move(interpolation),
                                                relaxation,
                                                nonnegative,
                                                clip,
                                                std::move(initial),
                                                subsets,
                                                tv_lambda,
                                                tolerance,
                                                matrix_free};
        return ReconstructOf(sinogram, geometry, arguments, callback, threads, progress);
      },
      "sinogram"_a, "geometry"_a, "method"_a = "sirt", "iterations"_a = 100, "filter"_a = "ramp",
      "relaxation"_a = py::none(), "nonnegative"_a = false, "callback"_a = py::none(),
      "threads"_a = py::none(), "progress"_a = false, "interpolation"_a = "linear",
      "clip"_a = py::none(), "initial"_a = py::none(), "subsets"_a = py::none(),
      "tv_lambda"_a = py::none(), "tolerance"_a = py::none(), "matrix_free"_a = py::none());
  m.def("_sart", &SartOf, "sinogram"_a, "geometry"_a, "iterations"_a, "relaxation"_a, "ray_norms"_a,
        "order"_a, "support"_a, "image"_a, "clip"_a, "shifts"_a = py::none(),
        "threads"_a = py::none());
  m.def("_trace", &TraceOf, "block_length"_a, "n"_a, "angle"_a, "rows"_a);
  m.def("_pass_line", &PassLineOf, "block_length"_a, "n"_a, "angle"_a, "rows"_a);
}
