/*
 * Runs a reconstruction and measures its error against a known truth. Direct methods go straight
 * from sums to values, a fan being weighted or first rebinned to a parallel beam. Iterative
 * methods run one shared loop over a projector, and a stored matrix is wrapped in a projector to
 * use the same loop. That loop handles cancelling, divergence, records and early stopping, while
 * the algorithm objects only iterate and report their values, residual and objective.
 */
#include "tomography/reconstruction/reconstruction.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "tomography/reconstruction/algorithm_making.h"
#include "tomography/reconstruction/fan_fbp.h"
#include "tomography/reconstruction/rebin.h"

namespace pelimor {

// Gives the root mean square error and the largest absolute error. Values {1, 2} against truth {1,
// 5} have errors 0 and 3, so the figures are sqrt(9 / 2), about 2.12, and 3.
ErrorFigures CompareWithTruth(std::span<const double> values, std::span<const double> truth) {
  if (values.size() != truth.size() || values.empty())
    throw std::invalid_argument("The truth must have one value per cell");
  double squares = 0.0;
  double max_error = 0.0;
  for (std::size_t j = 0; j < values.size(); ++j) {
    const double error = std::fabs(values[j] - truth[j]);
    squares += error * error;
    max_error = std::max(max_error, error);
  }
  // Squares beyond the double range (or below it) are summed again scaled by the largest.
  if (std::isfinite(max_error) && max_error > 0 && (!std::isfinite(squares) || squares == 0.0)) {
    // One error of 1e200 squares to infinity, but divided by max_error it is 1, and the result is
    // 1e200 again. An infinite max_error does not come here, as infinity over infinity is NaN.
    double scaled = 0.0;
    for (std::size_t j = 0; j < values.size(); ++j) {
      const double error = std::fabs(values[j] - truth[j]) / max_error;
      scaled += error * error;
    }
    return {max_error * std::sqrt(scaled / double(values.size())), max_error};
  }
  return {std::sqrt(squares / double(values.size())), max_error};
}

// The plain norm is tried first and kept when it is finite and positive, or when the vector is not
// finite or exactly zero. What is left is a norm whose squares overflowed or vanished, as for a
// single entry of 1e200, and stableNorm scales to avoid that.
double SafeNorm(const Eigen::VectorXd& v) {
  const double norm = v.norm();
  if ((std::isfinite(norm) && norm > 0) || !v.allFinite() || v.isZero(0.0))
    return norm;
  return v.stableNorm();
}

namespace {

// The names FilterFromName accepts. FilterNames spells the same list out by hand, so a change here
// needs one there; the interpolations below are paired in the same way.
constexpr std::pair<std::string_view, Filter> kFilters[] = {
    {"ramp", Filter::kRamp},     {"shepp-logan", Filter::kSheppLogan},
    {"cosine", Filter::kCosine}, {"hamming", Filter::kHamming},
    {"hann", Filter::kHann},     {"none", Filter::kNone},
};
constexpr std::pair<std::string_view, Interpolation> kInterpolations[] = {
    {"nearest", Interpolation::kNearest},
    {"linear", Interpolation::kLinear},
    {"cubic", Interpolation::kCubic},
};

// Count is deduced from the array, so a table can grow without a change here. The match is exact,
// case included: "Hann" finds nothing.
template <typename T, std::size_t Count>
std::optional<T> Named(const std::pair<std::string_view, T> (&names)[Count],
                       std::string_view name) {
  for (const auto& [text, value] : names) {
    if (text == name)
      return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Filter> FilterFromName(std::string_view name) {
  return Named(kFilters, name);
}

std::string_view FilterNames() {
  return "ramp, shepp-logan, cosine, hamming, hann, none";
}

std::optional<Interpolation> InterpolationFromName(std::string_view name) {
  return Named(kInterpolations, name);
}

std::string_view InterpolationNames() {
  return "nearest, linear, cubic";
}

namespace {

// Makes the method's algorithm over the projector or the matrix given alone.
template <typename Over>
std::unique_ptr<IterativeAlgorithm> Made(Method method, const Over& a, std::span<const double> sums,
                                         const BeamGeometry& geometry,
                                         const IterativeOptions& options) {
  // The one place that maps a method to its algorithm, for both the projector and the matrix.
  switch (method) {
    case Method::kSirt:
      return MakeSirt(a, sums, options);
    case Method::kArt:
      return MakeArt(a, sums, options);
    case Method::kSart:
      return MakeSart(a, sums, geometry, options);
    case Method::kCgls:
      return MakeCgls(a, sums, options);
    case Method::kMlem: {
      // MLEM is run as OSEM with a single subset. The options are copied because the caller's are
      // const, and any other subset count in them is overridden.
      IterativeOptions one = options;
      one.subsets = 1;
      return MakeOsem(a, sums, geometry, one);
    }
    case Method::kOsem:
      return MakeOsem(a, sums, geometry, options);
    case Method::kTv:
      return MakeTv(a, sums, options);
    // Listed rather than left to a default, so that a compiler can warn of a method without a
    // case. Both end at the throw below.
    case Method::kBackprojection:
    case Method::kFbp:
      break;
  }
  throw std::invalid_argument(std::string(EntryOf(method).name) + " does not iterate");
}

std::optional<ErrorFigures> ErrorOf(std::span<const double> values,
                                    const ReconstructionOptions& options) {
  if (!options.truth)
    return std::nullopt;
  return CompareWithTruth(values, *options.truth);
}

}  // namespace

std::unique_ptr<IterativeAlgorithm> MakeAlgorithm(Method method, const Projector& a,
                                                  std::span<const double> sums,
                                                  const BeamGeometry& geometry,
                                                  const IterativeOptions& options) {
  return Made(method, a, sums, geometry, options);
}

std::unique_ptr<IterativeAlgorithm> MakeAlgorithm(Method method, const SystemMatrix& a,
                                                  std::span<const double> sums,
                                                  const BeamGeometry& geometry,
                                                  const IterativeOptions& options) {
  return Made(method, a, sums, geometry, options);
}

Reconstruction Reconstruct(Method method, const Sinogram& sinogram,
                           const ReconstructionOptions& options) {
  // This overload has neither projector nor matrix to iterate with.
  if (IsIterative(method))
    throw std::invalid_argument("An iterative method needs the system matrix");
  // Has to come before the rebinning, which leaves no fan to weight.
  if (sinogram.geometry.fan && method == Method::kFbp && options.weightedFan) {
    Reconstruction result;
    result.values = FanFilteredBackprojection(sinogram, options.work);
    result.error = ErrorOf(result.values, options);
    return result;
  }
  // The rebinned sinogram is parallel, so the inner call passes this branch and does the work.
  // Backprojection of a fan takes this way even when weightedFan is set.
  if (sinogram.geometry.fan)
    return Reconstruct(method, RebinToParallel(sinogram), options);
  Reconstruction result;
  result.values =
      method == Method::kFbp
          ? FilteredBackprojection(sinogram, options.filter, options.interpolation, options.work)
          : Backproject(sinogram, options.interpolation, options.work);
  if (!std::all_of(result.values.begin(), result.values.end(),
                   [](double v) { return std::isfinite(v); }))
    throw ReconstructionDiverged("the values are not finite");
  result.error = ErrorOf(result.values, options);
  return result;
}

Reconstruction Reconstruct(Method method, const Projector& a, const Sinogram& sinogram,
                           const ReconstructionOptions& options) {
  if (!IsIterative(method))
    return Reconstruct(method, sinogram, options);
  Reconstruction result;
  a.SetCancel(options.work.cancel);
  // Clears the cancel flag on every way out, exceptions included. The projector belongs to the
  // caller and may outlive the flag it was pointed at.
  struct Uncancel {
    const Projector& a;
    ~Uncancel() { a.SetCancel(nullptr); }
  } uncancel{a};
  const std::unique_ptr<IterativeAlgorithm> algorithm =
      MakeAlgorithm(method, a, sinogram.values, sinogram.geometry, options.iterative);
  const WorkOptions& work = options.work;
  for (int i = 1; i <= options.iterations; ++i) {
    // Asked before each iteration, so a flag already set stops the run before any iteration.
    // Throwing drops the values reached so far.
    if (work.cancel != nullptr && work.cancel->load())
      throw WorkCancelled();
    algorithm->Iterate();
    const Eigen::VectorXd& x = algorithm->Values();
    if (!x.allFinite())
      throw ReconstructionDiverged("the values stopped being finite at iteration " +
                                   std::to_string(i));
    // A view of the algorithm's own values, not a copy; onIteration should not keep it past its
    // call, since the next iteration may change them.
    const std::span<const double> values(x.data(), std::size_t(x.size()));
    // Read before the new record is stored, which in the onIteration mode overwrites the previous
    // one.
    const double before = result.iterations.empty() ? 0.0 : result.iterations.back().objective;
    IterationRecord record{i, algorithm->Residual(), ErrorOf(values, options),
                           algorithm->Objective()};
    // The first iteration has nothing to compare with. With a tolerance of 0.01, an objective
    // going from 200 to 198.5 changes by 1.5, within 0.01 * 200 = 2, so the run stops. A tolerance
    // of 0 stops only when the objective does not change at all.
    const bool settled =
        options.tolerance && i > 1 &&
        std::fabs(record.objective - before) <= *options.tolerance * std::fabs(before);
    // With a callback only the latest record is kept, enough for the next comparison; without one
    // the whole history is returned. The record is moved only after the callback has seen it.
    if (options.onIteration) {
      options.onIteration(record, values);
      result.iterations.assign(1, std::move(record));
    } else {
      result.iterations.push_back(std::move(record));
    }
    if (work.progress)
      work.progress(i, options.iterations);
    // Left until after the record and the progress call, so the iteration that settles is reported
    // too. Progress may therefore end short of options.iterations.
    if (settled)
      break;
  }
  // Copied out because the algorithm owns the vector and is destroyed on return. With no
  // iterations asked for, these are its starting values.
  const Eigen::VectorXd& x = algorithm->Values();
  result.values.assign(x.begin(), x.end());
  result.error = ErrorOf(result.values, options);
  return result;
}

Reconstruction Reconstruct(Method method, const SystemMatrix& a, const Sinogram& sinogram,
                           const ReconstructionOptions& options) {
  // Checked first so that no projector is built for a direct method, which would not use it.
  if (!IsIterative(method))
    return Reconstruct(method, sinogram, options);
  // The projector is a temporary that lives until this whole call has returned, so the reference
  // passed on stays valid throughout the loop.
  return Reconstruct(
      method, *MakeMatrixProjector(a, sinogram.geometry, options.work.threads, options.work.cancel),
      sinogram, options);
}

}  // namespace pelimor
