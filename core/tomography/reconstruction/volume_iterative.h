// The iterative methods for a volume, over the matrix-free volume projector (any geometry:
// circular, helical, parallel or vectors). Each is an object with an iteration step, as the
// slice's methods are; the values do not depend on the projector's threads.
//
// With A the projector, b the projections and x the volume:
// - sirt:    x += relaxation C A^T R (b - A x), R and C the inverse row and column sums of A;
// - cgls:    conjugate gradients on the normal equations A^T A x = A^T b;
// - os-sart: SIRT's step over one subset of views at a time (its own R and C), the subsets
//            consecutive views, 20 to a subset by default, taken in an order that spreads
//            them over the turn;
// - mlem:    x *= A^T (b / A x) / A^T 1, from a uniform volume of the projections' mass;
// - osem:    MLEM's step over one subset at a time, the subsets as os-sart's;
// - tv:      monotone FISTA on 1/2 ||A x - b||^2 + lambda TV(x), TV the isotropic total
//            variation of the volume (each voxel's differences to its next neighbours along x,
//            y and z); the objective never rises.
// SIRT and OS-SART (after each step) set negative values to 0 with nonNegative and hold every
// value in clip; TV keeps its values non-negative with nonNegative.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tomography/projection/projector3d.h"
#include "tomography/reconstruction/reconstruction.h"

namespace pelimor {

enum class VolumeMethod { kSirt, kCgls, kOsSart, kMlem, kOsem, kTv };
// "sirt", "cgls", "os-sart", "mlem", "osem", "tv"; nullopt for any other text.
std::optional<VolumeMethod> VolumeMethodFromName(std::string_view name);
std::string_view VolumeMethodName(VolumeMethod method);

inline constexpr std::int32_t kViewsPerSubset = 20;

struct VolumeIterativeOptions {
  std::optional<double> relaxation;  // sirt and os-sart; nullopt: 1
  bool nonNegative = false;
  std::optional<ValueRange> clip;       // sirt and os-sart: lowest <= highest, both finite
  std::vector<double> initial;          // Nz Ny Nx finite values instead of the method's start
  std::optional<std::int32_t> subsets;  // os-sart and osem: 1 to the views; nullopt: views / 20
  std::optional<double> lambda;         // tv: 0 or more, finite; nullopt: DefaultVolumeTvLambda
};

// TV's weight when none is given: 2 L^2 M / 90 for M views, the slice's rule halved, which
// the noisy 64^3 head at 90 views and 10^4 photons prefers (bench/tomography/volume_quality.py).
double DefaultVolumeTvLambda(const VolumeGeometry& geometry);

class VolumeIteration {
 public:
  virtual ~VolumeIteration() = default;
  virtual void Iterate() = 0;
  const std::vector<double>& Values() const { return x_; }
  // ||b - A x|| for the current values.
  double Residual() const { return residual_; }
  // What the method lowers: MLEM's and OSEM's negative Poisson log-likelihood, TV's penalised
  // least squares, the residual for the others.
  virtual double Objective() const { return residual_; }

 protected:
  VolumeIteration(const VolumeProjector& a, std::span<const double> projections,
                  const std::vector<double>& initial);
  // b - A x, and the residual's norm.
  std::vector<double> Difference(const std::vector<double>& x, double& norm) const;

  const VolumeProjector& a_;
  std::span<const double> b_;
  std::vector<double> x_;
  double residual_ = 0;
};

// Whether a run should stop after an iteration that took the objective from `before` to
// `after`: by at most tolerance times its size before (nullopt: never). As the slice's runs.
inline bool ObjectiveSettled(std::optional<double> tolerance, double before, double after) {
  return tolerance && after - before <= *tolerance * (before < 0 ? -before : before) &&
         before - after <= *tolerance * (before < 0 ? -before : before);
}

// Throws std::invalid_argument naming the option for projections or initial values of the
// wrong count or not finite, a relaxation that is not finite and positive, subsets outside
// 1 to the views, a clip range that is not one, lambda below 0 or not finite, negative
// initial values for mlem and osem. The projector and the projections must outlive the
// object.
std::unique_ptr<VolumeIteration> MakeVolumeIteration(VolumeMethod method,
                                                     const VolumeProjector& projector,
                                                     std::span<const double> projections,
                                                     const VolumeIterativeOptions& options = {});

}  // namespace pelimor
