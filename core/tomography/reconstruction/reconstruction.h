// Getting the cell values back from a sinogram: by backprojection, or through its system
// matrix.
//
// Every method returns N x N values, row-major from the top row, in the units of the cells.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "tomography/projection/projector.h"
#include "tomography/projection/sinogram.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/reconstruction/method_table.h"
#include "tomography/runtime/work.h"

namespace pelimor {

struct ErrorFigures {
  double rmse;      // sqrt(mean((x - truth)^2))
  double maxError;  // max |x - truth|
};
ErrorFigures CompareWithTruth(std::span<const double> values, std::span<const double> truth);

// The windows of scikit-image's iradon, under its filter_name: the ramp alone, times
// sin(pi f) / (pi f), cos(pi f), Hamming's 0.54 + 0.46 cos or Hann's 0.5 + 0.5 cos (f in cycles
// per ray spacing); kNone filters nothing, so fbp with it is bp.
enum class Filter { kRamp, kSheppLogan, kCosine, kHamming, kHann, kNone };
inline constexpr Filter kDefaultFilter = Filter::kRamp;
// "ramp", "shepp-logan", "cosine", "hamming", "hann", "none"; nullopt for anything else.
std::optional<Filter> FilterFromName(std::string_view name);
// "ramp, shepp-logan, cosine, hamming, hann, none", for messages.
std::string_view FilterNames();

// How a backprojection reads a ray's sums at a cell's centre, which lies between two rays:
// the nearer ray (the lower at half way), the line between the two, or the not-a-knot cubic
// spline through all K sums (scipy's interp1d kind='cubic', as iradon uses it; with K < 4
// the polynomial through the K sums). Zero beyond the outermost rays.
enum class Interpolation { kNearest, kLinear, kCubic };
inline constexpr Interpolation kDefaultInterpolation = Interpolation::kLinear;
// "nearest", "linear", "cubic"; nullopt for anything else.
std::optional<Interpolation> InterpolationFromName(std::string_view name);
// "nearest, linear, cubic", for messages.
std::string_view InterpolationNames();

// One angle's K sums read at fractional ray indices (0 is ray 0), as the backprojections
// read them.
std::vector<double> InterpolateSums(std::span<const double> sums, Interpolation interpolation,
                                    std::span<const double> at);

// The backprojection, scaled as scikit-image's iradon with filter_name=None scales it:
//   bp(cell) = pi / (2 M) * sum over the M angles of p(angle, s(cell)) / L,
// p read at the cell centre's offset s as interpolation says, and divided by L so that it is
// in cell widths: at L = 1 the values are iradon's for the same sinogram. The scale counts
// angles, not the directions they cover: the result is pi / 2 times the mean over the angles
// given, as if they were spread evenly over [0, 180). A sweep over [0, 360) counts each
// direction twice and so gives the same values as [0, 180); a sweep over part of the half turn
// (or [0, 270)) weighs the directions it has (twice) as if they stood for the rest. One step
// of work is one row of cells; the result does not depend on work.threads.
std::vector<double> Backproject(const Sinogram& sinogram,
                                Interpolation interpolation = Interpolation::kLinear,
                                const WorkOptions& work = {});

// Each angle's sums convolved with the band-limited ramp (Kak and Slaney, Principles of
// Computerized Tomographic Imaging, eq. 3.61) times the filter's window, in the frequency
// domain over the sums padded with zeros to a power of two at least 2K (and 64), then
//   fbp(cell) = pi / M * sum over the angles of the filtered sums at the cell's centre,
// in the units of the cells: a uniform disc comes back at its value when the angles cover
// [0, 180) evenly. Sweeps that do not are weighed as Backproject says. kNone is Backproject.
std::vector<double> FilteredBackprojection(const Sinogram& sinogram, Filter filter = Filter::kRamp,
                                           Interpolation interpolation = Interpolation::kLinear,
                                           const WorkOptions& work = {});

struct ValueRange {
  double lowest;
  double highest;
};

// TV's weight when IterativeOptions are made without one; a run takes DefaultTvLambda of its
// scene (tomography/reconstruction/defaults.h).
inline constexpr double kDefaultTvLambda = 10.0;

// How SART weighs the differences of an angle's rays: Andersen and Kak's inverse row and column
// sums, C_a A_a^T R_a, or scikit-image's inverse squared norm of each ray's weights,
// A_a^T diag(1 / |a_i|^2) (Kaczmarz's step for each ray, the angle's rays taken together).
enum class SartWeighting { kRowAndColumnSums, kRayNorms };

struct IterativeOptions {
  std::optional<double> relaxation;  // nullopt: DefaultRelaxation of the method
  // SIRT, ART and SART: after each step (an iteration of SIRT, a sweep of ART, an angle of
  // SART) negative values are set to 0 and, with clip, every value is held in its range.
  bool nonNegative = false;
  std::optional<ValueRange> clip;  // lowest <= highest, both finite
  // Every iterative method: N x N finite values to start from instead of zeros.
  std::vector<double> initial;
  // Threads of the projector made over a matrix given alone (0: every core).
  int threads = 0;
  // OSEM: the ordered subsets of angles, 1 (MLEM) to the number of angles.
  std::int32_t subsets = 1;
  // TV: the weight of the total variation, 0 or more, in the units of the sums squared per
  // cell value.
  double lambda = kDefaultTvLambda;
  // SART: the weighting, the order the angles are visited in (a permutation of the angles;
  // empty: SartAngleOrder) and the cells it updates (N x N, nonzero for a cell that takes its
  // steps; empty: every cell). A cell outside keeps its value, as scikit-image's iradon_sart
  // keeps the pixels outside its circle.
  SartWeighting sartWeighting = SartWeighting::kRowAndColumnSums;
  std::vector<std::int32_t> angleOrder;
  std::vector<std::uint8_t> support;
};

// One reconstruction in progress, astra style: construct, Iterate() as often as wanted.
// Starts from all zeros or the given values. The projector (or matrix) and the sums must
// outlive the object. Each is made over a Projector, whose threads it uses, or over a matrix,
// for which it makes a projector on options.threads threads; either way the values do not
// depend on the threads. ART is sequential (each row's step needs the one before); SIRT,
// CGLS and SART split their products as the projector does.
class IterativeAlgorithm {
 public:
  virtual ~IterativeAlgorithm() = default;
  virtual void Iterate() = 0;
  const Eigen::VectorXd& Values() const { return x_; }
  // ||b - A x|| for the current values.
  double Residual() const { return residual_; }
  // What the method lowers: MLEM's and OSEM's negative Poisson log-likelihood, TV's penalised
  // least squares, the residual for the others.
  virtual double Objective() const { return residual_; }

