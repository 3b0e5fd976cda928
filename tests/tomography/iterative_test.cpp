// SART against a plain dense loop, its order of angles, and the options the iterative methods
// share: bounds after each step and a start other than zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "tomography/projection/phantom.h"
#include "tomography/reconstruction/reconstruction.h"

namespace pelimor {
namespace {

// The sinogram is computed from the truth with the same geometry as the matrix, so the data are
// consistent: the truth itself solves the system up to rounding. The convergence test and the
// start at the truth depend on this. The order of the members matters to the braced return in
// MakeScene.
struct Scene {
  BeamGeometry geometry;
  std::vector<double> truth;
  Sinogram sinogram;
  SystemMatrix a;
};

Scene MakeScene(std::vector<double> truth, std::int32_t l, std::int32_t n,
                std::vector<Angle> angles, double spacing) {
  BeamGeometry g = MakeBeamGeometry(l, n, std::move(angles), std::nullopt, spacing);
  Sinogram sinogram = ComputeSinogram(g, truth);
  SystemMatrix a = BuildSystemMatrix(g);
  // The geometry and truth are moved out only here, after the sinogram and the matrix have been
  // built from them; moving either earlier would leave those calls with emptied vectors.
  return {std::move(g), std::move(truth), std::move(sinogram), std::move(a)};
}

// The ray spacing equals the block length, so neighbouring rays lie one cell width apart.
Scene MakeScene(Phantom phantom, std::int32_t l, std::int32_t n, std::int32_t angles) {
  return MakeScene(MakePhantom(phantom, n), l, n, EvenAngles(angles), l);
}

// Copies the values, so what a test holds does not change at the next Iterate.
std::vector<double> ValuesOf(const IterativeAlgorithm& algorithm) {
  const Eigen::VectorXd& x = algorithm.Values();
  return {x.begin(), x.end()};
}

// SART as its formula reads, over the dense matrix: for each angle in turn,
//   x_j += relaxation * sum_i a_ij (b_i - a_i . x) / sum_j a_ij / sum_i a_ij,
// i over the angle's rays, then every value into its bounds; with the rays' norms
//   x_j += relaxation * sum_i a_ij (b_i - a_i . x) / sum_j a_ij^2,
// only the cells of the support changing, the angles in the order given.
std::vector<double> DenseSart(const Scene& scene, const IterativeOptions& options, double lowest,
                              double highest, int iterations) {
  const Eigen::MatrixXd a(scene.a);
  // The matrix has its rows grouped by angle, rayCount rows each: the rays of angle 2 with 13 rays
  // per angle are rows 26 to 38.
  const std::int64_t k = scene.geometry.rayCount;
  const std::int64_t cells = a.cols();
  // Each call starts again from the initial values and runs all the iterations asked for, so
  // nothing carries over between calls.
  std::vector<double> x = options.initial;
  if (x.empty())
    x.assign(std::size_t(cells), 0.0);
  std::vector<double> degrees;
  for (const Angle& angle : scene.geometry.angles)
    degrees.push_back(angle.degrees);
  const bool norms = options.sartWeighting == SartWeighting::kRayNorms;
  // With no order given, this takes the order from SartAngleOrder itself, so a comparison with
  // this loop says nothing about whether that order is right; the golden section test checks it.
  const std::vector<std::int32_t> order =
      options.angleOrder.empty() ? SartAngleOrder(degrees) : options.angleOrder;
  for (int iteration = 0; iteration < iterations; ++iteration) {
    for (const std::int32_t angle : order) {
      // Both sums are reset for each angle, since the step divides by the column sums of that
      // angle's rays alone, not of the whole matrix.
      std::vector<double> back(std::size_t(cells), 0.0);
      std::vector<double> column_sums(std::size_t(cells), 0.0);
      for (std::int64_t i = angle * k; i < (angle + 1) * k; ++i) {
        double row_sum = 0.0;
        double dot = 0.0;
        for (std::int64_t j = 0; j < cells; ++j) {
          row_sum += norms ? a(i, j) * a(i, j) : a(i, j);
          // x changes only after all rays of the angle are done, so every ray of an angle is
          // compared with the same values. Updating inside this loop would turn the method into
          // ART.
          dot += a(i, j) * x[std::size_t(j)];
        }
        // A ray that passes the grid by has an empty row; dividing by its zero sum would put NaN
        // into the cells.
        if (row_sum == 0.0)
          continue;
        for (std::int64_t j = 0; j < cells; ++j) {
          back[std::size_t(j)] += a(i, j) * (scene.sinogram.values[std::size_t(i)] - dot) / row_sum;
          // With the rays' norms these sums do not enter the step, but they still tell which cells
          // the angle's rays cross.
          column_sums[std::size_t(j)] += a(i, j);
        }
      }
      for (std::size_t j = 0; j < x.size(); ++j) {
        const bool in = options.support.empty() || options.support[j] != 0;
        // The relaxation is dereferenced unchecked, so callers must set it in the options rather
        // than count on a default.
        if (column_sums[j] != 0.0 && in)
          x[j] += *options.relaxation * (norms ? back[j] : back[j] / column_sums[j]);
        // The bounds apply to every cell, including those that no ray of this angle crosses and
        // those outside the support. With infinite bounds the line changes nothing.
        x[j] = std::min(std::max(x[j], lowest), highest);
      }
    }
  }
  return x;
}

TEST(SartTest, MatchesTheDenseFormula) {
  // Off-centre values, a spacing that puts several rays through a cell and some past the grid,
  // angles off the axes.
  const std::vector<double> truth = {0.1, 0.9, 0.3, 0.0, 0.5, 1.0, 0.2, 0.7, 0.4,
                                     0.0, 0.8, 0.6, 0.3, 0.0, 0.9, 0.2, 0.5, 0.1,
                                     0.7, 0.4, 0.6, 0.3, 0.8, 0.2, 0.5};
  const Scene scene = MakeScene(truth, 1, 5, EvenAngles(7), 0.7);
  const double free = std::numeric_limits<double>::infinity();
  // Runs from -0.1 to 0.2 in a pattern of seven over rows of five, so the start has negative
  // values and differs from cell to cell.
  std::vector<double> start(truth.size());
  for (std::size_t j = 0; j < start.size(); ++j)
    start[j] = 0.05 * double(j % 7) - 0.1;
  // The last two numbers of a case are the floor and the clip combined: non-negative with a clip
  // from -0.5 to 0.75 leaves 0 to 0.75.
  const struct {
    const char* name;
    double relaxation;
    bool nonNegative;
    std::optional<ValueRange> clip;
    std::vector<double> initial;
    double lowest, highest;  // what the reference holds the values in
  } cases[] = {
      {"plain", 0.15, false, std::nullopt, {}, -free, free},
      {"full step", 1.0, false, std::nullopt, {}, -free, free},
      {"non-negative", 1.7, true, std::nullopt, {}, 0.0, free},
      {"clipped", 1.0, false, ValueRange{0.2, 0.75}, {}, 0.2, 0.75},
      {"clipped and non-negative", 1.7, true, ValueRange{-0.5, 0.75}, {}, 0.0, 0.75},
      {"from a start", 0.6, false, std::nullopt, start, -free, free},
  };
  for (const auto& c : cases) {
    IterativeOptions options;
    options.relaxation = c.relaxation;
    options.nonNegative = c.nonNegative;
    options.clip = c.clip;
    options.initial = c.initial;
    const std::unique_ptr<IterativeAlgorithm> sart =
        MakeAlgorithm(Method::kSart, scene.a, scene.sinogram.values, scene.geometry, options);
    // The algorithm keeps its state from pass to pass, while the reference is recomputed from the
    // start with 1, 2 and then 3 iterations. Comparing after each pass shows at which one they
    // part.
    for (int iteration = 1; iteration <= 3; ++iteration) {
      sart->Iterate();
      const std::vector<double> expected =
          DenseSart(scene, options, c.lowest, c.highest, iteration);
      const std::vector<double> x = ValuesOf(*sart);
      for (std::size_t j = 0; j < x.size(); ++j)
        ASSERT_NEAR(x[j], expected[j], 1e-13)
            << c.name << ", iteration " << iteration << ", cell " << j;
      // The maps read the vectors in place without copying, so x must outlive them.
      Eigen::Map<const Eigen::VectorXd> values(x.data(), Eigen::Index(x.size()));
      Eigen::Map<const Eigen::VectorXd> b(scene.sinogram.values.data(),
                                          Eigen::Index(scene.sinogram.values.size()));
      // The residual has to belong to the values as they are now, after the pass and its bounds,
      // and not to those before the step.
      EXPECT_DOUBLE_EQ(sart->Residual(), (b - scene.a * values).norm()) << c.name;
    }
  }
}

// scikit-image's weighting, an order of the caller's and cells held out, against the formula;
// an order that does not name each angle once, or a support of the wrong size, is refused.
TEST(SartTest, TheWeightingTheOrderAndTheSupportMatchTheDenseFormula) {
  const Scene scene = MakeScene(MakePhantom(Phantom::kSheppLogan, 6), 1, 6, EvenAngles(5), 0.8);
  const double free = std::numeric_limits<double>::infinity();
  for (const bool norms : {false, true}) {
    IterativeOptions options;
    options.relaxation = 0.9;
    options.sartWeighting = norms ? SartWeighting::kRayNorms : SartWeighting::kRowAndColumnSums;
    // Names each of the five angles once, in an order that is neither rising nor falling, so
    // ignoring it would show in the values.
    options.angleOrder = {3, 0, 4, 1, 2};
    options.support.assign(36, 1);
    options.support[7] = options.support[20] = 0;
    // A start other than zero tells a cell that is left alone from one that is reset to 0.
    options.initial.assign(36, 0.25);
    const auto sart =
        MakeAlgorithm(Method::kSart, scene.a, scene.sinogram.values, scene.geometry, options);
    for (int iteration = 1; iteration <= 2; ++iteration) {
      sart->Iterate();
      const std::vector<double> expected = DenseSart(scene, options, -free, free, iteration);
      const std::vector<double> x = ValuesOf(*sart);
      for (std::size_t j = 0; j < x.size(); ++j)
        ASSERT_NEAR(x[j], expected[j], 1e-13) << norms << ", iteration " << iteration << " " << j;
      // Exact, because a cell outside the support must not be touched at all; here no bounds could
      // move it either.
      EXPECT_EQ(x[7], 0.25);
    }
  }
  IterativeOptions bad;
  // Has the right length of five but names angle 1 twice and leaves out 4, so a check of the
  // length alone would not catch it.
  bad.angleOrder = {0, 1, 1, 2, 3};
  EXPECT_THROW(MakeAlgorithm(Method::kSart, scene.a, scene.sinogram.values, scene.geometry, bad),
               std::invalid_argument);
  bad.angleOrder = {0, 1, 2};
  EXPECT_THROW(MakeAlgorithm(Method::kSart, scene.a, scene.sinogram.values, scene.geometry, bad),
               std::invalid_argument);
  // The order is emptied again so that the support, 35 entries for 36 cells, is the only thing
  // left to refuse.
  bad.angleOrder.clear();
  bad.support.assign(35, 1);
  EXPECT_THROW(MakeAlgorithm(Method::kSart, scene.a, scene.sinogram.values, scene.geometry, bad),
               std::invalid_argument);
}

TEST(SartTest, ConvergesFasterThanSirt) {
  const Scene scene = MakeScene(Phantom::kSheppLogan, 2, 16, 24);
  ReconstructionOptions options;
  // The comparison below needs all 30: 15 passes of SART are set against SIRT's iteration 30, at
  // index 2 * 15 - 1 = 29.
  options.iterations = 30;
  // Without the truth there would be no error to compare, only residuals.
  options.truth = scene.truth;
  const Reconstruction sart = Reconstruct(Method::kSart, scene.a, scene.sinogram, options);
  const Reconstruction sirt = Reconstruct(Method::kSirt, scene.a, scene.sinogram, options);
  // Stops the test if iterations are missing, since the checks below index into the list.
  ASSERT_EQ(sart.iterations.size(), 30u);
  EXPECT_LT(sart.error->rmse, 0.03);
  EXPECT_LT(sart.iterations.back().residual, 0.1 * sart.iterations.front().residual);
  // Each pass takes a step per angle, where SIRT takes one for all of them: a pass of SART
  // (relaxation 1) does better than two iterations of SIRT (relaxation 1).
  for (const std::size_t passes : {1, 5, 15})
    EXPECT_LT(sart.iterations[passes - 1].error->rmse, sirt.iterations[2 * passes - 1].error->rmse)
        << passes;
  // On consistent data the error falls at every pass.
  for (std::size_t i = 1; i < sart.iterations.size(); ++i)
    EXPECT_LE(sart.iterations[i].error->rmse, sart.iterations[i - 1].error->rmse) << i + 1;
}

// The targets advance by about 68.75 degrees, the smaller golden section part of 180, and wrap at
// 180: the fourth is 3 * 68.75 - 180 = 26.26. Each takes the nearest angle not yet visited, with
// angles folded into the half circle since opposite directions give the same lines. On a tie the
// first given wins, so of -30 and 150 index 0 comes before 1.
TEST(SartTest, VisitsTheAnglesInTheGoldenSectionOrder) {
  const struct {
    const char* name;
    std::vector<double> degrees;
    std::vector<std::int32_t> order;
  } cases[] = {
      // 0; target 68.75 -> 60; 137.51 -> 150; 26.26 -> 30; 95.02 -> 90; then 120.
      {"six over the half circle", {0, 30, 60, 90, 120, 150}, {0, 2, 5, 1, 3, 4}},
      // Folded, 180 to 315 lie on 0 to 135: 0; 68.75 -> 90; 137.51 -> 135; 26.26 -> 45 (the
      // first given); 95.02 -> 270; 163.77 -> 180, across the end of the range; 52.52 -> 225.
      {"a full turn", {0, 45, 90, 135, 180, 225, 270, 315}, {0, 2, 3, 1, 6, 4, 5, 7}},
      // -30 and 150 are one line; 10 is the smallest folded angle.
      {"negative and equal", {-30, 150, 10}, {2, 0, 1}},
      {"unsorted", {150, 0, 90, 30, 120, 60}, {1, 5, 0, 3, 2, 4}},
      {"one", {42}, {0}},
      {"none", {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SartAngleOrder(c.degrees), c.order) << c.name;

  // Every angle once, whatever the sweep.
  std::vector<double> sweep;
  // The sweep reaches 699.6 degrees, so folding brings angles from several half turns together.
  for (int j = 0; j < 1000; ++j)
    sweep.push_back(0.3 + 0.7 * j);
  std::vector<std::int32_t> order = SartAngleOrder(sweep);
  // Sorted, the order must be exactly 0 to 999: this shows an index missing, repeated or out of
  // range.
  std::sort(order.begin(), order.end());
  std::vector<std::int32_t> all(sweep.size());
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(order, all);
}

TEST(IterativeOptionsTest, BoundsHoldAfterEveryStep) {
  const Scene scene = MakeScene(Phantom::kCell, 1, 9, 6);
  for (const Method method : {Method::kSirt, Method::kArt, Method::kSart}) {
    ReconstructionOptions options;
    options.iterations = 5;
    // Steps this long overshoot, which helps the free run go below 0 and gives the bounds
    // something to do.
    options.iterative.relaxation = 1.5;
    const Reconstruction free = Reconstruct(method, scene.a, scene.sinogram, options);
    const auto [free_low, free_high] = std::minmax_element(free.values.begin(), free.values.end());
    // If the free run never went negative, the floor would have nothing to cut and the checks
    // below would prove little.
    ASSERT_LT(*free_low, 0.0) << int(method);
    // Half the free run's extremes, so both ends lie inside what the method reaches by itself.
    const ValueRange range{0.5 * *free_low, 0.5 * *free_high};

    options.iterative.nonNegative = true;
    const Reconstruction floored = Reconstruct(method, scene.a, scene.sinogram, options);
    // Equality with 0 says two things: no value lies below the floor, and at least one was stopped
    // by it.
    EXPECT_EQ(*std::min_element(floored.values.begin(), floored.values.end()), 0.0) << int(method);

    // The floor is taken off again so that this run tests the clip alone, with its negative lowest
    // value.
    options.iterative.nonNegative = false;
    options.iterative.clip = range;
    const Reconstruction clipped = Reconstruct(method, scene.a, scene.sinogram, options);
    const auto [low, high] = std::minmax_element(clipped.values.begin(), clipped.values.end());
    EXPECT_EQ(*low, range.lowest) << int(method);
    EXPECT_EQ(*high, range.highest) << int(method);

    // Both: the floor raises the clip's lowest.
    options.iterative.nonNegative = true;
    const Reconstruction both = Reconstruct(method, scene.a, scene.sinogram, options);
    const auto [both_low, both_high] = std::minmax_element(both.values.begin(), both.values.end());
    EXPECT_EQ(*both_low, 0.0) << int(method);
    EXPECT_EQ(*both_high, range.highest) << int(method);
  }
}

// Two iterations and then one more from their values must equal three in one run, bit for bit.
// This holds only for methods whose whole state is their values. CGLS is not in this first loop:
// conjugate gradients also carry a search direction from step to step, which a start from values
// alone does not bring back.
TEST(IterativeOptionsTest, AStartGoesOnWhereAnEarlierRunStopped) {
  const Scene scene = MakeScene(Phantom::kSheppLogan, 1, 12, 10);
  for (const Method method : {Method::kSirt, Method::kArt, Method::kSart}) {
    ReconstructionOptions options;
    options.iterations = 3;
    const Reconstruction three = Reconstruct(method, scene.a, scene.sinogram, options);
    options.iterations = 2;
    const Reconstruction two = Reconstruct(method, scene.a, scene.sinogram, options);
    options.iterations = 1;
    options.iterative.initial = two.values;
    const Reconstruction on = Reconstruct(method, scene.a, scene.sinogram, options);
    EXPECT_EQ(on.values, three.values) << int(method);
    // The continued run counts from its own start, so its first residual stands beside the third
    // of the full run.
    EXPECT_EQ(on.iterations[0].residual, three.iterations[2].residual) << int(method);
  }
  // Started at the truth, every method stays there: its sums are met.
  for (const Method method : {Method::kSirt, Method::kArt, Method::kSart, Method::kCgls}) {
    IterativeOptions options;
    options.initial = scene.truth;
    const std::unique_ptr<IterativeAlgorithm> algorithm =
        MakeAlgorithm(method, scene.a, scene.sinogram.values, scene.geometry, options);
    // Checked before the first Iterate, so the residual must already reflect the given start and
    // not a start of zeros.
    EXPECT_LT(algorithm->Residual(), 1e-12) << int(method);
    algorithm->Iterate();
    // The step may move the values only by rounding, as there is next to nothing left to correct.
    EXPECT_LT(CompareWithTruth(ValuesOf(*algorithm), scene.truth).maxError, 1e-13) << int(method);
  }
}

TEST(IterativeOptionsTest, RefusesOptionsThatCannotWork) {
  const Scene scene = MakeScene(Phantom::kDisc, 1, 4, 3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  IterativeOptions short_start;
  short_start.initial.assign(15, 0.0);
  IterativeOptions nan_start;
  nan_start.initial.assign(16, 0.0);
  nan_start.initial[5] = nan;
  IterativeOptions reversed;
  reversed.clip = ValueRange{1.0, 0.0};
  IterativeOptions not_a_number;
  // A comparison with NaN is false, so testing only for lowest above highest would let this one
  // through.
  not_a_number.clip = ValueRange{nan, 1.0};
  IterativeOptions unbounded;
  unbounded.clip = ValueRange{0.0, inf};
  IterativeOptions below_floor;
  below_floor.nonNegative = true;
  // The clip is in order by itself, but the floor raises its lowest to 0, above its highest of -1,
  // and no value is left to take.
  below_floor.clip = ValueRange{-2.0, -1.0};
  const struct {
    const char* name;
    IterativeOptions options;
  } cases[] = {
      {"15 start values for 16 cells", short_start},
      {"a start value not a number", nan_start},
      {"lowest above highest", reversed},
      {"lowest not a number", not_a_number},
      {"highest infinite", unbounded},
      {"non-negative below 0", below_floor},
  };
  for (const auto& c : cases) {
    // Each case has to be refused by each of the three methods when it is made, before any
    // iteration runs.
    for (const Method method : {Method::kSirt, Method::kArt, Method::kSart}) {
      EXPECT_THROW(MakeAlgorithm(method, scene.a, scene.sinogram.values, scene.geometry, c.options),
                   std::invalid_argument)
          << c.name << " " << int(method);
    }
  }
  EXPECT_THROW(
      MakeAlgorithm(Method::kCgls, scene.a, scene.sinogram.values, scene.geometry, nan_start),
      std::invalid_argument);
  // bp and fbp have no iterations.
  EXPECT_THROW(MakeAlgorithm(Method::kFbp, scene.a, scene.sinogram.values, scene.geometry),
               std::invalid_argument);
  // A geometry whose rays are not the matrix's rows.
  BeamGeometry other = scene.geometry;
  // One ray more per angle means three rows more than the matrix has. SART finds an angle's rows
  // from the ray count, so a mismatch would pair rays with the wrong angles.
  other.rayCount += 1;
  EXPECT_THROW(MakeAlgorithm(Method::kSart, scene.a, scene.sinogram.values, other),
               std::invalid_argument);
}

}  // namespace
}  // namespace pelimor
