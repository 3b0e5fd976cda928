/*
 * Runs a chosen reconstruction method and measures its result against a truth when one is given.
 * The direct methods go from the sinogram to the values in one call and leave the system matrix
 * alone. The iterative ones are built by MakeIterative and stepped by Reconstruct, which records
 * the residual and error after each step.
 */
#include "reconstruction.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pelimor {

ErrorFigures CompareWithTruth(std::span<const double> values, std::span<const double> truth) {
  // Empty input is refused as well, since the mean below would divide by 0.
  if (values.size() != truth.size() || values.empty())
    throw std::invalid_argument("The truth must have one value per cell");
  double squares = 0.0;
  double max_error = 0.0;
  for (std::size_t j = 0; j < values.size(); ++j) {
    const double error = std::fabs(values[j] - truth[j]);
    squares += error * error;
    max_error = std::max(max_error, error);
  }
  // Errors of 3 and 4 give an rmse of sqrt(25 / 2), about 3.54, and a maximum of 4.
  return {std::sqrt(squares / double(values.size())), max_error};
}

std::optional<Filter> FilterFromName(std::string_view name) {
  // The match is exact, so "Ramp" or a name with a space gives nullopt.
  if (name == "ramp")
    return Filter::kRamp;
  if (name == "shepp-logan")
    return Filter::kSheppLogan;
  if (name == "hann")
    return Filter::kHann;
  return std::nullopt;
}

std::optional<Method> MethodFromName(std::string_view name) {
  if (name == "bp")
    return Method::kBackprojection;
  if (name == "fbp")
    return Method::kFbp;
  if (name == "sirt")
    return Method::kSirt;
  if (name == "art")
    return Method::kArt;
  if (name == "sart")
    return Method::kSart;
  if (name == "cgls")
    return Method::kCgls;
  return std::nullopt;
}

// Reconstruct branches on this: an iterative method left out of the list would run as plain
// backprojection.
bool IsIterative(Method method) {
  return method == Method::kSirt || method == Method::kArt || method == Method::kSart ||
         method == Method::kCgls;
}

double DefaultRelaxation(Method method) {
  return method == Method::kSart ? 0.15 : 1.0;
}

namespace {

std::unique_ptr<IterativeAlgorithm> MakeIterative(Method method, const SystemMatrix& a,
                                                  const Sinogram& sinogram,
                                                  const IterativeOptions& options) {
  switch (method) {
    case Method::kSirt:
      return MakeSirt(a, sinogram.values, options);
    case Method::kArt:
      return MakeArt(a, sinogram.values, options);
    case Method::kSart:
      return MakeSart(a, sinogram.values, sinogram.geometry, options);
    // CGLS is what remains here because Reconstruct has already dealt with the direct methods.
    default:
      return MakeCgls(a, sinogram.values, options);
  }
}

// A truth of the wrong size throws from CompareWithTruth, which for an iterative method happens
// only after its first iteration.
std::optional<ErrorFigures> ErrorOf(std::span<const double> values,
                                    const ReconstructionOptions& options) {
  if (!options.truth)
    return std::nullopt;
  return CompareWithTruth(values, *options.truth);
}

}  // namespace

Reconstruction Reconstruct(Method method, const SystemMatrix& a, const Sinogram& sinogram,
                           const ReconstructionOptions& options) {
  Reconstruction result;
  // Cancelling and progress have no effect on this branch, as options.work is not consulted.
  if (!IsIterative(method)) {
    result.values = method == Method::kFbp ? FilteredBackprojection(sinogram, options.filter)
                                           : Backproject(sinogram);
    result.error = ErrorOf(result.values, options);
    return result;
  }
  const std::unique_ptr<IterativeAlgorithm> algorithm =
      MakeIterative(method, a, sinogram, options.iterative);
  const WorkOptions& work = options.work;
  // With 0 or fewer iterations the loop is skipped and the result is the starting values.
  for (int i = 1; i <= options.iterations; ++i) {
    // Cancelling is noticed between iterations, so a running one finishes first; the throw
    // discards the values and records gathered so far.
    if (work.cancel != nullptr && work.cancel->load())
      throw WorkCancelled();
    algorithm->Iterate();
    const Eigen::VectorXd& x = algorithm->Values();
    result.iterations.push_back(
        {i, algorithm->Residual(), ErrorOf(std::span(x.data(), std::size_t(x.size())), options)});
    if (work.progress)
      work.progress(i, options.iterations);
  }
  // The values are copied out because the algorithm, which owns x, ends with this call.
  const Eigen::VectorXd& x = algorithm->Values();
  result.values.assign(x.begin(), x.end());
  result.error = ErrorOf(result.values, options);
  return result;
}

}  // namespace pelimor
