// The defaults taken from the scene: the attenuation unit, TV's weight, and the warning when
// the counts saturate; and TV with every default against FBP on noisy analytic data.
#include "tomography/reconstruction/defaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tomography/projection/analytic.h"
#include "tomography/projection/noise.h"
#include "tomography/projection/phantom.h"
#include "tomography/reconstruction/reconstruction.h"

namespace pelimor {
namespace {

TEST(DefaultsTest, TheUnitAndTheWeightFollowTheScene) {
  // The unit is 10 over the grid side in pixels: 10 / (64 * 4) = 0.0390625, and below 10 / 128 =
  // 0.078125.
  EXPECT_EQ(DefaultAttenuationUnit(64, 4), 0.0390625);
  EXPECT_EQ(DefaultAttenuationUnit(128, 1), 0.078125);
  // The weight is 4 L^2 M / 90 for M angles: L = 4 with 90 angles gives 4 * 16 = 64, and 360
  // angles four times that. Below 10^4 photons it grows by (10^4 / I0)^(1/4), so 10^3 photons
  // multiply it by about 1.78; above 10^4 it is not lowered.
  const struct {
    std::int32_t block_length;
    std::int32_t angles;
    std::optional<double> photons;
    double lambda;
  } cases[] = {
      {4, 90, std::nullopt, 64.0},
      {1, 90, std::nullopt, 4.0},
      {30, 90, std::nullopt, 3600.0},
      {4, 360, std::nullopt, 256.0},
      {1, 90, 1e5, 4.0},  // quieter than 10^4 photons: no change
      {1, 90, 1e4, 4.0},
      {1, 90, 1e3, 4.0 * std::sqrt(std::sqrt(10.0))},
  };
  for (const auto& c : cases) {
    // The cell count stays at 8 throughout, as the expected weights depend only on L, the angles
    // and the photons.
    const BeamGeometry g = MakeBeamGeometry(c.block_length, 8, EvenAngles(c.angles));
    EXPECT_DOUBLE_EQ(DefaultTvLambda(g, c.photons), c.lambda) << c.block_length << " " << c.angles;
  }
  const BeamGeometry g = MakeBeamGeometry(4, 8, EvenAngles(90));
  EXPECT_EQ(DefaultTvLambdaText(g), "lambda 64 (the default 4 L^2 M / 90 for L = 4 and 90 angles)");
  // 4 * 9 / 90 is 0.4, and (10^4 / 100)^(1/4) is about 3.162, hence 1.2649. The last argument sets
  // the decimal mark, here a comma.
  EXPECT_EQ(DefaultTvLambdaText(MakeBeamGeometry(1, 8, EvenAngles(9)), 1e2, {','}),
            "lambda 1,26491106406735 (the default 4 L^2 M / 90 (10^4 / I0)^(1/4) for L = 1 and 9 "
            "angles, I0 = 100)");
}

TEST(DefaultsTest, TheDefaultUnitIsTenOverTheGridAndAnExplicitOneIsKept) {
  const BeamGeometry g = MakeBeamGeometry(2, 16, EvenAngles(12));
  const Sinogram clean = AnalyticSinogram(g, Phantom::kSheppLogan);
  const Sinogram by_default = WithPhotonNoise(clean, PhotonNoise{1e4, 0.0, 3, std::nullopt});
  const Sinogram explicit_unit = WithPhotonNoise(clean, PhotonNoise{1e4, 0.0, 3, 10.0 / 32});
  // The seed is the same, so equal units must give equal bits; 10 / 32 is the default for a grid
  // of 2 * 16 pixels.
  EXPECT_EQ(std::memcmp(by_default.values.data(), explicit_unit.values.data(),
                        by_default.values.size() * sizeof(double)),
            0);
  EXPECT_NE(WithPhotonNoise(clean, PhotonNoise{1e4, 0.0, 3, 0.5}).values, by_default.values);
}

TEST(DefaultsTest, ARunWhoseCountsMostlySaturateIsWarned) {
  // Sums of 1e6 at unit 1 count nothing; 0.001 counts nearly all of 100 photons; 0 is outside.
  const BeamGeometry g = MakeBeamGeometry(1, 2, EvenAngles(1), 5, 1.0);
  // A ray enters meeting when its sum shows it crosses the object, and floored when it also
  // counted at most one photon. The first case has 3 of 4, the leading 0 being left out of both.
  // With no ray through the object there is no share to judge and no warning.
  const struct {
    std::vector<double> sums;
    std::int64_t floored, meeting;
    const char* warning;
  } cases[] = {
      {{0, 1e6, 1e6, 1e6, 1e-3},
       3,
       4,
       "3 of 4 rays through the object (75.0 %) counted at most 1 photon, their sums held at "
       "4.605; give more photons or a smaller attenuation unit"},
      {{0, 1e6, 1e6, 1e-3, 1e-3}, 2, 4, nullptr},  // half is not most
      {{0, 0, 0, 0, 0}, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    NoiseSaturation saturation;
    WithPhotonNoise(Sinogram{g, c.sums}, PhotonNoise{100.0, 0.0, 0, 1.0}, {}, &saturation);
    EXPECT_EQ(saturation.floored, c.floored);
    EXPECT_EQ(saturation.meeting, c.meeting);
    // One photon out of 100 at unit 1 reads as ln(100) / 1 = 4.605, the largest sum such a ray can
    // report.
    EXPECT_DOUBLE_EQ(saturation.heldSum, std::log(100.0));
    const std::optional<std::string> warning = SaturationWarning(saturation);
    EXPECT_EQ(warning.has_value(), c.warning != nullptr);
    // The presence was checked without stopping the test, so both sides are tested again before
    // either is read.
    if (warning && c.warning) {
      EXPECT_EQ(*warning, c.warning);
    }
  }
}

// With every default (100 iterations, the default unit and weight) TV beats FBP on the head's
// analytic sums with 10^4 photons; the weight scales so that L changes nothing.
TEST(DefaultsTest, TvWithEveryDefaultBeatsFbp) {
  for (const std::int32_t block_length : {1, 4}) {
    const BeamGeometry g = MakeBeamGeometry(block_length, 64, EvenAngles(90));
    const Sinogram noisy = WithPhotonNoise(AnalyticSinogram(g, Phantom::kSheppLogan),
                                           PhotonNoise{1e4, 0.0, 0, std::nullopt});
    ReconstructionOptions options;
    // The phantom serves as the reference for the error of both reconstructions.
    options.truth = MakePhantom(Phantom::kSheppLogan, 64);
    const Reconstruction fbp = Reconstruct(Method::kFbp, noisy, options);
    // Set only after the FBP run, for TV alone. At 10^4 photons the photon factor is 1, so the
    // weight is 4 for L = 1 and 64 for L = 4.
    options.iterative.lambda = DefaultTvLambda(g, 1e4);
    const Reconstruction tv = Reconstruct(Method::kTv, BuildSystemMatrix(g), noisy, options);
    // Both errors are optional, so the test must stop here before they are dereferenced.
    ASSERT_TRUE(fbp.error && tv.error);
    // TV has to win by at least a tenth, so a mere tie or a marginal gain fails.
    EXPECT_LT(tv.error->rmse, 0.9 * fbp.error->rmse)
        << "L " << block_length << ": tv " << tv.error->rmse << ", fbp " << fbp.error->rmse;
  }
}

}  // namespace
}  // namespace pelimor
