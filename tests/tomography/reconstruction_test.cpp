/*
 * Tests the reconstruction methods from the outside, mainly on phantoms whose true image is known.
 * A scene ties a phantom to its sinogram and to the matrix of the same geometry; results are then
 * held against the truth, against a formula rebuilt in the test or against reference numbers.
 * Accuracy checks use tolerances, while two routes to the same computation, such as other thread
 * counts or a direct call beside Reconstruct, must agree exactly. Images are stored by rows, so a
 * cell's index is row * n + column.
 */
#include "tomography/reconstruction/reconstruction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "tomography/projection/phantom.h"

namespace pelimor {
namespace {

// One problem with a known answer: sinogram holds the ray sums of truth, and a maps an image to
// such sums. All three must come from one geometry, since matrix rows and sinogram values are
// matched by position.
struct Scene {
  std::vector<double> truth;
  Sinogram sinogram;
  SystemMatrix a;
};

// l is the side of a cell, n the number of cells per side and spacing the distance between rays;
// nullopt leaves the ray count to MakeBeamGeometry.
Scene MakeScene(Phantom phantom, std::int32_t l, std::int32_t n, std::int32_t angles,
                double spacing) {
  const BeamGeometry g = MakeBeamGeometry(l, n, EvenAngles(angles), std::nullopt, spacing);
  std::vector<double> truth = MakePhantom(phantom, n);
  Sinogram sinogram = ComputeSinogram(g, truth);
  SystemMatrix a = BuildSystemMatrix(g);
  // Moved only at the end, because ComputeSinogram above still reads truth.
  return {std::move(truth), std::move(sinogram), std::move(a)};
}

// Forty iterations must at least halve the first iteration's error, end below 0.05 and cut the
// residual tenfold. The measure is the first iteration and not a blank image, so a method has to
// go on improving after a good first step.
TEST(ReconstructionTest, IterativeMethodsConvergeTowardsTheTruth) {
  const Scene scene = MakeScene(Phantom::kSheppLogan, 2, 16, 24, 1.0);
  for (const Method method : {Method::kSirt, Method::kArt, Method::kCgls}) {
    ReconstructionOptions options;
    options.iterations = 40;
    options.truth = scene.truth;
    if (method == Method::kArt)
      options.iterative.relaxation = 0.5;
    const Reconstruction r = Reconstruct(method, scene.a, scene.sinogram, options);
    // front() and back() below need at least one record, so a wrong count ends the test here.
    ASSERT_EQ(r.iterations.size(), 40u);
    // error is an optional, and reading it relies on options.truth being set above.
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
    // Steps lengthened to 1.5 on only 6 angles push some cells below zero, which the free run
    // confirms; otherwise the bound would have nothing to hold back. The bounded minimum is
    // compared with exactly 0, so at least one cell rests on the bound.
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
  for (const Filter filter :
       {Filter::kRamp, Filter::kSheppLogan, Filter::kCosine, Filter::kHamming, Filter::kHann}) {
    const std::vector<double> x = FilteredBackprojection(scene.sinogram, filter);
    // This error takes in the disc's edge, hence a looser limit than the 0.03 for single cells
    // inside.
    EXPECT_LT(CompareWithTruth(x, scene.truth).rmse, 0.08) << int(filter);
    // The middle of the disc, away from its edge.
    for (const int cell : {24 * 48 + 24, 20 * 48 + 30, 30 * 48 + 18})
      EXPECT_NEAR(x[cell], 1.0, 0.03) << int(filter) << " cell " << cell;
  }
  // Off the grid's centre by half a cell, a single cell comes back where it is only when the
  // beam's offsets are read on the side they were made.
  const Scene cell = MakeScene(Phantom::kCell, 3, 8, 60, 1.0);
  for (const Interpolation interpolation :
       {Interpolation::kNearest, Interpolation::kLinear, Interpolation::kCubic}) {
    const std::vector<double> peak =
        FilteredBackprojection(cell.sinogram, Filter::kRamp, interpolation);
    // The expected index is 36, row 4 and column 4. Offsets read with the wrong sign would turn
    // the image half a turn about the grid's centre and put the peak at row 3, column 3, index 27.
    EXPECT_EQ(std::max_element(peak.begin(), peak.end()) - peak.begin(), 4 * 8 + 4);
  }
  const Scene head = MakeScene(Phantom::kSheppLogan, 1, 32, 60, 1.0);
  EXPECT_LT(CompareWithTruth(FilteredBackprojection(head.sinogram), head.truth).rmse, 0.08);
  // Unfiltered, the disc's centre comes out far above its level, blurred by 1 / r.
  const std::vector<double> blurred = Backproject(scene.sinogram);
  EXPECT_GT(blurred[24 * 48 + 24], 5.0);
  // Exact equality: without a filter the sums must go through untouched, with the scale and
  // default interpolation of Backproject.
  EXPECT_EQ(FilteredBackprojection(scene.sinogram, Filter::kNone), blurred);
}

// The sampled ramp's response has its small offset at frequency 0 that an unpadded one
// would lack; a bias in it or in the scale shows as a mean error over the disc's inside.
TEST(ReconstructionTest, UniformDiscHasNoMeanErrorInside) {
  const std::int32_t n = 256;
  const std::vector<double> truth = MakePhantom(Phantom::kDisc, n);
  const Sinogram sinogram = ComputeSinogram(MakeBeamGeometry(1, n, EvenAngles(360)), truth);
  std::vector<std::size_t> inner;  // centres at least 4 cells inside radius 0.8
  for (std::int32_t r = 0; r < n; ++r) {
    for (std::int32_t i = 0; i < n; ++i) {
      // Cell centres on a grid that spans [-1, 1]: column 0 lies at -0.99609375 and column 255 at
      // 0.99609375.
      const double x = (i + 0.5) * 2.0 / n - 1.0;
      const double y = (r + 0.5) * 2.0 / n - 1.0;
      // The limit is 0.8 - 8 / 256 = 0.76875, which takes in about 30400 cells and keeps the
      // disc's edge out of the mean.
      if (std::hypot(x, y) < 0.8 - 4 * 2.0 / n)
        inner.push_back(std::size_t(r) * n + std::size_t(i));
    }
  }
  ASSERT_GT(inner.size(), 30000u);
  for (const Filter filter :
       {Filter::kRamp, Filter::kSheppLogan, Filter::kCosine, Filter::kHamming, Filter::kHann}) {
    for (const Interpolation interpolation : {Interpolation::kLinear, Interpolation::kCubic}) {
      const std::vector<double> x = FilteredBackprojection(sinogram, filter, interpolation);
      double error = 0;
      for (const std::size_t at : inner) {
        ASSERT_EQ(truth[at], 1.0);
        // The sum is signed, so ripples above and below 1 cancel and a common offset remains. A
        // scale wrong by one part in 10000 gives a mean of 1e-4 and fails the limit of 5e-5.
        error += x[at] - 1.0;
      }
      EXPECT_LT(std::fabs(error / double(inner.size())), 5e-5)
          << "filter " << int(filter) << " interpolation " << int(interpolation);
    }
  }
}

TEST(ReconstructionTest, FiltersAndInterpolationsByName) {
  const struct {
    std::string_view name;
    Filter filter;
  } filters[] = {{"ramp", Filter::kRamp},     {"shepp-logan", Filter::kSheppLogan},
                 {"cosine", Filter::kCosine}, {"hamming", Filter::kHamming},
                 {"hann", Filter::kHann},     {"none", Filter::kNone}};
  for (const auto& f : filters) {
    EXPECT_EQ(FilterFromName(f.name), f.filter) << f.name;
    EXPECT_NE(FilterNames().find(f.name), std::string_view::npos) << f.name;
  }
  // Names match exactly: case, spaces and separators count, and the empty name is no filter.
  for (const std::string_view bad : {"", "Hann", "ramp ", "shepp_logan", "None", "hanning"})
    EXPECT_EQ(FilterFromName(bad), std::nullopt) << bad;
  // Fixes order and wording as a whole; the find above would also accept a name inside a longer
  // one.
  EXPECT_EQ(FilterNames(), "ramp, shepp-logan, cosine, hamming, hann, none");

  EXPECT_EQ(InterpolationFromName("nearest"), Interpolation::kNearest);
  EXPECT_EQ(InterpolationFromName("linear"), Interpolation::kLinear);
  EXPECT_EQ(InterpolationFromName("cubic"), Interpolation::kCubic);
  for (const std::string_view bad : {"", "Linear", "spline", "quadratic", "cubic "})
    EXPECT_EQ(InterpolationFromName(bad), std::nullopt) << bad;
  EXPECT_EQ(InterpolationNames(), "nearest, linear, cubic");
}

TEST(ReconstructionTest, SumsAreReadBetweenRaysAsScipyReadsThem) {
  const std::vector<double> y{0, 1, 0, 0, 2, 1, 0, 3};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Positions are ray indices, from 0 to rays - 1. Linear reading at 3.5 lies between y[3] = 0 and
  // y[4] = 2 and gives 1; at 7.0 it is the last ray's 3, and at 7.5, past the end, 0. NaN counts
  // as outside too.
  const struct {
    Interpolation interpolation;
    std::size_t rays;  // the first of y
    std::vector<double> at;
    std::vector<double> expected;  // scipy.interpolate.interp1d, 0 outside
  } cases[] = {
      {Interpolation::kCubic,
       8,
       {0.25, 1.5, 2.5, 3.7, 6.9, 7.0, -0.01, 7.01, nan},
       {0.5992075358851675, 0.5651913875598086, -0.3205741626794258, 1.546095693779905,
        2.4177272727272747, 3.0, 0, 0, 0}},
      // Four points: the one cubic through them; five: the first interior row is solved.
      {Interpolation::kCubic, 4, {0.5, 1.25, 2.5}, {0.9374999999999999, 0.8203125, -0.3125}},
      {Interpolation::kCubic, 5, {0.5, 1.25, 3.5}, {0.96875, 0.80078125, 0.71875}},
      // Fewer points: the polynomial through them.
      {Interpolation::kCubic, 3, {0.5, 2.0}, {0.75, 0}},
      {Interpolation::kCubic, 2, {0.25}, {0.25}},
      {Interpolation::kCubic, 1, {0.0, 0.5}, {0, 0}},
      {Interpolation::kLinear, 8, {0.25, 3.5, 7.0, 7.5, -0.5}, {0.25, 1.0, 3.0, 0, 0}},
      // Half way goes to the lower ray.
      {Interpolation::kNearest, 8, {0.5, 0.51, 3.49, 3.5, 7.0, 7.2}, {0, 1, 0, 0, 3, 0}},
  };
  for (const auto& c : cases) {
    // A shorter run of y makes a new curve, not a piece of the longer one: at 0.5 the three rays
    // 0, 1, 0 give t * (2 - t) = 0.75, four rays give 0.9375 and five 0.96875.
    const std::vector<double> got =
        InterpolateSums(std::span(y).first(c.rays), c.interpolation, c.at);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t j = 0; j < got.size(); ++j)
      EXPECT_NEAR(got[j], c.expected[j], 1e-14)
          << int(c.interpolation) << " over " << c.rays << " at " << c.at[j];
  }
  // Not-a-knot reproduces any cubic; natural or periodic ends would not.
  std::vector<double> cubic(11);
  auto f = [](double t) { return 0.5 - 2.0 * t + 0.75 * t * t - 0.0625 * t * t * t; };
  for (std::size_t k = 0; k < cubic.size(); ++k)
    cubic[k] = f(double(k));
  // 0.1 and 0.9 fall in the first interval, 9.75 and 9.999 in the last, where the choice of end
  // condition shows most.
  const std::vector<double> at{0.1, 0.9, 1.37, 4.5, 8.02, 9.75, 9.999};
  const std::vector<double> got = InterpolateSums(cubic, Interpolation::kCubic, at);
  for (std::size_t j = 0; j < at.size(); ++j)
    EXPECT_NEAR(got[j], f(at[j]), 1e-13) << at[j];
}

// bp(cell) = pi / (2 M L) * sum over the angles of the sums read at the cell centre's ray
// index, found here from the beam's own rays.
TEST(ReconstructionTest, BackprojectionIsScaledAsIradonScalesIt) {
  const std::int32_t l = 3;
  const std::int32_t n = 5;
  // Six angles, 10, 47, ... 195, at nine rays each make 54 sums.
  const std::vector<Angle> angles = SweepAngles("10", "37", "200");
  for (const RaysFrom rays_from : {RaysFrom::kNominal, RaysFrom::kPass}) {
    const BeamGeometry g = MakeBeamGeometry(l, n, angles, 9, 2.3, rays_from);
    Sinogram sinogram{g, {}};
    // Smooth sums between 0.5 and 2.5 that are taken from no image, as only the reading and the
    // scale are under test.
    for (std::size_t j = 0; j < angles.size() * 9; ++j)
      sinogram.values.push_back(std::sin(0.7 * double(j)) + 1.5);
    const SceneLayout layout = LayoutScene(l, n);
    for (const Interpolation interpolation :
         {Interpolation::kNearest, Interpolation::kLinear, Interpolation::kCubic}) {
      const std::vector<double> bp = Backproject(sinogram, interpolation);
      std::vector<double> expected(std::size_t(n * n), 0.0);
      for (std::size_t a = 0; a < angles.size(); ++a) {
        const std::vector<Ray> rays = BeamRays(g, angles[a].degrees);
        const double ux = rays[1].p1.x - rays[0].p1.x;  // spacing times the normal
        const double uy = rays[1].p1.y - rays[0].p1.y;
        std::vector<double> at;
        for (std::int32_t r = 0; r < n; ++r) {
          for (std::int32_t i = 0; i < n; ++i) {
            const double x = layout.gridOrigin + (i + 0.5) * l - rays[0].p1.x;
            const double y = layout.gridOrigin + (r + 0.5) * l - rays[0].p1.y;
            // Projects the cell centre, measured from ray 0, onto the step from ray 0 to ray 1.
            // Dividing by the step's squared length gives the result in rays: at spacing 2.3 a
            // distance of 4.6 along the normal is 4.6 * 2.3 / 5.29 = 2.
            at.push_back((x * ux + y * uy) / (ux * ux + uy * uy));
          }
        }
        // Angle a owns the nine sums from a * 9 on; a centre that falls below ray 0 or above ray 8
        // adds 0.
        const std::vector<double> read =
            InterpolateSums(std::span(sinogram.values).subspan(a * 9, 9), interpolation, at);
        for (std::size_t j = 0; j < read.size(); ++j)
          expected[j] += read[j];
      }
      for (std::size_t j = 0; j < expected.size(); ++j) {
        // With six angles and cells of side 3 the factor is pi / 36, about 0.0873.
        EXPECT_NEAR(bp[j], std::numbers::pi / (2.0 * double(angles.size()) * l) * expected[j],
                    1e-12)
            << "cell " << j << " interpolation " << int(interpolation) << " rays from "
            << int(rays_from);
      }
    }
  }
}

// The nominal beam's views at t and t + 180 are the same lines, so a sweep over [0, 360)
// counts each direction twice and comes out as [0, 180) does.
TEST(ReconstructionTest, AFullTurnBackprojectsAsAHalfTurn) {
  const std::vector<double> truth = MakePhantom(Phantom::kSheppLogan, 12);
  // The half turn has 12 angles, 0 to 165, and the full one 24, 0 to 345. Twice as many terms are
  // summed, and dividing by the number of angles evens that out.
  const Sinogram half =
      ComputeSinogram(MakeBeamGeometry(2, 12, SweepAngles("0", "15", "165")), truth);
  const Sinogram full =
      ComputeSinogram(MakeBeamGeometry(2, 12, SweepAngles("0", "15", "345")), truth);
  for (const Interpolation interpolation : {Interpolation::kLinear, Interpolation::kCubic}) {
    const std::vector<double> a = FilteredBackprojection(half, Filter::kRamp, interpolation);
    const std::vector<double> b = FilteredBackprojection(full, Filter::kRamp, interpolation);
    const std::vector<double> c = Backproject(half, interpolation);
    const std::vector<double> d = Backproject(full, interpolation);
    for (std::size_t j = 0; j < a.size(); ++j) {
      EXPECT_NEAR(a[j], b[j], 1e-12) << j;
      // The limit scales with the value here, because unfiltered results grow well beyond the
      // range of the truth.
      EXPECT_NEAR(c[j], d[j], 1e-12 * std::fabs(c[j])) << j;
    }
  }
}

TEST(ReconstructionTest, BackprojectionsDoNotDependOnTheThreads) {
  // Neither the 23 cells a side nor the 17 angles divide evenly by 2, 5 or 16, so the work cannot
  // be shared out equally.
  const Scene scene = MakeScene(Phantom::kSheppLogan, 2, 23, 17, 1.3);
  for (const Interpolation interpolation :
       {Interpolation::kNearest, Interpolation::kLinear, Interpolation::kCubic}) {
    WorkOptions one;
    one.threads = 1;
    const std::vector<double> bp = Backproject(scene.sinogram, interpolation, one);
    const std::vector<double> fbp =
        FilteredBackprojection(scene.sinogram, Filter::kHamming, interpolation, one);
    for (const int threads : {2, 5, 16}) {
      WorkOptions many;
      many.threads = threads;
      EXPECT_EQ(Backproject(scene.sinogram, interpolation, many), bp) << threads;
      EXPECT_EQ(FilteredBackprojection(scene.sinogram, Filter::kHamming, interpolation, many), fbp)
          << threads;
    }
  }
}

TEST(ReconstructionTest, DirectMethodsNeedNoMatrix) {
  const Scene scene = MakeScene(Phantom::kDisc, 1, 16, 20, 1.0);
  ReconstructionOptions options;
  options.filter = Filter::kCosine;
  options.interpolation = Interpolation::kCubic;
  options.truth = scene.truth;
  const Reconstruction r = Reconstruct(Method::kFbp, scene.sinogram, options);
  EXPECT_EQ(r.values,
            FilteredBackprojection(scene.sinogram, Filter::kCosine, Interpolation::kCubic));
  EXPECT_TRUE(r.iterations.empty());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->rmse, CompareWithTruth(r.values, scene.truth).rmse);
  // With the matrix given, the direct methods still do not use it.
  EXPECT_EQ(Reconstruct(Method::kBackprojection, SystemMatrix(), scene.sinogram, options).values,
            Backproject(scene.sinogram, Interpolation::kCubic));
  // An iterative method is refused without a matrix; none is built for it on the spot.
  EXPECT_THROW(Reconstruct(Method::kSirt, scene.sinogram, options), std::invalid_argument);

