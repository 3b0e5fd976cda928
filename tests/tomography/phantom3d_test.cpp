/*
 * Holds the sampled 3D phantoms and their analytic projections to closed forms and to each other.
 * The sphere's analytic projections are checked against the chord formula, and the head's serve in
 * turn as the reference that projections of its sampled volume must approach. Volumes are flat
 * arrays in the order slice, row, column; projections run view, detector row, detector column.
 * Lengths are in pixels, L to a voxel's side, so the sphere's radius grows with L.
 */
#include "tomography/projection/phantom3d.h"

#include <gtest/gtest.h>

#include "volume_requests.h"

#include <cmath>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "tomography/projection/projector3d.h"
#include "tomography/projection/volume_noise.h"

namespace pelimor {
namespace {

using testing::Cone;
using testing::Even;
using testing::Parallel;
using testing::Threads;

TEST(Phantom3DTest, TheSphereIsRoundAndHoldsItsVolume) {
  const VolumeShape shape{24, 32, 32};
  const std::vector<double> sphere = MakePhantom3D(Phantom3D::kSphere, shape, 1);
  const double total = std::accumulate(sphere.begin(), sphere.end(), 0.0);
  // The radius is 0.8 of half the largest side. At 12.8 it passes the half depth of 12, so two
  // caps 0.8 high fall outside the volume: about 50 of 8785, or 0.6%, which the 1% tolerance has
  // to cover.
  const double radius = 0.8 * 16;
  EXPECT_NEAR(total, 4.0 / 3.0 * std::numbers::pi * radius * radius * radius, 0.01 * total);
  // Round: the value at a voxel depends only on its distance from the centre's mirror images.
  auto at = [&](int k, int r, int c) { return sphere[std::size_t((k * 32 + r) * 32 + c)]; };
  EXPECT_EQ(at(12, 5, 20), at(12, 20, 5));
  // The centre lies between voxels, so (12, 5, 20) sits at (0.5, -10.5, 4.5) from it and (11, 26,
  // 11) at (-0.5, 10.5, -4.5): every sign flipped, the same distance.
  EXPECT_EQ(at(12, 5, 20), at(11, 26, 11));
  EXPECT_EQ(at(12, 16, 16), 1.0);
  EXPECT_EQ(at(0, 0, 0), 0.0);
  const std::vector<double> voxel = MakePhantom3D(Phantom3D::kVoxel, shape, 3);
  EXPECT_EQ(std::accumulate(voxel.begin(), voxel.end(), 0.0), 1.0);
  // With even sides no voxel is centred, and the one at index n/2 along each axis is taken.
  EXPECT_EQ(voxel[std::size_t((12 * 32 + 16) * 32 + 16)], 1.0);
  const std::vector<double> head = MakePhantom3D(Phantom3D::kSheppLogan, {16, 16, 16}, 1);
  EXPECT_EQ(*std::min_element(head.begin(), head.end()), 0.0);
  EXPECT_LE(*std::max_element(head.begin(), head.end()), 1.0);
  EXPECT_EQ(head[std::size_t((8 * 16 + 8) * 16 + 8)], 0.2);  // the brain, within no other
  EXPECT_EQ(Phantom3DFromName("cube"), Phantom3D::kCube);
  EXPECT_EQ(Phantom3DFromName("disc"), std::nullopt);
}

TEST(Phantom3DTest, TheSpheresProjectionsAreTwiceTheHalfChord) {
  ParallelRequest3D request;
  request.angles = {0, 33, 90, 147.5};
  request.detectorShape = std::pair{9, 11};
  request.pitch = std::pair{2.9, 2.3};
  request.detectorOffset = {0.35, -0.6};
  for (const std::int32_t l : {1, 3}) {
    const VolumeGeometry g = MakeParallelGeometry3D({10, 16, 12}, l, request);
    const std::vector<double> sums = AnalyticProjections(g, Phantom3D::kSphere);
    const double r = 0.8 * 8 * l;
    for (std::int64_t v = 0; v < g.Views(); ++v) {
      for (std::int32_t j = 0; j < 9; ++j) {
        for (std::int32_t k = 0; k < 11; ++k) {
          // Pairs are rows first, then columns: 2.9 and 0.35 belong to row j, 2.3 and -0.6 to
          // column k. The angle does not enter, as a centred sphere looks the same from every
          // side.
          const double a = (k - 5) * 2.3 - 0.6, b = (j - 4) * 2.9 + 0.35;
          const double s2 = a * a + b * b;
          // For L 1 the middle pixel has a = -0.6 and b = 0.35, so s2 = 0.4825 and the chord is 2
          // * sqrt(40.96 - 0.4825), about 12.72.
          const double want = s2 < r * r ? 2 * std::sqrt(r * r - s2) : 0.0;
          EXPECT_NEAR(sums[std::size_t((v * 9 + j) * 11 + k)], want, 1e-12 * r)
              << "L " << l << " view " << v << " pixel " << j << "," << k;
        }
      }
    }
  }
}

TEST(Phantom3DTest, TheHeadsProjectionsConvergeAsTheVoxelsShrink) {
  double previous = INFINITY;
  for (const std::int32_t n : {16, 32, 64}) {
    // N times L stays 64, so the head keeps its size in pixels and one detector serves the three
    // grids; the voxel size alone changes.
    const std::int32_t l = 64 / n;
    ConeRequest request;
    request.angles = Even(5, 360);
    request.sourceDistance = 160;
    request.detectorDistance = 80;
    request.detectorShape = std::pair{15, 15};
    request.pitch = std::pair{6.0, 6.0};
    const VolumeGeometry g = MakeConeGeometry({n, n, n}, l, request);
    const std::vector<double> discrete =
        ProjectVolume(g, MakePhantom3D(Phantom3D::kSheppLogan, g.volume, l));
    const std::vector<double> exact = AnalyticProjections(g, Phantom3D::kSheppLogan);
    double error = 0;
    for (std::size_t j = 0; j < exact.size(); ++j)
      error += std::fabs(discrete[j] - exact[j]);
    error /= double(exact.size());
    // The boundary voxels' share halves with their size.
    EXPECT_LT(error, 0.7 * previous) << "N " << n;
    previous = error;
  }
}

TEST(Phantom3DTest, PhotonNoiseIsTheSameOnAnyThreads) {
  ConeRequest request;
  request.angles = Even(6, 360);
  const VolumeGeometry g = MakeConeGeometry({6, 6, 6}, 2, request);
  const std::vector<double> clean = AnalyticProjections(g, Phantom3D::kSheppLogan);
  PhotonNoise noise{1e3, 2.0, 17, std::nullopt};
  WorkOptions one, many;
  one.threads = 1;
  many.threads = 5;
  const std::vector<double> a = ProjectionsWithPhotonNoise(g, clean, noise, one);
  EXPECT_EQ(a, ProjectionsWithPhotonNoise(g, clean, noise, many));
  // Without this, noise that left the sums untouched would pass the comparison above.
  EXPECT_NE(a, clean);
  noise.photons = 0;
  EXPECT_THROW(ProjectionsWithPhotonNoise(g, clean, noise), GeometryError);
}

}  // namespace
}  // namespace pelimor
