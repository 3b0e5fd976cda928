// MLEM, OSEM and TV: their steps against the formulas, the likelihood, the bounds, and TV
// against FBP on noisy data.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "tomography/projection/analytic.h"
#include "tomography/projection/noise.h"
#include "tomography/projection/phantom.h"
#include "tomography/reconstruction/reconstruction.h"

namespace pelimor {
namespace {

// One noisy measurement together with what is needed to reconstruct and judge it: the image it
// came from and the matrix of the same geometry.
struct Noisy {
  Sinogram sinogram;
  std::vector<double> truth;
  SystemMatrix a;
};

// The head's analytic sums with photon noise, I0 = 10^4, its longest ray letting e^-3 through.
Noisy NoisyHead(const BeamGeometry& g) {
  const std::int32_t n = g.cellCount;
  const Sinogram clean = AnalyticSinogram(g, Phantom::kSheppLogan);
  // The last field shrinks as the grid's side n L grows, so their product stays 10: it is 0.3125
  // for 32 cells of length 1 and 0.15625 for 64. The noise level is thus comparable between the
  // tests.
  const PhotonNoise noise{1e4, 0.0, 3, 10.0 / (double(n) * g.blockLength)};
  return {WithPhotonNoise(clean, noise), MakePhantom(Phantom::kSheppLogan, n),
          BuildSystemMatrix(g)};
}

double RmseOf(const std::vector<double>& x, const std::vector<double>& truth) {
  return CompareWithTruth(x, truth).rmse;
}

TEST(StatisticalTest, MlemStaysNonNegativeAndItsLikelihoodNeverFalls) {
  const Noisy data = NoisyHead(MakeFanGeometry(1, 32, EvenAngles(60, {}, 360), {}));
  const auto mlem =
      MakeAlgorithm(Method::kMlem, data.a, data.sinogram.values, data.sinogram.geometry);
  // Taken before any step, so the first iteration is held to the rule as well.
  double before = mlem->Objective();
  double first_rmse = 0;
  for (int i = 1; i <= 40; ++i) {
    mlem->Iterate();
    const Eigen::VectorXd& x = mlem->Values();
    EXPECT_GE(x.minCoeff(), 0.0) << i;
    // The objective is minimised, so a likelihood that never falls shows as an objective that
    // never rises. The small allowance, relative to its size, covers rounding.
    EXPECT_LE(mlem->Objective(), before + 1e-12 * std::fabs(before)) << i;
    before = mlem->Objective();
    if (i == 1)
      first_rmse = RmseOf({x.begin(), x.end()}, data.truth);
  }
  const Eigen::VectorXd& x = mlem->Values();
  EXPECT_LT(RmseOf({x.begin(), x.end()}, data.truth), first_rmse / 2);
}

TEST(StatisticalTest, OsemStepsAreTheFormulasOverTheSubsets) {
  // A small scene, three subsets of seven angles: 0, 3, 6 / 1, 4 / 2, 5.
  const BeamGeometry g = MakeBeamGeometry(2, 5, EvenAngles(7), std::nullopt, 1.5);
  // The test repeats the update with a dense matrix and plain loops, then compares the values
  // after each full iteration.
  const std::vector<double> truth = MakePhantom(Phantom::kSheppLogan, 5);
  const Sinogram s = ComputeSinogram(g, truth);
  const SystemMatrix a = BuildSystemMatrix(g);
  IterativeOptions options;
  options.subsets = 3;
  const auto osem = MakeAlgorithm(Method::kOsem, a, s.values, g, options);

  const Eigen::MatrixXd dense(a);
  const Eigen::Map<const Eigen::VectorXd> b(s.values.data(), Eigen::Index(s.values.size()));
  // The starting constant makes the total of the projections equal the total of the data: sum(A x)
  // = c sum(A) = sum(b).
  Eigen::VectorXd x = Eigen::VectorXd::Constant(25, b.sum() / dense.sum());
  for (int iteration = 0; iteration < 2; ++iteration) {
    // Each subset starts from the x left by the one before, while back and sensitivity are summed
    // in full before x changes. Updating x inside the angle loop would give another method.
    for (int m = 0; m < 3; ++m) {
      Eigen::VectorXd back = Eigen::VectorXd::Zero(25), sensitivity = Eigen::VectorXd::Zero(25);
      for (int angle = m; angle < 7; angle += 3) {
        // The matrix has one row per ray, angle by angle, so angle 3 owns rows 3 K to 4 K - 1.
        for (Eigen::Index i = angle * g.rayCount; i < (angle + 1) * g.rayCount; ++i) {
          const double projection = dense.row(i).dot(x);
          sensitivity += dense.row(i).transpose();
          // A ray with projection 0 would divide by zero. It adds nothing to back but still counts
          // in the sensitivity.
          if (projection > 0)
            back += dense.row(i).transpose() * (b[i] / projection);
        }
      }
      for (int c = 0; c < 25; ++c)
        if (sensitivity[c] > 0)
          x[c] *= back[c] / sensitivity[c];
    }
    osem->Iterate();
    for (int c = 0; c < 25; ++c)
      EXPECT_NEAR(osem->Values()[c], x[c], 1e-12 * (1 + std::fabs(x[c]))) << iteration << " " << c;
  }

  // More subsets than the 7 angles would leave one empty. Each refusal below has one fault only:
  // the count returns to 1 before the negative starting value is tried.
  options.subsets = 8;
  EXPECT_THROW(MakeAlgorithm(Method::kOsem, a, s.values, g, options), std::invalid_argument);
  options.subsets = 0;
  EXPECT_THROW(MakeAlgorithm(Method::kOsem, a, s.values, g, options), std::invalid_argument);
  options.subsets = 1;
  options.initial.assign(25, 1.0);
  options.initial[3] = -0.5;
  EXPECT_THROW(MakeAlgorithm(Method::kOsem, a, s.values, g, options), std::invalid_argument);
}

TEST(StatisticalTest, TvWithAHugeWeightFindsTheBestConstant) {
  const BeamGeometry g = MakeBeamGeometry(1, 12, EvenAngles(20), std::nullopt, 1.0);
  const Sinogram s = ComputeSinogram(g, MakePhantom(Phantom::kSheppLogan, 12));
  const SystemMatrix a = BuildSystemMatrix(g);
  IterativeOptions options;
  // At this weight differences between neighbouring cells cost far more than a misfit to the data,
  // so the solution is flat and only its level is left to fit.
  options.lambda = 1e7;
  const auto tv = MakeAlgorithm(Method::kTv, a, s.values, g, options);
  for (int i = 0; i < 300; ++i)
    tv->Iterate();
  // The constant c minimising ||c A 1 - b||.
  const Eigen::VectorXd column = a * Eigen::VectorXd::Ones(144);
  const Eigen::Map<const Eigen::VectorXd> b(s.values.data(), Eigen::Index(s.values.size()));
  // Least squares with one unknown: for projections (1, 2) of the unit image and data (2, 5), c =
  // 12 / 5 = 2.4.
  const double c = column.dot(b) / column.squaredNorm();
  const Eigen::VectorXd& x = tv->Values();
  EXPECT_NEAR(x.mean(), c, 1e-3 * c);
  EXPECT_LT(x.maxCoeff() - x.minCoeff(), 1e-3 * c);
}

TEST(StatisticalTest, TvBeatsFbpOnNoisyDataAndTheToleranceStopsEarly) {
  // The 93 rays at spacing 1 span the grid's diagonal of about 90.5, so no view is cut off.
  const Noisy data = NoisyHead(MakeBeamGeometry(1, 64, EvenAngles(180), 93, 1.0));
  ReconstructionOptions options;
  // The error fields compared below depend on the truth being given, and both are asserted before
  // they are read.
  options.truth = data.truth;
  const Reconstruction fbp = Reconstruct(Method::kFbp, data.sinogram, options);
  options.iterations = 60;
  options.iterative.lambda = 3;
  options.iterative.nonNegative = true;
  const Reconstruction tv = Reconstruct(Method::kTv, data.a, data.sinogram, options);
  ASSERT_TRUE(fbp.error && tv.error);
  EXPECT_LT(tv.error->rmse, 0.8 * fbp.error->rmse)
      << "tv " << tv.error->rmse << ", fbp " << fbp.error->rmse;
  EXPECT_LT(tv.iterations.back().objective, tv.iterations.front().objective);

  // The run must end before its 60 iterations, with a last relative change of the objective within
  // the tolerance. At least two records are needed to form that change.
  options.tolerance = 1e-3;
  const Reconstruction settled = Reconstruct(Method::kTv, data.a, data.sinogram, options);
  const std::size_t count = settled.iterations.size();
  ASSERT_GE(count, 2u);
  EXPECT_LT(count, 60u);
  const double last = settled.iterations[count - 1].objective;
  const double before = settled.iterations[count - 2].objective;
  EXPECT_LE(std::fabs(last - before), 1e-3 * std::fabs(before));
}

}  // namespace
}  // namespace pelimor
