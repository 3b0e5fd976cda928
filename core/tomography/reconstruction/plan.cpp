/*
 * Turns a request into a plan in a fixed order: each value's own range first, then the method's
 * options against the scene, then the list of options given but not read, and memory last. The
 * method table decides which options count, so a value can be refused for its range even where the
 * method would ignore it. A value that cannot be used throws ReconstructionRequestError; a run too
 * large for the budget throws GeometryError.
 */
#include "tomography/reconstruction/plan.h"

#include <cmath>

#include "tomography/projection/projector.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/reconstruction/defaults.h"
#include "tomography/runtime/memory.h"

namespace pelimor {

// The base class gets the text with the option's own name, for what(). The field and the bare
// problem are kept apart from it so that Message can put another name in front.
ReconstructionRequestError::ReconstructionRequestError(MethodOption field,
                                                       const std::string& problem)
    : std::invalid_argument(std::string(OptionName(field)) + " " + problem),
      field_(field),
      problem_(problem) {}

std::string ReconstructionRequestError::Message(std::string_view shown_name) const {
  return std::string(shown_name) + " " + problem_;
}

namespace {

using O = MethodOption;

[[noreturn]] void Refuse(MethodOption field, const std::string& problem) {
  throw ReconstructionRequestError(field, problem);
}

// What each option given may be, whichever method it is given to.
void CheckValues(const ReconstructionRequest& r) {
  const auto shown = [&r](double value) { return FormatReal(value, r.format); };
  if (r.iterations && *r.iterations < 1)
    Refuse(O::kIterations, "needs at least 1 (it is " + std::to_string(*r.iterations) + ")");
  // Written as !(x > 0) rather than x <= 0 so that NaN, for which every comparison is false, is
  // refused too; isfinite then catches infinity.
  if (r.relaxation && (!(*r.relaxation > 0) || !std::isfinite(*r.relaxation)))
    Refuse(O::kRelaxation, "needs a positive number (it is " + shown(*r.relaxation) + ")");
  if (r.subsets && *r.subsets < 1)
    Refuse(O::kSubsets, "must be at least 1 (it is " + std::to_string(*r.subsets) + ")");
  const auto at_least_zero = [&](MethodOption field, const std::optional<double>& value) {
    if (value && (!(*value >= 0) || !std::isfinite(*value)))
      Refuse(field, "needs a finite number, 0 or more (it is " + shown(*value) + ")");
  };
  at_least_zero(O::kLambda, r.lambda);
  at_least_zero(O::kTolerance, r.tolerance);
  // MIN equal to MAX passes. The negated comparison here follows isfinite, so both ends are
  // already known to be numbers.
  if (r.clip && (!std::isfinite(r.clip->lowest) || !std::isfinite(r.clip->highest) ||
                 !(r.clip->lowest <= r.clip->highest)))
    Refuse(O::kClip, "needs MIN at most MAX, both finite (they are " + shown(r.clip->lowest) +
                         " and " + shown(r.clip->highest) + ")");
}

void CheckInitial(const std::vector<double>& initial, std::int32_t n) {
  // Each factor is widened before the product, which could overflow 32 bits.
  const std::size_t cells = std::size_t(n) * std::size_t(n);
  if (initial.size() != cells)
    Refuse(O::kInitial, "must be the " + std::to_string(n) + " x " + std::to_string(n) +
                            " cells' values (they are " + std::to_string(initial.size()) + ")");
  // The cells are read row by row and the message counts from 1: with n = 4, j = 6 is row 2, cell
  // 3.
  for (std::size_t j = 0; j < cells; ++j) {
    if (!std::isfinite(initial[j]))
      Refuse(O::kInitial, "must be finite numbers (row " + std::to_string(j / std::size_t(n) + 1) +
                              ", cell " + std::to_string(j % std::size_t(n) + 1) + " is not)");
  }
}

// Tells whether the request holds a value, whatever the method. A new MethodOption needs a case
// here, or it falls through to false and is never listed as unused.
bool Given(const ReconstructionRequest& r, MethodOption option) {
  switch (option) {
    case O::kIterations:
      return r.iterations.has_value();
    case O::kInitial:
      return r.initial.has_value();
    case O::kTolerance:
      return r.tolerance.has_value();
    case O::kRelaxation:
      return r.relaxation.has_value();
    case O::kNonNegative:
      return r.nonNegative.has_value();
    case O::kSubsets:
      return r.subsets.has_value();
    case O::kLambda:
      return r.lambda.has_value();
    case O::kFanFbp:
      return r.weightedFan.has_value();
    case O::kClip:
      return r.clip.has_value();
    case O::kFilter:
      return r.filter.has_value();
    case O::kInterpolation:
      return r.interpolation.has_value();
  }
  return false;
}

// Relies on CheckValues having passed; only the checks that need the scene or a second option are
// made here. Options the method does not read are skipped, so apart from the subsets they keep the
// defaults of ReconstructionOptions.
ReconstructionOptions OptionsOf(const ReconstructionRequest& r, const BeamGeometry& g) {
  const MethodEntry& entry = EntryOf(r.method);
  ReconstructionOptions options;
  if (entry.Uses(O::kIterations))
    options.iterations = r.iterations.value_or(kDefaultIterations);
  if (entry.Uses(O::kFilter))
    options.filter = r.filter.value_or(kDefaultFilter);
  if (entry.Uses(O::kInterpolation))
    options.interpolation = r.interpolation.value_or(kDefaultInterpolation);
  if (entry.Uses(O::kFanFbp))
    options.weightedFan = r.weightedFan.value_or(false);
  if (entry.Uses(O::kTolerance))
    options.tolerance = r.tolerance;
  IterativeOptions& iterative = options.iterative;
  if (entry.Uses(O::kRelaxation))
    iterative.relaxation = r.relaxation.value_or(entry.relaxation);
  // A clip the method does not read must not count, or it would switch off the default floor
  // below.
  const bool clipped = entry.Uses(O::kClip) && r.clip.has_value();
  // For SART with nothing given the floor is on; with a clip of [-1, 1] alone it is off; with
  // nonNegative given as true both the floor and the clip hold.
  if (entry.Uses(O::kNonNegative))
    iterative.nonNegative = r.nonNegative.value_or(DefaultNonNegative(r.method) && !clipped);
  if (clipped) {
    // A range wholly below 0 shares no value with the floor. MAX = 0 still passes, leaving 0
    // itself.
    if (iterative.nonNegative && r.clip->highest < 0)
      Refuse(O::kClip, "needs MAX at least 0 with non-negative values (it is " +
                           FormatReal(r.clip->highest, r.format) + ")");
    iterative.clip = r.clip;
  }
  if (entry.Uses(O::kInitial) && r.initial) {
    CheckInitial(*r.initial, g.cellCount);
    iterative.initial = *r.initial;
  }
  const auto angles = static_cast<std::int32_t>(g.angles.size());
  // Set for every method, then replaced where OSEM was given a number. The lower bound of 1 was
  // checked earlier; the upper one needs the scene, so 91 subsets of 90 angles are refused here.
  iterative.subsets = DefaultSubsets(r.method, angles);
  if (entry.Uses(O::kSubsets) && r.subsets) {
    if (*r.subsets > angles)
      Refuse(O::kSubsets, "must be at most the sinogram's " + std::to_string(angles) +
                              " angles (it is " + std::to_string(*r.subsets) + ")");
    iterative.subsets = *r.subsets;
  }
  // Not value_or, which would work out the scene's default even when a weight is given.
  if (entry.Uses(O::kLambda))
    iterative.lambda = r.lambda ? *r.lambda : DefaultTvLambda(g, r.photons);
  return options;
}

// With the matrix when it fits (its bound and the rest of the run against the memory
// available), else without it, saying why; refused when neither fits.
void PlanMemory(const ReconstructionRequest& r, const BeamGeometry& g, const MemoryBudget& budget,
                ReconstructionPlan& plan) {
  // Widened to 64 bits before multiplying, as is the ray count below, so that large scenes do not
  // wrap around and seem to fit.
  const std::uint64_t cells = std::uint64_t(g.cellCount) * std::uint64_t(g.cellCount);
  const std::uint64_t sums = std::uint64_t(g.rayCount) * g.angles.size() * sizeof(double);
  plan.sinogramBytes = sums;
  plan.availableBytes = budget.availableBytes;
  // With room for the threads and the pieces of the files' text.
  const std::uint64_t base = budget.otherBytes + (std::uint64_t{64} << 20);
  if (!IsIterative(r.method)) {
    // For 256 x 256 cells, 180 angles and 256 rays, the sums take 368640 bytes, so this adds
    // 737280 + 1048576 = 1785856 bytes to base.
    plan.peakBytes = base + sums * 2 + cells * 2 * sizeof(double);  // filtered sums, rows
  } else {
    // What an iterative run holds with or without the matrix. The peak without it is worked out
    // beforehand because the handler below needs it.
    const std::uint64_t others = base + IterationBytes(g);
    const std::uint64_t free_peak = others + MatrixFreeProjectorBytes(g);
    plan.matrixFree = r.matrixFree;
    if (!r.matrixFree) {
      try {
        plan.matrixBytes =
            CheckSystemMatrixFits(g, budget.availableBytes, others, MatrixUse::kProducts);
      } catch (const GeometryError& e) {
        // An availableBytes of 0 means not known, so nothing is compared with it. The error thrown
        // here leaves the function and replaces the matrix's refusal, since going without the
        // matrix would not help.
        if (budget.availableBytes != 0 && free_peak > budget.availableBytes)
          throw GeometryError("The run may need " + MebibyteText(free_peak) +
                              " even without the system matrix, more than the " +
                              MebibyteText(budget.availableBytes) + " of memory available");
        // The check threw before its result was assigned, so matrixBytes stays 0, as the plan
        // promises without a matrix.
        plan.matrixFree = true;
        plan.matrixRefused = e.what();
      }
    }
    plan.peakBytes = plan.matrixFree ? free_peak : others + plan.matrixBytes;
  }
  // The last word for every path, including direct methods and runs asked to go without the
  // matrix, which have met no check so far.
  if (budget.availableBytes != 0 && plan.peakBytes > budget.availableBytes)
    throw GeometryError("The run may need " + MebibyteText(plan.peakBytes) + ", more than the " +
                        MebibyteText(budget.availableBytes) + " of memory available");
}

}  // namespace

void CheckReconstructionRequest(const ReconstructionRequest& request) {
  CheckValues(request);
}

ReconstructionPlan PlanReconstruction(const ReconstructionRequest& request,
                                      const BeamGeometry& geometry, const MemoryBudget& budget) {
  // Must come before OptionsOf, which takes the ranges as given.
  CheckValues(request);
  ReconstructionPlan plan;
  plan.method = request.method;
  plan.options = OptionsOf(request, geometry);
  const MethodEntry& entry = EntryOf(request.method);
  plan.lambdaDefaulted = entry.Uses(O::kLambda) && !request.lambda;
  // Looks at the resolved option, so a floor that gave way to a clip is not reported as a default.
  plan.nonNegativeDefaulted = !request.nonNegative && plan.options.iterative.nonNegative;
  // Counts through the enumerators, which must stay contiguous from 0 and agree with
  // kMethodOptionCount. This also puts unused in the order of MethodOption.
  for (int o = 0; o < kMethodOptionCount; ++o) {
    const auto option = static_cast<MethodOption>(o);
    if (Given(request, option) && !entry.Uses(option))
      plan.unused.push_back(option);
  }
  PlanMemory(request, geometry, budget, plan);
  return plan;
}

}  // namespace pelimor
