/*
 * Reconstructs a small phantom from noisy cone-beam projections with six iterative methods, and
 * checks that bad options are refused by name. Each method runs twice in step on the same data,
 * once with a one-thread projector and once with three, so progress and independence of the thread
 * count are tested together.
 */
#include "tomography/reconstruction/volume_iterative.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace pelimor {
namespace {

VolumeGeometry SmallCone(std::int32_t views) {
  ConeRequest request;
  // Dividing by the number of views leaves out the closing angle: 4 views give 0, 90, 180 and 270,
  // and 360 would repeat 0.
  for (int v = 0; v < views; ++v)
    request.angles.push_back(360.0 * v / views);
  return MakeConeGeometry({12, 12, 12}, 1, request);
}

// A cube inside a ball, off the middle.
std::vector<double> Phantom() {
  std::vector<double> x(12 * 12 * 12, 0.0);
  for (int k = 0; k < 12; ++k)
    for (int r = 0; r < 12; ++r)
      for (int c = 0; c < 12; ++c) {
        // Voxel indexes run from 0 to 11, so the middle of the volume is at 5.5.
        const double dx = c - 5.5, dy = r - 5.5, dz = k - 5.5;
        double v = dx * dx + dy * dy + dz * dz < 25 ? 1.0 : 0.0;
        // The cube's value replaces the ball's rather than adding to it, and its farthest voxel is
        // still inside the ball (squared distance 14.75 against 25).
        if (c >= 6 && c < 9 && r >= 3 && r < 6 && k >= 4 && k < 8)
          v = 2.0;
        // Columns run fastest, then rows, then slices: k = 1, r = 2, c = 3 lands at 14 * 12 + 3 =
        // 171.
        x[std::size_t((k * 12 + r) * 12 + c)] = v;
      }
  return x;
}

double Rmse(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum / double(a.size()));
}

TEST(VolumeIterativeTest, EachMethodLowersItsObjectiveEveryIterationOnAnyThreads) {
  const VolumeGeometry g = SmallCone(24);
  const std::vector<double> truth = Phantom();
  std::vector<double> b = ProjectVolume(g, truth);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 0.2);
  // Noise can push a small sum below 0, which the multiplicative updates of mlem and osem cannot
  // work with.
  for (double& v : b)
    v = std::max(0.0, v + noise(random));
  const VolumeProjector one(g, 1), three(g, 3);
  for (const char* name : {"sirt", "cgls", "os-sart", "mlem", "osem", "tv"}) {
    SCOPED_TRACE(name);
    VolumeIterativeOptions options;
    options.lambda = 2;
    const VolumeMethod method = *VolumeMethodFromName(name);
    auto a = MakeVolumeIteration(method, one, b, options);
    auto same = MakeVolumeIteration(method, three, b, options);
    // Taken before the first Iterate, so it is the error of the starting values.
    const double start = Rmse(a->Values(), truth);
    double objective = a->Objective();
    for (int i = 0; i < 4; ++i) {
      a->Iterate();
      same->Iterate();
      EXPECT_LT(a->Objective(), objective) << "iteration " << i;
      objective = a->Objective();
    }
    // Exact equality of doubles: the order in which sums are accumulated must not depend on the
    // number of threads.
    EXPECT_EQ(a->Values(), same->Values());
    EXPECT_LT(Rmse(a->Values(), truth), 0.7 * start);
  }
}

TEST(VolumeIterativeTest, BadOptionsAreRefusedNamingThem) {
  const VolumeGeometry g = SmallCone(4);
  const VolumeProjector a(g, 1);
  const std::vector<double> b(std::size_t(g.Rays()), 1.0);
  // A call that throws nothing yields "no error", which fails the comparison with the expected
  // text.
  auto message = [&](VolumeMethod method, std::span<const double> sums,
                     const VolumeIterativeOptions& o) {
    try {
      MakeVolumeIteration(method, a, sums, o);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  VolumeIterativeOptions o;
  o.subsets = 5;
  EXPECT_EQ(message(VolumeMethod::kOsSart, b, o),
            "The subsets must be from 1 to the 4 views (they are 5)");
  // Resetting the options keeps the previous bad value from being the one reported.
  o = {};
  o.lambda = -1;
  EXPECT_EQ(message(VolumeMethod::kTv, b, o),
            "The TV weight lambda must be 0 or more and finite (it is -1)");
  o = {};
  o.relaxation = 0;
  EXPECT_EQ(message(VolumeMethod::kSirt, b, o),
            "The relaxation must be finite and above 0 (it is 0)");
  o = {};
  // The right number of values, so the sign is the only thing to refuse.
  o.initial.assign(std::size_t(g.volume.Voxels()), -1.0);
  EXPECT_EQ(message(VolumeMethod::kMlem, b, o),
            "The initial values of MLEM and OSEM must not be negative");
  EXPECT_EQ(message(VolumeMethod::kCgls, std::vector<double>(3, 1.0), {})
                .rfind("The projections must hold views x rows x columns = ", 0),
            0u);
}

}  // namespace
}  // namespace pelimor