 protected:
  // Throws std::invalid_argument for sums or initial values of the wrong count and for
  // initial values that are not finite.
  IterativeAlgorithm(const Projector& a, std::span<const double> sums,
                     std::span<const double> initial, std::unique_ptr<Projector> owned);
  // ||b - A x|| for x.
  double Residual(const Eigen::VectorXd& x) const;

  std::unique_ptr<Projector> owned_;  // when made from a matrix alone
  const Projector& a_;
  Eigen::Map<const Eigen::VectorXd> b_;
  Eigen::VectorXd x_;
  double residual_;
};

// Each method's step:
// - sirt: x += relaxation C A^T R (b - A x), R and C the inverse row and column sums of A.
// - art (Kaczmarz): one iteration takes the rows in order,
//   x += relaxation (b_i - a_i x) / |a_i|^2 a_i. It is sequential: each row's step needs the
//   one before.
// - sart, simultaneous ART (Andersen and Kak, Ultrasonic Imaging 6, 1984), one angle at a time:
//   with A_a, b_a the K rows and sums of angle a, and R_a, C_a the inverse row and column sums
//   of A_a, x += relaxation C_a A_a^T R_a (b_a - A_a x), rows and columns whose sum is 0 taking
//   no part. One iteration visits every angle once, in SartAngleOrder. The rows of a are those
//   of geometry (a * K + k is ray k at angle a).
// - cgls: conjugate gradients on the normal equations; of the options only initial applies.
// - mlem (Shepp and Vardi, IEEE TMI 1, 1982) and osem (Hudson and Larkin, IEEE TMI 13, 1994)
//   for emission data: with s = A_m^T 1 the column sums of subset m's rows,
//   x *= A_m^T (b_m / A_m x) / s, subset m after subset m - 1; subset m holds the angles m,
//   m + M, m + 2M, ... of the M subsets, so that each spans the scan; mlem is one subset.
//   Negative sums count as 0, a ray with A x = 0 adds nothing, a cell no ray of the subset
//   meets keeps its value. Starts from the uniform sum(b) / sum(A) or from the initial values,
//   which must not be negative; the values stay at 0 or above. The objective is sum over the
//   rays of A x - b ln(A x), which MLEM never raises. Throws std::invalid_argument for subsets
//   outside [1, angles].
// - tv: total-variation regularised least squares, 1/2 ||A x - b||^2 + lambda TV(x), TV the
//   isotropic sum over the cells of |(x - x below, x - x right)|: FISTA (Beck and Teboulle,
//   SIAM J. Imaging Sciences 2, 2009) with step 1 / ||A||^2 (power iteration, 20 products,
//   times 1.1), its proximal step by their fast gradient projection on the dual (IEEE TIP 18,
//   2009), 20 steps warm-started from the last. With nonNegative the proximal step also keeps
//   values at 0 or above. The objective is the penalised least squares at the iterate.
//
// The method's algorithm over a projector, whose threads it uses, or over a matrix, for which
// it makes a projector of its own on options.threads threads; either way the values do not
// depend on the threads. sums and geometry are the sinogram's; mlem is osem of one subset.
// Throws std::invalid_argument for bp and fbp, which do not iterate, and as the methods say.
std::unique_ptr<IterativeAlgorithm> MakeAlgorithm(Method method, const Projector& a,
                                                  std::span<const double> sums,
                                                  const BeamGeometry& geometry,
                                                  const IterativeOptions& options = {});
std::unique_ptr<IterativeAlgorithm> MakeAlgorithm(Method method, const SystemMatrix& a,
                                                  std::span<const double> sums,
                                                  const BeamGeometry& geometry,
                                                  const IterativeOptions& options = {});

// The order SART visits the angles in: Kohler's golden-section order, as scikit-image's
// order_angles_golden_ratio. Each angle is folded into [0, 180) (theta and theta + 180 are one
// line); the first is the smallest folded angle, and from it a target steps on by 180 / phi^2
// degrees modulo 180, each step taking the angle left that is nearest to the target around
// the half circle (the one above on a tie, the first given among equal folded angles).
// scikit-image measures that distance without going around: the two orders part where the
// nearest angle lies across the end of the range (80 angles over [0, 150]: from the 14th on), and
// going around does a little better there.
std::vector<std::int32_t> SartAngleOrder(std::span<const double> degrees);

// An iterate that is no longer finite (a relaxation too large for the matrix): what() names the
// method's iteration, "the values stopped being finite at iteration 3".
class ReconstructionDiverged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct IterationRecord {
  int iteration;  // from 1
  double residual;
  std::optional<ErrorFigures> error;
  double objective = 0;  // IterativeAlgorithm::Objective
};

struct ReconstructionOptions {
  int iterations = kDefaultIterations;                  // iterative methods
  Filter filter = kDefaultFilter;                       // fbp
  Interpolation interpolation = kDefaultInterpolation;  // bp and fbp
  IterativeOptions iterative;
  std::optional<std::vector<double>> truth;  // N x N values to measure the errors against
  // Iterative methods: one step is one iteration, the threads those of the projector made over
  // a matrix. bp and fbp: one step is one row of cells.
  WorkOptions work;
  // Iterative methods: called after each iteration with its record and the values then. When
  // given, only the last record is kept, so that memory does not grow with the iterations.
  std::function<void(const IterationRecord&, std::span<const double>)> onIteration;
  // Iterative methods: stop once an iteration changes the objective by at most tolerance times
  // its size before (0 or more; nullopt runs every iteration).
  std::optional<double> tolerance;
  // fbp of a fan: FanFilteredBackprojection (the ramp alone) instead of rebinning.
  bool weightedFan = false;
};

struct Reconstruction {
  std::vector<double> values;
  std::vector<IterationRecord> iterations;  // empty for bp and fbp; the last with onIteration
  std::optional<ErrorFigures> error;        // of the result, when a truth was given
};

// An iterative method over a projector (with or without the matrix), on its threads.
Reconstruction Reconstruct(Method method, const Projector& a, const Sinogram& sinogram,
                           const ReconstructionOptions& options);
// Throws ReconstructionDiverged when the values stop being finite, WorkCancelled.
Reconstruction Reconstruct(Method method, const SystemMatrix& a, const Sinogram& sinogram,
                           const ReconstructionOptions& options);
// bp and fbp, which need no matrix, a fan's after RebinToParallel; throws
// std::invalid_argument for an iterative method.
Reconstruction Reconstruct(Method method, const Sinogram& sinogram,
                           const ReconstructionOptions& options);

// ||v|| without overflow or underflow on the way: a finite norm is never INF or 0.
double SafeNorm(const Eigen::VectorXd& v);

}  // namespace pelimor
