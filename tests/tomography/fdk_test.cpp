/*
 * Checks FDK cone-beam reconstruction against answers known by other means: the fan-beam result, a
 * ball whose ray sums have a closed form, and a ball of voxels sent through the forward projector.
 * Most tests build a CircularScan from evenly spaced angles, make projections for it in view, row,
 * column order, reconstruct them and measure one slice near the axis. The threaded test also
 * splits the work into filtering and backprojection, by slices, rows and views, and holds the
 * pieces to the whole. The others check how an orbit is recovered from a general geometry and
 * which inputs are refused.
 */
#include "tomography/reconstruction/fdk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tomography/geometry/beam.h"
#include "tomography/geometry/volume_geometry.h"
#include "tomography/projection/projector3d.h"
#include "tomography/reconstruction/fan_fbp.h"

namespace pelimor {
namespace {

constexpr double kPi = std::numbers::pi;

// The end of the span is left out, so a full turn does not measure its first view twice: Turn(4)
// gives 0, 90, 180, 270, and Turn(80, 30, 240) runs from 30 to 267 in steps of 3.
std::vector<double> Turn(int count, double first = 0, double span = 360) {
  std::vector<double> angles;
  for (int i = 0; i < count; ++i)
    angles.push_back(first + span * i / count);
  return angles;
}

// The column pitch is a length on the flat detector but an angle in degrees on the cylindrical
// one, so callers choose it per detector.
CircularScan Scan(ConeDetector detector, std::int32_t n, std::int32_t slices, double pitch,
                  std::int32_t columns, std::int32_t rows, std::vector<double> angles) {
  // The braces give defined values to the fields not set below, such as the two offsets, which
  // BallProjections reads.
  CircularScan s{};
  s.slices = slices;
  s.rows = n;
  s.columns = n;
  s.blockLength = 1;
  s.detectorRows = rows;
  s.detectorColumns = columns;
  s.sourceDistance = 2.0 * n;
  s.detectorDistance = 2.0 * n;
  // Source and detector both stand 2n from the axis, so the magnification there is 4n / 2n = 2,
  // and a pitch of 2 puts the rows one voxel apart on the axis.
  s.rowPitch = 2;
  s.columnPitch = pitch;
  s.detector = detector;
  s.angles = std::move(angles);
  return s;
}

// The exact projections of a ball of radius r and value 1 at the volume's centre.
std::vector<double> BallProjections(const CircularScan& s, double r) {
  std::vector<double> out;
  const double d = s.sourceDistance, e = s.detectorDistance;
  for (const double angle : s.angles) {
    const double t = angle * kPi / 180;
    // u points from the source to the detector's centre and n along its columns. At 0 degrees u =
    // (0, 1) and n = (1, 0), the same frame as the fan beam's.
    const double ux = -std::sin(t), uy = std::cos(t), nx = std::cos(t), ny = std::sin(t);
    const double sx = -d * ux, sy = -d * uy;
    for (int j = 0; j < s.detectorRows; ++j) {
      // Heights are measured from the source's plane, z = 0. With 40 rows of pitch 2 and no offset
      // the row centres run from -39 to 39.
      const double z = s.rowOffset + (j - (s.detectorRows - 1) / 2.0) * s.rowPitch;
      for (int k = 0; k < s.detectorColumns; ++k) {
        const double place = (k - (s.detectorColumns - 1) / 2.0) * s.columnPitch;
        double px, py;
        if (s.detector == ConeDetector::kFlat) {
          const double across = s.columnOffset + place;
          px = e * ux + across * nx;
          py = e * uy + across * ny;
        } else {
          // Here offset and place are both degrees. The element lies on an arc of radius d + e
          // about the source, while its height stays z, which makes the surface a cylinder and not
          // a sphere.
          const double g = (s.columnOffset + place) * kPi / 180;
          px = sx + (d + e) * (std::cos(g) * ux + std::sin(g) * nx);
          py = sy + (d + e) * (std::cos(g) * uy + std::sin(g) * ny);
        }
        const double dx = px - sx, dy = py - sy, dz = z;
        const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Distance along the ray to its point nearest the ball's centre, the origin. The source
        // has z = 0, so dz adds nothing to the dot product.
        const double along = -(sx * dx + sy * dy) / length;
        const double cx = sx + along * dx / length, cy = sy + along * dy / length,
                     cz = along * dz / length;
        const double miss2 = cx * cx + cy * cy + cz * cz;
        // The chord through the ball: a ray passing 6 from the centre of a ball of radius 10 gives
        // 2 * sqrt(100 - 36) = 16. The test also keeps the square root's argument positive for
        // rays that miss.
        out.push_back(miss2 < r * r ? 2 * std::sqrt(r * r - miss2) : 0.0);
      }
    }
  }
  return out;
}

// The mean and the largest error of the central slice within `radius` voxels of the axis.
struct Inside {
  double mean = 0, worst = 0;
};
Inside CentralSlice(const CircularScan& s, const std::vector<double>& volume, double radius) {
  Inside in;
  int count = 0;
  // With an odd count this slice is centred on the source's plane: of 33 slices it is number 16,
  // at 16 + 0.5 - 16.5 = 0.
  const int z = s.slices / 2;
  for (int r = 0; r < s.rows; ++r)
    for (int c = 0; c < s.columns; ++c) {
      const double x = c + 0.5 - s.columns / 2.0, y = r + 0.5 - s.rows / 2.0;
      if (x * x + y * y > radius * radius)
        continue;
      const double v = volume[std::size_t((z * s.rows + r) * s.columns + c)];
      in.mean += v;
      // The error is taken against 1, so the radius must stay inside a ball of that value.
      in.worst = std::max(in.worst, std::fabs(v - 1));
      ++count;
    }
  // The radius must take in at least one voxel centre, or this divides by zero.
  in.mean /= count;
  return in;
}

// Rays to the middle row stay in the source's plane, so there the cone beam's weights reduce to
// the fan's and both reconstructions must agree to rounding.
TEST(FdkTest, TheCentralSliceIsTheFanBeamFbpOfTheMiddleRow) {
  struct Case {
    ConeDetector cone;
    Detector fan;
    double pitch;
  };
  for (const Case& c : {Case{ConeDetector::kFlat, Detector::kFlat, 1.5},
                        Case{ConeDetector::kCylindrical, Detector::kEquiangular, 0.9}}) {
    SCOPED_TRACE(c.pitch);
    const CircularScan s = Scan(c.cone, 16, 5, c.pitch, 41, 5, Turn(36));
    std::vector<double> projections(s.angles.size() * 5 * 41);
    for (std::size_t i = 0; i < projections.size(); ++i)
      projections[i] = std::fmod(double(i) * 0.618034, 1.0) * 10;
    const std::vector<double> volume = Fdk(s, projections);

    std::vector<Angle> angles;
    for (const double a : s.angles)
      angles.push_back({FormatReal(a, {}), a});
    // Distances of 32 are the 2n that Scan sets for n = 16. Both sides must describe the same
    // rays.
    Sinogram fan{MakeFanGeometry(1, 16, angles, FanRequest{32.0, 32.0, c.fan}, 41, c.pitch), {}};
    for (std::size_t v = 0; v < s.angles.size(); ++v)
      for (std::size_t k = 0; k < 41; ++k)
        fan.values.push_back(projections[(v * 5 + 2) * 41 + k]);
    const std::vector<double> slice = FanFilteredBackprojection(fan);
    double largest = 0;
    for (const double v : slice)
      largest = std::max(largest, std::fabs(v));
    // Slice 2 starts after two slices of 16 x 16 = 256 voxels. The tolerance scales with the
    // largest value, as the data has no natural size.
    for (std::size_t i = 0; i < slice.size(); ++i)
      EXPECT_NEAR(volume[2 * 256 + i], slice[i], 1e-11 * largest) << i;
  }
}

TEST(FdkTest, AUniformBallComesBackAtItsValueOnAnyThreads) {
  for (const ConeDetector detector : {ConeDetector::kFlat, ConeDetector::kCylindrical}) {
    const double pitch = detector == ConeDetector::kFlat ? 2.0 : 0.9;
    const CircularScan s = Scan(detector, 32, 33, pitch, 64, 40, Turn(120));
    const std::vector<double> projections = BallProjections(s, 10);
    WorkOptions one, four;
    one.threads = 1;
    four.threads = 4;
    const std::vector<double> volume = Fdk(s, projections, Filter::kRamp, one);
    // Exact equality: the thread count must not change even the rounding, so a sum whose order
    // depends on the threads would fail here.
    EXPECT_EQ(volume, Fdk(s, projections, Filter::kRamp, four));
    // A slab of slices, as a worker of a cluster makes it, is the same slices bit for bit.
    const std::vector<double> slab =
        BackprojectForFdk(s, FilterViewsForFdk(s, projections), 10, 7, four);
    EXPECT_TRUE(std::equal(slab.begin(), slab.end(), volume.begin() + 10 * 32 * 32));
    // And from only the detector rows its cone reads.
    FdkViews views = FilterViewsForFdk(s, projections);
    const auto [begin, end] = FdkRowsOfSlab(s, 10, 7);
    // Guards the checks below: if the slab needed all 40 rows, cutting the views down would prove
    // nothing.
    EXPECT_LT(end - begin, std::size_t(s.detectorRows));
    FdkViews rows{{}, views.deltaB, begin, end - begin};
    // Filtered views are stored with the detector row running fastest, unlike the projections,
    // where the column does. Hence the index c * rows + j here and (v * rows + j) * columns + k
    // below.
    for (std::size_t c = 0; c < views.values.size() / std::size_t(s.detectorRows); ++c)
      for (std::size_t j = begin; j < end; ++j)
        rows.values.push_back(views.values[c * std::size_t(s.detectorRows) + j]);
    EXPECT_EQ(BackprojectForFdk(s, rows, 10, 7, four), slab);
    // Or filtered from only those rows of the projections.
    std::vector<double> window;
    const auto columns = std::size_t(s.detectorColumns);
    for (std::size_t v = 0; v < s.angles.size(); ++v)
      for (std::size_t j = begin; j < end; ++j)
        for (std::size_t k = 0; k < columns; ++k)
          window.push_back(projections[(v * std::size_t(s.detectorRows) + j) * columns + k]);
    EXPECT_EQ(BackprojectForFdk(
                  s, FilterPartForFdk(s, std::move(window), 0, s.angles.size(), begin, end - begin),
                  10, 7, four),
              slab);
    // And in parts by views, each only its views' rows: the parts add up to the slab.
    std::vector<double> sum(slab.size(), 0.0);
    const std::size_t rows_held = end - begin;
    // Pairs of first view and count: 50 + 1 + 69 = 120 covers each view once, with a part of a
    // single view among them. The whole scan is still passed along with each part.
    for (const auto& [first_view, view_count] :
         {std::pair<std::size_t, std::size_t>{0, 50}, {50, 1}, {51, 69}}) {
      std::vector<double> part;
      for (std::size_t v = first_view; v < first_view + view_count; ++v)
        for (std::size_t j = begin; j < end; ++j)
          for (std::size_t k = 0; k < columns; ++k)
            part.push_back(projections[(v * std::size_t(s.detectorRows) + j) * columns + k]);
      const std::vector<double> partial = BackprojectForFdk(
          s, FilterPartForFdk(s, std::move(part), first_view, view_count, begin, rows_held), 10, 7,
          four);
      for (std::size_t i = 0; i < sum.size(); ++i)
        sum[i] += partial[i];
    }
    // Adding in three parts rounds in another order than one pass, so this is a tolerance where
    // the checks above ask for equality.
    for (std::size_t i = 0; i < sum.size(); ++i)
      EXPECT_NEAR(sum[i], slab[i], 1e-12) << i;
    // Radius 7 keeps 3 voxels clear of the ball's edge at 10, where the step from 1 to 0 is
    // blurred.
    const Inside in = CentralSlice(s, volume, 7);
    EXPECT_NEAR(in.mean, 1.0, 0.01);
    EXPECT_LT(in.worst, 0.05);
  }
}

TEST(FdkTest, ShortAndDisplacedScansComeBackNearTheFullOne) {
  const CircularScan full = Scan(ConeDetector::kFlat, 32, 33, 2.0, 64, 40, Turn(120));
  const Inside whole = CentralSlice(full, Fdk(full, BallProjections(full, 10)), 7);

  // 180 degrees plus the fan, and a little more.
  CircularScan short_scan = full;
  // The outermost columns lie atan(63 / 128) = 26.2 degrees off the centre, so 180 plus the fan is
  // about 232.4, under the 240 here. The step stays 3 degrees, as in the full scan.
  short_scan.angles = Turn(80, 30, 240);
  const Inside part = CentralSlice(short_scan, Fdk(short_scan, BallProjections(short_scan, 10)), 7);
  EXPECT_NEAR(part.mean, 1.0, 0.01);
  EXPECT_LT(part.worst, 1.5 * whole.worst + 0.01);

  // The detector shifted by a quarter of its width: half a fan and the band around the axis.
  CircularScan displaced = full;
  // Column centres move from -63..63 to -31..95, so the axis is still covered with a band of 31 on
  // its narrow side.
  displaced.columnOffset = 32;
  const Inside shifted = CentralSlice(displaced, Fdk(displaced, BallProjections(displaced, 10)), 7);
  EXPECT_NEAR(shifted.mean, 1.0, 0.01);
  EXPECT_LT(shifted.worst, 1.5 * whole.worst + 0.01);
}

// Each scan case starts again from the good scan, so that the limit named in the message is the
// one just broken.
TEST(FdkTest, ImpossibleScansAreRefusedNamingTheLimit) {
  const CircularScan good = Scan(ConeDetector::kFlat, 8, 4, 2.0, 16, 8, Turn(12));
  const std::vector<double> projections(12 * 8 * 16, 1.0);
  auto message = [](const CircularScan& s, const std::vector<double>& p) {
    try {
      Fdk(s, p);
    } catch (const GeometryError& e) {
      return std::string(e.what());
    }
    // Reached only when nothing was thrown, so a missing refusal shows up as a mismatch of texts.
    return std::string("no error");
  };
  CircularScan s = good;
  s.angles = Turn(12, 0, 150);
  // rfind with position 0 matches only at the start, which makes this a prefix check that leaves
  // out the computed numbers.
  EXPECT_EQ(message(s, projections).rfind("The short scan must span 180 degrees plus the fan", 0),
            0u);
  s = good;
  s.sourceDistance = 5;
  EXPECT_EQ(message(s, projections),
            "The source distance must be beyond the volume's half-diagonal, 5.65685424949238 "
            "pixels, (it is 5)");
  s = good;
  // The column centres, -15..15 before, now run from 25 to 55 and miss the axis altogether.
  s.columnOffset = 40;
  EXPECT_EQ(message(s, projections).rfind("A displaced detector must still cover", 0), 0u);
  s = good;
  s.columnOffset = 4;
  // The columns, now -11..19, do cover the axis, and 300 degrees is more than 180 plus the fan, so
  // only the need for a whole turn is left to refuse it.
  s.angles = Turn(12, 0, 300);
  EXPECT_EQ(message(s, projections), "A displaced detector needs the whole turn, 360 degrees");
  EXPECT_EQ(message(good, std::vector<double>(5, 1.0)),
            "The projections must hold views x rows x columns = 1536 values (they hold 5)");
  std::vector<double> bad = projections;
  bad[7] = NAN;
  EXPECT_EQ(message(good, bad), "The projections must be finite (one is NAN)");
}

}  // namespace
}  // namespace pelimor

