#include "reconstruction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "phantom.h"

namespace pelimor {
namespace {

struct Scene {
  std::vector<double> truth;
  Sinogram sinogram;
  SystemMatrix a;
};

Scene MakeScene(Phantom phantom, std::int32_t l, std::int32_t n, std::int32_t angles,
                double spacing) {
  const BeamGeometry g = MakeBeamGeometry(l, n, EvenAngles(angles), std::nullopt, spacing);
  std::vector<double> truth = MakePhantom(phantom, n);
  Sinogram sinogram = ComputeSinogram(g, truth);
  SystemMatrix a = BuildSystemMatrix(g);
  return {std::move(truth), std::move(sinogram), std::move(a)};
}

TEST(ReconstructionTest, IterativeMethodsConvergeTowardsTheTruth) {
  const Scene scene = MakeScene(Phantom::kSheppLogan, 2, 16, 24, 1.0);
  for (const Method method : {Method::kSirt, Method::kArt, Method::kCgls}) {
    ReconstructionOptions options;
    options.iterations = 40;
    options.truth = scene.truth;
    if (method == Method::kArt)
      options.iterative.relaxation = 0.5;
    const Reconstruction r = Reconstruct(method, scene.a, scene.sinogram, options);
    ASSERT_EQ(r.iterations.size(), 40u);
    const double first = r.iterations.front().error->rmse;
    const double last = r.iterations.back().error->rmse;
    EXPECT_LT(last, 0.5 * first) << int(method);
    EXPECT_LT(last, 0.05) << int(method);
    EXPECT_LT(r.iterations.back().residual, 0.1 * r.iterations.front().residual) << int(method);
    if (method != Method::kArt) {
      // SIRT and CGLS fall at every step on consistent data.
      for (std::size_t i = 1; i < r.iterations.size(); ++i)
        EXPECT_LE(r.iterations[i].error->rmse, r.iterations[i - 1].error->rmse)
            << int(method) << " iteration " << i + 1;
    }
    EXPECT_EQ(r.error->rmse, last);
  }
}

TEST(ReconstructionTest, NonNegativityKeepsEveryValueAtOrAboveZero) {
  const Scene scene = MakeScene(Phantom::kCell, 1, 9, 6, 1.0);
  for (const Method method : {Method::kSirt, Method::kArt}) {
    ReconstructionOptions options;
    options.iterations = 5;
    options.iterative.relaxation = 1.5;
    const Reconstruction free = Reconstruct(method, scene.a, scene.sinogram, options);
    options.iterative.nonNegative = true;
    const Reconstruction bounded = Reconstruct(method, scene.a, scene.sinogram, options);
    EXPECT_LT(*std::min_element(free.values.begin(), free.values.end()), 0.0) << int(method);
    EXPECT_EQ(*std::min_element(bounded.values.begin(), bounded.values.end()), 0.0) << int(method);
  }
}

TEST(ReconstructionTest, FilteredBackprojectionRecoversADiscsLevel) {
  const Scene scene = MakeScene(Phantom::kDisc, 1, 48, 90, 1.0);
  for (const Filter filter : {Filter::kRamp, Filter::kSheppLogan, Filter::kHann}) {
    const std::vector<double> x = FilteredBackprojection(scene.sinogram, filter);
    EXPECT_LT(CompareWithTruth(x, scene.truth).rmse, 0.08) << int(filter);
    // The middle of the disc, away from its edge.
    for (const int cell : {24 * 48 + 24, 20 * 48 + 30, 30 * 48 + 18})
      EXPECT_NEAR(x[cell], 1.0, 0.03) << int(filter) << " cell " << cell;
  }
  // Off the grid's centre by half a cell, a single cell comes back where it is only when the
  // beam's offsets are read on the side they were made.
  const Scene cell = MakeScene(Phantom::kCell, 3, 8, 60, 1.0);
  const std::vector<double> peak = FilteredBackprojection(cell.sinogram);
  EXPECT_EQ(std::max_element(peak.begin(), peak.end()) - peak.begin(), 4 * 8 + 4);
  const Scene head = MakeScene(Phantom::kSheppLogan, 1, 32, 60, 1.0);
  EXPECT_LT(CompareWithTruth(FilteredBackprojection(head.sinogram), head.truth).rmse, 0.08);
  // Unfiltered, the disc's centre comes out far above its level, blurred by 1 / r.
  const std::vector<double> blurred = Backproject(scene.sinogram);
  EXPECT_GT(blurred[24 * 48 + 24], 10.0);
}

TEST(ReconstructionTest, StopsBetweenIterationsWhenCancelled) {
  const Scene scene = MakeScene(Phantom::kDisc, 1, 8, 4, 1.0);
  std::atomic<bool> cancel{false};
  ReconstructionOptions options;
  options.iterations = 50;
  int seen = 0;
  options.work.progress = [&](std::int64_t done, std::int64_t) {
    seen = int(done);
    cancel = done == 3;
  };
  options.work.cancel = &cancel;
  EXPECT_THROW(Reconstruct(Method::kSirt, scene.a, scene.sinogram, options), WorkCancelled);
  EXPECT_EQ(seen, 3);
}

}  // namespace
}  // namespace pelimor
