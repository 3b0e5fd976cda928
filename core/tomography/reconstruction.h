// Getting the cell values back from a sinogram through its system matrix.
//
// Every method returns N x N values, row-major from the top row, in the units of the cells.
#pragma once

#include <Eigen/Core>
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

struct IterativeOptions {
  double relaxation = 1.0;
  bool nonNegative = false;  // SIRT and ART only: negative values are set to 0 after each step
};

// One reconstruction in progress, astra style: construct, Iterate() as often as wanted.
// Starts from all zeros. The matrix and the sums must outlive the object.
class IterativeAlgorithm {
 public:
  virtual ~IterativeAlgorithm() = default;
  virtual void Iterate() = 0;
  const Eigen::VectorXd& Values() const { return x_; }
  // ||b - A x|| for the current values.
  double Residual() const { return residual_; }

 protected:
  IterativeAlgorithm(const SystemMatrix& a, std::span<const double> sums);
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
// Conjugate gradients on the normal equations; relaxation and nonNegative do not apply.
std::unique_ptr<IterativeAlgorithm> MakeCgls(const SystemMatrix& a, std::span<const double> sums);

enum class Method { kBackprojection, kFbp, kSirt, kArt, kCgls };
// "bp", "fbp", "sirt", "art", "cgls"; nullopt for anything else.
std::optional<Method> MethodFromName(std::string_view name);
bool IsIterative(Method method);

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
