// One request for a reconstruction, as any front end states it, turned into what the core runs:
// the method's defaults applied, every given value checked, the options the method does not
// read set aside (for the front end to warn about), and the choice of the stored matrix or
// none, against the memory there is.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "text/number_text.h"
#include "tomography/geometry/beam.h"
#include "tomography/reconstruction/method_table.h"
#include "tomography/reconstruction/reconstruction.h"

namespace pelimor {

// Each option as given, nullopt (or false) where it was not: the method's default then.
struct ReconstructionRequest {
  Method method = kDefaultMethod;
  std::optional<int> iterations;
  std::optional<Filter> filter;
  std::optional<Interpolation> interpolation;
  std::optional<bool> weightedFan;  // fbp of a fan: weighted instead of rebinned
  std::optional<double> relaxation;
  // The floor at 0: nullopt takes the method's (DefaultNonNegative), which a clip given
  // replaces: a user who asks for [MIN, MAX] gets that range, below 0 too.
  std::optional<bool> nonNegative;
  std::optional<ValueRange> clip;
  // N x N values; a front end that does not read them for a method that has no use for them
  // gives them empty.
  std::optional<std::vector<double>> initial;
  std::optional<std::int32_t> subsets;
  std::optional<double> lambda;
  std::optional<double> tolerance;
  bool matrixFree = false;  // no stored matrix even where it would fit
  // The photons per ray of the noise the sums were measured with, where known: TV's default
  // weight grows as they fall.
  std::optional<double> photons;
  NumberFormat format;  // of the numbers the messages show
};

// A request refused: the field, and what is wrong with its value.
//   ReconstructionRequestError(MethodOption::kRelaxation, "needs a positive number (it is -1)")
//     .Message("--relaxation") -> "--relaxation needs a positive number (it is -1)"
class ReconstructionRequestError : public std::invalid_argument {
 public:
  ReconstructionRequestError(MethodOption field, const std::string& problem);
  MethodOption Field() const { return field_; }
  const std::string& Problem() const { return problem_; }
  // The field named as the front end names it; what() names it by OptionName.
  std::string Message(std::string_view shown_name) const;

 private:
  MethodOption field_;
  std::string problem_;
};

struct MemoryBudget {
  std::uint64_t availableBytes = 0;  // what the process can still take; 0: not known
  std::uint64_t otherBytes = 0;      // what the caller holds besides: its sums, texts, result
};

struct ReconstructionPlan {
  Method method = kDefaultMethod;
  // Everything the request decides; the caller adds work, truth and onIteration.
  ReconstructionOptions options;
  // Given, but not read by the method, in the order of MethodOption: ignored.
  std::vector<MethodOption> unused;
  // TV took DefaultTvLambda of the scene, which a front end says (DefaultTvLambdaText).
  bool lambdaDefaulted = false;
  // SART took its floor at 0 by default, which a front end says (how to go without it).
  bool nonNegativeDefaulted = false;
  bool matrixFree = false;
  // Why the plan went without the matrix by itself (the matrix's refusal), when it did.
  std::optional<std::string> matrixRefused;
  std::uint64_t matrixBytes = 0;  // with the projector's copy; 0 without a matrix
  std::uint64_t sinogramBytes = 0;
  std::uint64_t peakBytes = 0;  // at most
  std::uint64_t availableBytes = 0;
};

// Throws ReconstructionRequestError for a value outside its range, whatever the method and the
// scene: what PlanReconstruction checks first, for a front end to check before reading files.
void CheckReconstructionRequest(const ReconstructionRequest& request);

// Throws ReconstructionRequestError for a value outside its range (whether or not the method
// reads it) and for values that do not suit the scene or each other (only where the method
// reads them); GeometryError when the run would not fit budget even without the matrix.
ReconstructionPlan PlanReconstruction(const ReconstructionRequest& request,
                                      const BeamGeometry& geometry, const MemoryBudget& budget);

}  // namespace pelimor