  std::atomic<bool> cancel{true};
  options.work.cancel = &cancel;
  EXPECT_THROW(Reconstruct(Method::kFbp, scene.sinogram, options), WorkCancelled);
  EXPECT_THROW(Reconstruct(Method::kBackprojection, scene.sinogram, options), WorkCancelled);
}

TEST(ReconstructionTest, StopsBetweenIterationsWhenCancelled) {
  const Scene scene = MakeScene(Phantom::kDisc, 1, 8, 4, 1.0);
  std::atomic<bool> cancel{false};
  ReconstructionOptions options;
  options.iterations = 50;
  int seen = 0;
  // Raises the flag at the third iteration. A fourth call would lower it again and set seen to 4,
  // so seen == 3 below shows that no further iteration was reported. The lambda refers to seen and
  // cancel, which must outlive the Reconstruct call.
  options.work.progress = [&](std::int64_t done, std::int64_t) {
    seen = int(done);
    cancel = done == 3;
  };
  options.work.cancel = &cancel;
  EXPECT_THROW(Reconstruct(Method::kSirt, scene.a, scene.sinogram, options), WorkCancelled);
  EXPECT_EQ(seen, 3);
}

// FFTW's planner is shared: reconstructions on several threads at once (a Dask worker's, the
// window's jobs) must neither corrupt it nor change a bit.
TEST(ReconstructionTest, FilteredBackprojectionsSideBySideGiveTheSameBits) {
  const Scene head = MakeScene(Phantom::kSheppLogan, 1, 24, 30, 1.0);
  const std::vector<double> alone = FilteredBackprojection(head.sinogram, Filter::kHann);
  // Sized before the threads start: each one holds a reference to its own element, and growing the
  // vector later would move the elements away.
  std::vector<std::vector<double>> results(8);
  std::vector<std::thread> threads;
  for (std::vector<double>& result : results) {
    threads.emplace_back([&head, &result] {
      // The repeats keep the eight threads overlapping; just the last result of each is kept and
      // compared.
      for (int repeat = 0; repeat < 20; ++repeat)
        result = FilteredBackprojection(head.sinogram, Filter::kHann);
    });
  }
  // Results may be read only after the join, when no thread can still be writing to them.
  for (std::thread& thread : threads)
    thread.join();
  for (const std::vector<double>& result : results)
    EXPECT_EQ(result, alone);
}

}  // namespace
}  // namespace pelimor
