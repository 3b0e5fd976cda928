// Getting the cell values back from a sinogram through its system matrix.
//
// Every method returns N x N values, row-major from the top row, in the units of the cells.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sinogram.h"
#include "system_matrix.h"
#include "work.h"

namespace pelimor {

struct ErrorFigures {
  double rmse;      // sqrt(mean((x - truth)^2))
  double maxError;  // max |x - truth|
};
ErrorFigures CompareWithTruth(std::span<const double> values, std::span<const double> truth);

enum class Filter { kRamp, kSheppLogan, kHann };
// "ramp", "shepp-logan", "hann"; nullopt for anything else.
std::optional<Filter> FilterFromName(std::string_view name);

// (pi / M) times the sum over the angles of the ray sums at each cell's centre, interpolated
// linearly between the two nearest rays: every angle spreads its sums back along its rays.
std::vector<double> Backproject(const Sinogram& sinogram);

// Backproject of each angle's sums convolved with the band-limited ramp (Kak and Slaney,
// Principles of Computerized Tomographic Imaging, eq. 3.61), in the frequency domain, the
// ramp windowed by sinc (Shepp-Logan) or a raised cosine (Hann).
std::vector<double> FilteredBackprojection(const Sinogram& sinogram, Filter filter = Filter::kRamp);

struct ValueRange {
  double lowest;
  double highest;
};

struct IterativeOptions {
  std::optional<double> relaxation;  // nullopt: DefaultRelaxation of the method
  // SIRT, ART and SART: after each step (an iteration of SIRT, a sweep of ART, an angle of
  // SART) negative values are set to 0 and, with clip, every value is held in its range.
  bool nonNegative = false;
  std::optional<ValueRange> clip;  // lowest <= highest, both finite
  // Every iterative method: N x N finite values to start from instead of zeros.
  std::vector<double> initial;
};

// One reconstruction in progress, astra style: construct, Iterate() as often as wanted.
// Starts from all zeros or the given values. The matrix and the sums must outlive the object.
class IterativeAlgorithm {
 public:
  virtual ~IterativeAlgorithm() = default;
  virtual void Iterate() = 0;
  const Eigen::VectorXd& Values() const { return x_; }
  // ||b - A x|| for the current values.
  double Residual() const { return residual_; }

 protected:
  // Throws std::invalid_argument for sums or initial values of the wrong count and for
  // initial values that are not finite.
  IterativeAlgorithm(const SystemMatrix& a, std::span<const double> sums,
                     std::span<const double> initial);
  const SystemMatrix& a_;
  Eigen::Map<const Eigen::VectorXd> b_;
  Eigen::VectorXd x_;
  double residual_;
};

// x += relaxation C A^T R (b - A x), R and C the inverse row and column sums of A.
std::unique_ptr<IterativeAlgorithm> MakeSirt(const SystemMatrix& a, std::span<const double> sums,
                                             const IterativeOptions& options = {});
// Kaczmarz: one iteration takes the rows in order,
// x += relaxation (b_i - a_i x) / |a_i|^2 a_i.
std::unique_ptr<IterativeAlgorithm> MakeArt(const SystemMatrix& a, std::span<const double> sums,
                                            const IterativeOptions& options = {});
// Simultaneous ART (Andersen and Kak, Ultrasonic Imaging 6, 1984), one angle at a time: with
// A_a, b_a the K rows and sums of angle a, and R_a, C_a the inverse row and column sums of A_a,
//   x += relaxation C_a A_a^T R_a (b_a - A_a x),
// rows and columns whose sum is 0 taking no part. One iteration visits every angle once, in
// SartAngleOrder. The rows of a are those of geometry (a * K + k is ray k at angle a).
std::unique_ptr<IterativeAlgorithm> MakeSart(const SystemMatrix& a, std::span<const double> sums,
                                             const BeamGeometry& geometry,
                                             const IterativeOptions& options = {});
// The order SART visits the angles in: Kohler's golden-section order, as scikit-image's
// order_angles_golden_ratio. Each angle is folded into [0, 180) (theta and theta + 180 are one
// line); the first is the smallest folded angle, and from it a target steps on by 180 / phi^2
// degrees modulo 180, each step taking the angle left that is nearest to the target around
// the half circle (the one above on a tie, the first given among equal folded angles).
std::vector<std::int32_t> SartAngleOrder(std::span<const double> degrees);
// Conjugate gradients on the normal equations; of the options only initial applies.
std::unique_ptr<IterativeAlgorithm> MakeCgls(const SystemMatrix& a, std::span<const double> sums,
                                             const IterativeOptions& options = {});

enum class Method { kBackprojection, kFbp, kSirt, kArt, kSart, kCgls };
// "bp", "fbp", "sirt", "art", "sart", "cgls"; nullopt for anything else.
std::optional<Method> MethodFromName(std::string_view name);
bool IsIterative(Method method);
// The relaxation a method uses when none is given: 0.15 for SART, 1 otherwise.
double DefaultRelaxation(Method method);

struct ReconstructionOptions {
  int iterations = 100;           // iterative methods
  Filter filter = Filter::kRamp;  // fbp
  IterativeOptions iterative;
  std::optional<std::vector<double>> truth;  // N x N values to measure the errors against
  WorkOptions work;                          // one step is one iteration; the threads are not used
};

struct IterationRecord {
  int iteration;  // from 1
  double residual;
  std::optional<ErrorFigures> error;
};

struct Reconstruction {
  std::vector<double> values;
  std::vector<IterationRecord> iterations;  // empty for bp and fbp
  std::optional<ErrorFigures> error;        // of the result, when a truth was given
};

Reconstruction Reconstruct(Method method, const SystemMatrix& a, const Sinogram& sinogram,
                           const ReconstructionOptions& options);

}  // namespace pelimor
