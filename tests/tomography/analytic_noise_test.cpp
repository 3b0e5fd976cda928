// Analytic projections of the phantoms, and photon noise on a sinogram.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pass/projection.h"
#include "tomography/geometry/beam.h"
#include "tomography/projection/analytic.h"
#include "tomography/projection/noise.h"
#include "tomography/projection/phantom.h"
#include "tomography/projection/sinogram.h"

namespace pelimor {
namespace {

using ld = long double;

// The distance of the line through ray from the grid's centre, in extended precision.
ld OffsetFromCentre(const Ray& ray, std::int32_t l, std::int32_t n) {
  const SceneLayout layout = LayoutScene(l, n);
  const ld c = ld(layout.gridOrigin) + ld(layout.gridSide) / 2;
  const ld dx = ld(ray.p2.x) - ld(ray.p1.x), dy = ld(ray.p2.y) - ld(ray.p1.y);
  return std::fabs((ld(ray.p1.x) - c) * dy - (ld(ray.p1.y) - c) * dx) /
         std::sqrt(dx * dx + dy * dy);
}

TEST(AnalyticTest, DiscProjectsToTwiceItsValueTimesTheHalfChord) {
  // r = 0.8 of the half side; every ray of a parallel and of a fan beam, at odd angles too.
  const std::vector<Angle> angles{{"0", 0}, {"30", 30}, {"90", 90}, {"137.5", 137.5}, {"301", 301}};
  for (const BeamGeometry& g :
       {MakeBeamGeometry(3, 40, angles, std::nullopt, 1.3),
        MakeFanGeometry(3, 40, angles, {}, std::nullopt, std::nullopt),
        MakeFanGeometry(3, 40, angles, FanRequest{400.0, 100.0, Detector::kEquiangular})}) {
    const Sinogram s = AnalyticSinogram(g, Phantom::kDisc);
    const ld r = 0.8L * 60;
    int inside = 0;
    for (std::size_t a = 0; a < angles.size(); ++a) {
      const std::vector<Ray> rays = BeamRays(g, angles[a].degrees);
      for (std::int32_t k = 0; k < g.rayCount; ++k) {
        const ld offset = OffsetFromCentre(rays[std::size_t(k)], 3, 40);
        const double expected =
            offset < r ? static_cast<double>(2 * std::sqrt(r * r - offset * offset)) : 0.0;
        inside += offset < r;
        EXPECT_NEAR(s.At(a, k), expected, 1e-12 * 48) << angles[a].text << " ray " << k;
      }
    }
    EXPECT_GT(inside, 50);
  }
}

TEST(AnalyticTest, SquareAndCellProjectToTheirChords) {
  // L 2, N 10: the square is cells 2.5 to 7.5 of the grid, 10 pixels a side.
  const BeamGeometry g = MakeBeamGeometry(2, 10, {{"0", 0}, {"45", 45}}, 3, 1.0);
  const Sinogram square = AnalyticSinogram(g, Phantom::kSquare);
  for (std::int32_t k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(square.At(0, k), 10.0);
    EXPECT_NEAR(square.At(1, k), 10.0 * std::sqrt(2.0) - 2.0 * std::fabs(k - 1.0), 1e-12);
  }
  // The cell phantom is one cell, which the discrete sums measure exactly.
  const BeamGeometry fan = MakeFanGeometry(2, 10, EvenAngles(16, {}, 360), {}, 31, 0.37);
  const Sinogram cell = AnalyticSinogram(fan, Phantom::kCell);
  const Sinogram discrete = ComputeSinogram(fan, MakePhantom(Phantom::kCell, 10));
  for (std::size_t j = 0; j < cell.values.size(); ++j)
    EXPECT_NEAR(cell.values[j], discrete.values[j], 1e-12) << j;
}

// The RMS difference of the analytic and the discrete sums of the head, over the RMS of the
// analytic sums.
double HeadGap(std::int32_t n, bool fan) {
  const std::vector<Angle> angles = EvenAngles(12, {}, fan ? 360 : 180);
  const std::int32_t l = 256 / n;
  // The same rays at every N: the grid is 256 pixels a side.
  const BeamGeometry g =
      fan ? MakeFanGeometry(l, n, angles, FanRequest{512.0, 512.0, Detector::kFlat}, 181, 4.0)
          : MakeBeamGeometry(l, n, angles, 181, 2.0);
  const Sinogram exact = AnalyticSinogram(g, Phantom::kSheppLogan);
  const Sinogram cells = ComputeSinogram(g, MakePhantom(Phantom::kSheppLogan, n));
  double gap = 0, size = 0;
  for (std::size_t j = 0; j < exact.values.size(); ++j) {
    gap += (exact.values[j] - cells.values[j]) * (exact.values[j] - cells.values[j]);
    size += exact.values[j] * exact.values[j];
  }
  return std::sqrt(gap / size);
}

TEST(AnalyticTest, DiscreteProjectionsOfTheHeadConvergeToTheAnalyticOnesAsCellsShrink) {
  for (const bool fan : {false, true}) {
    double previous = INFINITY;
    for (const std::int32_t n : {16, 32, 64, 128, 256}) {
      const double gap = HeadGap(n, fan);
      EXPECT_LT(gap, previous / 1.4) << (fan ? "fan" : "parallel") << " N " << n;
      previous = gap;
    }
    // The cells' edges cut the head's: the gap falls about as 1 / sqrt(N), 2% at N = 256.
    EXPECT_LT(previous, 0.03) << (fan ? "fan" : "parallel");
  }
}

TEST(NoiseTest, CountsHaveThePoissonMeanAndVariancePlusTheElectronicNoise) {
  // 250000 counts per case. Each of the four checks fails a correct generator with probability
  // 1e-5 (|z| > 4.42 for a normal z); with a fixed seed the outcome is fixed, and this seed
  // passes.
  constexpr int kAngles = 250, kRays = 1000;
  constexpr double kZ = 4.42;
  const struct { double mean, sigma; } cases[] = {{20.0, 0.0}, {1000.0, 15.0}};
  for (const auto& c : cases) {
    double sum = 0, squares = 0;
    for (int a = 0; a < kAngles; ++a) {
      for (int k = 0; k < kRays; ++k) {
        const double count = NoisyCount(c.mean, c.sigma, 2026, std::uint64_t(a), std::uint64_t(k));
        sum += count;
        squares += count * count;
      }
    }
    const double n = double(kAngles) * kRays;
    const double mean = sum / n;
    const double variance = (squares - sum * mean) / (n - 1);
    const double expected_variance = c.mean + c.sigma * c.sigma;
    EXPECT_NEAR(mean, c.mean, kZ * std::sqrt(expected_variance / n)) << c.mean;
    // The sample variance's own variance, (mu4 - sigma^4) / n, with a Poisson's fourth central
    // moment lambda (1 + 3 lambda) and a normal's 3 sigma^4, the two independent.
    const double lambda = c.mean, s2 = c.sigma * c.sigma;
    const double mu4 = lambda * (1 + 3 * lambda) + 3 * s2 * s2 + 6 * lambda * s2;
    EXPECT_NEAR(variance, expected_variance,
                kZ * std::sqrt((mu4 - expected_variance * expected_variance) / n))
        << c.mean;
  }
  EXPECT_EQ(NoisyCount(0.0, 0.0, 1, 2, 3), 0.0);
}

TEST(NoiseTest, MeasuredSumsAreTheSameBitsOnAnyThreadsAndFollowTheSeed) {
  const BeamGeometry g = MakeFanGeometry(2, 32, EvenAngles(90, {}, 360), {});
  const Sinogram clean = AnalyticSinogram(g, Phantom::kSheppLogan);
  PhotonNoise noise{1e4, 2.0, 7, std::nullopt};
  WorkOptions one, many;
  one.threads = 1;
  many.threads = 7;
  const Sinogram a = WithPhotonNoise(clean, noise, one);
  const Sinogram b = WithPhotonNoise(clean, noise, many);
  ASSERT_EQ(a.values.size(), b.values.size());
  EXPECT_EQ(std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)), 0);
  noise.seed = 8;
  EXPECT_NE(WithPhotonNoise(clean, noise, many).values, a.values);
  // The noise is that of the counts: about 1 / sqrt(I0 e^-a) in a, times L back in sums.
  double worst = 0;
  for (std::size_t j = 0; j < a.values.size(); ++j)
    worst = std::max(worst, std::fabs(a.values[j] - clean.values[j]));
  EXPECT_GT(worst, 0.01);
  EXPECT_LT(worst, 2 * 6 / std::sqrt(1e4 * std::exp(-0.5 * 32 / 2)) + 0.5);
  // Zero counts read as one photon: the sum at most ln(I0) / unit.
  const Sinogram dark = WithPhotonNoise(Sinogram{g, std::vector<double>(clean.values.size(), 1e6)},
                                        PhotonNoise{100.0, 0.0, 0, 0.5});
  for (const double v : dark.values)
    EXPECT_DOUBLE_EQ(v, std::log(100.0) / 0.5);
}

TEST(NoiseTest, ImpossibleNoiseIsRefusedNamingTheLimit) {
  const struct {
    PhotonNoise noise;
    std::string text;
  } cases[] = {
      {{0.0, 0.0, 0, std::nullopt},
       "The photon count I0 must be above 0 and at most 1E15 (it is 0)"},
      {{-5.0, 0.0, 0, std::nullopt},
       "The photon count I0 must be above 0 and at most 1E15 (it is -5)"},
      {{NAN, 0.0, 0, std::nullopt},
       "The photon count I0 must be above 0 and at most 1E15 (it is NAN)"},
      {{1e4, -1.0, 0, std::nullopt},
       "The electronic noise must be from 0 to 1E15 counts (it is -1)"},
      {{1e4, 0.0, 0, 0.0}, "The attenuation unit must be positive and finite (it is 0)"},
  };
  for (const auto& c : cases) {
    try {
      CheckPhotonNoise(c.noise);
      ADD_FAILURE() << c.text;
    } catch (const GeometryError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

}  // namespace
}  // namespace pelimor