namespace pelimor {
namespace {

// Goes from orbit parameters to per-view vectors and back. Tolerances are needed because the
// distances, offsets and angles are recovered by arithmetic.
TEST(FdkTest, AConeGeometrysVectorsGiveBackItsOrbit) {
  for (const VolumeDetector detector : {VolumeDetector::kFlat, VolumeDetector::kCylindrical}) {
    ConeRequest request;
    request.angles = Turn(7, 10);
    request.sourceDistance = 100;
    request.detectorDistance = 50;
    request.detectorOffset = {1.5, detector == VolumeDetector::kFlat ? 2.0 : 3.0};
    request.detector = detector;
    const VolumeGeometry g = MakeConeGeometry({5, 6, 7}, 2, request);
    const CircularScan s = CircularScanOf(g);
    EXPECT_EQ(s.slices, 5);
    EXPECT_EQ(s.rows, 6);
    EXPECT_EQ(s.columns, 7);
    EXPECT_EQ(s.blockLength, 2);
    EXPECT_EQ(s.detectorRows, g.detectorRows);
    EXPECT_EQ(s.detectorColumns, g.detectorColumns);
    EXPECT_NEAR(s.sourceDistance, 100, 1e-9);
    EXPECT_NEAR(s.detectorDistance, 50, 1e-9);
    EXPECT_NEAR(s.rowOffset, 1.5, 1e-9);
    EXPECT_NEAR(s.columnOffset, request.detectorOffset.second, 1e-9);
    EXPECT_NEAR(s.rowPitch, g.vectors[0][11], 1e-12);
    // One block of 2 at the axis: on the flat detector magnified by 150 / 100 to 3, on the
    // cylinder the angle 2 / 100 radians, 1.146 degrees.
    const double column_pitch = detector == VolumeDetector::kFlat ? 3.0 : 2.0 / 100 * 180 / kPi;
    EXPECT_NEAR(s.columnPitch, column_pitch, 1e-9);
    ASSERT_EQ(s.angles.size(), 7u);
    // The remainder folds whole turns away, so 370 would count as 10.
    for (std::size_t v = 0; v < 7; ++v)
      EXPECT_NEAR(std::remainder(s.angles[v] - request.angles[v], 360), 0, 1e-9);
  }

  auto message = [](const VolumeGeometry& g) {
    try {
      CircularScanOf(g);
    } catch (const GeometryError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  ConeRequest helix;
  helix.angles = Turn(4);
  // The source climbs from view to view, so view 1, counted from 0, is the first to leave view 0's
  // height.
  helix.helicalPitch = 8;
  EXPECT_EQ(message(MakeConeGeometry({4, 4, 4}, 1, helix)),
            "FDK needs a circular orbit: view 1's source is at another height (a helix?) (sirt, "
            "cgls, os-sart, mlem, osem and tv reconstruct any geometry)");
  ParallelRequest3D parallel;
  parallel.angles = Turn(4);
  EXPECT_EQ(message(MakeParallelGeometry3D({4, 4, 4}, 1, parallel))
                .rfind("FDK needs a circular orbit: this is a parallel beam", 0),
            0u);
}

TEST(FdkTest, ReconstructsTheExactProjectionsOfABallOffTheAxis) {
  ConeRequest request;
  request.angles = Turn(90);
  const VolumeGeometry g = MakeConeGeometry({33, 32, 32}, 1, request);
  std::vector<double> ball(33 * 32 * 32, 0.0);
  for (int k = 0; k < 33; ++k)
    for (int r = 0; r < 32; ++r)
      for (int c = 0; c < 32; ++c) {
        // Off the axis on every side, so that a turned or mirrored volume shows.
        const double x = c + 0.5 - 16 - 5, y = r + 0.5 - 16 + 4, z = k + 0.5 - 16.5 - 3;
        // A ball of radius 7 centred at x = 5, y = -4, z = 3 from the volume's middle; voxels
        // belong to it by their centres.
        ball[std::size_t((k * 32 + r) * 32 + c)] = x * x + y * y + z * z < 49 ? 1.0 : 0.0;
      }
  const std::vector<double> volume = Fdk(g, ProjectVolume(g, ball));
  double squares = 0;
  int count = 0;
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) {
      // Slice 19 passes through the ball's centre, as 19 + 0.5 - 16.5 - 3 = 0. It lies 3 slices
      // off the source's plane, so slanted rays take part.
      const std::size_t i = std::size_t((19 * 32 + r) * 32 + c);
      squares += (volume[i] - ball[i]) * (volume[i] - ball[i]);
      ++count;
    }
  // The root mean square covers the whole slice, the ball's blurred edge included, which is why
  // the bound is loose.
  EXPECT_LT(std::sqrt(squares / count), 0.12);
}

}  // namespace
}  // namespace pelimor
