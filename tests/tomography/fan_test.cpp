// The fan beam: its rays, defaults, limits, coverage, its file header and its approach to the
// parallel beam as the source moves away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "tomography/files/sinogram_file.h"
#include "tomography/geometry/beam.h"
#include "tomography/projection/analytic.h"
#include "tomography/projection/phantom.h"
#include "tomography/projection/sinogram.h"
#include "tomography/reconstruction/fan_fbp.h"
#include "tomography/reconstruction/rebin.h"
#include "tomography/reconstruction/reconstruction.h"

namespace pelimor {
namespace {

// Gives a refusal as text, so a table of cases can compare it whole. A call that goes through
// yields "no error", which then shows up as a mismatch with the expected message; an exception of
// another type isn't caught here and fails the test by itself.
std::string MessageOf(const std::function<void()>& make) {
  try {
    make();
  } catch (const GeometryError& e) {
    return e.what();
  }
  return "no error";
}

TEST(FanTest, DefaultsPutOneElementPerCellAtTheCentreAndCoverTheCircumcircle) {
  // L 30, N 3: D = E = 180; the circumcircle's half-angle is asin(63.64 / 180) = 20.7 degrees,
  // which a flat detector at 360 reaches at 136.1 pixels: 3 pitches of 60 either side.
  const BeamGeometry flat = MakeFanGeometry(30, 3, EvenAngles(4, {}, 360), {});
  ASSERT_TRUE(flat.fan.has_value());
  // The default of 180 is twice the grid's width of 30 x 3 = 90. With D = E a flat detector
  // magnifies by (180 + 180) / 180 = 2, so a cell of 30 at the centre becomes the pitch of 60
  // below.
  EXPECT_EQ(flat.fan->sourceDistance, 180.0);
  EXPECT_EQ(flat.fan->detectorDistance, 180.0);
  EXPECT_EQ(flat.spacing, 60.0);
  EXPECT_EQ(flat.rayCount, 7);
  EXPECT_FALSE(FanCoverageWarning(flat).has_value());
  // Equiangular: a step of 30 / 180 radians, 9.55 degrees, three of them past 20.7.
  const BeamGeometry arc =
      MakeFanGeometry(30, 3, EvenAngles(4, {}, 360),
                      FanRequest{std::nullopt, std::nullopt, Detector::kEquiangular});
  // The comparison is exact: the step has to be worked out in long double and rounded once, as
  // here. Doing it in double throughout could end one bit off.
  EXPECT_EQ(arc.spacing,
            static_cast<double>(30.0L / 180 * (180 / std::numbers::pi_v<long double>)));
  EXPECT_EQ(arc.rayCount, 7);
  EXPECT_FALSE(FanCoverageWarning(arc).has_value());
  // Three elements reach 9.5 degrees only.
  const std::optional<std::string> warning =
      FanCoverageWarning(MakeFanGeometry(30, 3, EvenAngles(4, {}, 360), {}, 3));
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(*warning,
            "The fan reaches 9.46232220802562 degrees either side; the grid's corners lie up to "
            "18.434948822922 degrees off the centre, so the outer cells miss rays at some angles");
  // The end of the range is left out: four angles over 360 step by 90 and stop at 270, since 360
  // would repeat 0.
  EXPECT_EQ(EvenAngles(4, {}, 360)[3].degrees, 270.0);
}

TEST(FanTest, RaysRunFromTheSourceToTheElements) {
  // L 30, N 3: the grid's centre is (69, 69); at 0 degrees u = (0, 1) and n = (1, 0).
  const BeamGeometry flat = MakeFanGeometry(30, 3, {{"0", 0}, {"90", 90}}, {});
  // The source is the centre minus D u, (69, 69 - 180), and is shared by the seven rays. Element k
  // is the centre plus E u plus (k - 3) x 60 n, so ray 3 is the central one and rays 0 and 6 end
  // 180 to either side.
  const std::vector<Ray> rays = BeamRays(flat, 0);
  ASSERT_EQ(rays.size(), 7u);
  for (const Ray& ray : rays) {
    EXPECT_EQ(ray.p1.x, 69.0);
    EXPECT_EQ(ray.p1.y, -111.0);
  }
  EXPECT_EQ(rays[3].p2.x, 69.0);
  EXPECT_EQ(rays[3].p2.y, 249.0);
  EXPECT_EQ(rays[0].p2.x, -111.0);
  EXPECT_EQ(rays[6].p2.x, 249.0);
  EXPECT_EQ(rays[6].p2.y, 249.0);
  // At 90, u = (-1, 0) and n = (0, 1): the source on the right.
  const std::vector<Ray> turned = BeamRays(flat, 90);
  // The same sums turned: 69 + 180 = 249 for the source's x and 69 - 180 = -111 for the
  // detector's. The element index grows along n, now +y, so ray 6 ends at y = 249.
  EXPECT_EQ(turned[0].p1.x, 249.0);
  EXPECT_EQ(turned[0].p1.y, 69.0);
  EXPECT_EQ(turned[6].p2.x, -111.0);
  EXPECT_EQ(turned[6].p2.y, 249.0);
  // The equiangular elements lie on the arc of radius D + E around the source.
  const BeamGeometry arc = MakeFanGeometry(
      30, 3, {{"0", 0}}, FanRequest{std::nullopt, std::nullopt, Detector::kEquiangular}, 7, 10.0);
  const std::vector<Ray> on_arc = BeamRays(arc, 0);
  EXPECT_EQ(on_arc[3].p2.x, 69.0);
  EXPECT_EQ(on_arc[3].p2.y, 249.0);
  for (std::size_t k = 0; k < on_arc.size(); ++k) {
    // Offsets from the source at (69, -111), not from the grid's centre, because the arc is
    // centred on the source.
    const double dx = on_arc[k].p2.x - 69.0, dy = on_arc[k].p2.y + 111.0;
    EXPECT_NEAR(std::hypot(dx, dy), 360.0, 1e-12);
    // The arguments of atan2 are swapped on purpose: the fan angle is measured from u, which is +y
    // here, and is positive towards n, which is +x. The cast of k comes before the subtraction
    // since k is unsigned and k - 3 would wrap for the first three elements, whose angles are -30,
    // -20 and -10.
    EXPECT_NEAR(std::atan2(dx, dy) * 180 / std::numbers::pi, (double(k) - 3) * 10, 1e-12);
  }
}

TEST(FanTest, ImpossibleFansAreRefusedNamingTheLimit) {
  const std::vector<Angle> one{{"0", 0}};
  // std::function gives the lambdas, each of its own type, one common type for the table. They
  // hold "one" by reference, which outlives them in this scope.
  const struct {
    std::function<void()> make;
    std::string text;
  } cases[] = {
      {[&] {
         // The half-diagonal is 45 x sqrt(2) = 63.64, so 63 is just inside the circle that the
         // source has to stay out of as the fan turns.
         MakeFanGeometry(30, 3, one, FanRequest{63.0, std::nullopt, Detector::kFlat});
       },
       "The source distance must be more than the grid's half-diagonal, 63.6396103067893 "
       "pixels, and at most 1000000000 (it is 63)"},
      {[&] {
         // A NaN is false in both comparisons, so this case passes only if the check asks for a
         // value in range rather than for one out of it.
         MakeFanGeometry(30, 3, one, FanRequest{NAN, std::nullopt, Detector::kFlat});
       },
       "The source distance must be more than the grid's half-diagonal, 63.6396103067893 "
       "pixels, and at most 1000000000 (it is NAN)"},
      {[&] {
         MakeFanGeometry(30, 3, one, FanRequest{1e10, std::nullopt, Detector::kFlat});
       },
       "The source distance must be more than the grid's half-diagonal, 63.6396103067893 "
       "pixels, and at most 1000000000 (it is 10000000000)"},
      {[&] {
         MakeFanGeometry(30, 3, one, FanRequest{std::nullopt, -1.0, Detector::kFlat});
       },
       "The detector distance must be from 0 to 1000000000 pixels (it is -1)"},
      {[&] { MakeFanGeometry(30, 3, one, {}, std::nullopt, 0.0); },
       "The detector pitch must be positive and finite (it is 0)"},
      {[&] {
         MakeFanGeometry(30, 3, one, FanRequest{std::nullopt, std::nullopt, Detector::kEquiangular},
                         3, -2.0);
       },
       "The fan angle step must be positive and finite (it is -2)"},
      {[&] {
         // The limit itself is refused: 19 elements have 18 gaps, and 18 x 10 is exactly 180.
         // Eighteen elements would span 170.
         MakeFanGeometry(30, 3, one, FanRequest{std::nullopt, std::nullopt, Detector::kEquiangular},
                         19, 10.0);
       },
       "The fan angle step times (K - 1) must be less than 180 degrees (it is 180)"},
      {[&] { MakeFanGeometry(30, 3, one, {}, 0); },
       "The ray count must be from 1 to 4194304 (it is 0)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf(c.make), c.text);
}

TEST(FanTest, FileHeaderReadsBackTheFanAndItsDetector) {
  for (const Detector detector : {Detector::kFlat, Detector::kEquiangular}) {
    // Neither distance is a default, so a reader that ignored the header and fell back on defaults
    // would be caught. 100.5 is still beyond the half-diagonal of 63.64.
    const BeamGeometry g =
        MakeFanGeometry(30, 3, EvenAngles(5, {}, 360), FanRequest{100.5, 40.25, detector});
    const Sinogram s = ComputeSinogram(g, MakePhantom(Phantom::kSheppLogan, 3));
    const std::string text = FormatSinogramCsv(s);
    EXPECT_NE(text.find("# block-length,cells,rays,spacing,angles,rays-from,source-distance,"
                        "detector-distance,detector\n# 30,3," +
                        std::to_string(g.rayCount)),
              std::string::npos);
    const Sinogram back = ParseSinogramCsv(text);
    ASSERT_TRUE(back.geometry.fan.has_value());
    EXPECT_EQ(back.geometry.fan->sourceDistance, 100.5);
    EXPECT_EQ(back.geometry.fan->detectorDistance, 40.25);
    EXPECT_EQ(back.geometry.fan->detector, detector);
    EXPECT_EQ(back.geometry.spacing, g.spacing);
    EXPECT_EQ(back.geometry.rayCount, g.rayCount);
    // Exact equality of the sums means that the text carries enough digits to restore every
    // double, and formatting the result again must give the same text.
    EXPECT_EQ(back.values, s.values);
    EXPECT_EQ(FormatSinogramCsv(back), text);
  }
  const std::string text = FormatSinogramCsv(
      ComputeSinogram(MakeFanGeometry(30, 3, EvenAngles(2), {}), std::vector<double>(9, 1.0)));
  std::string close = text;
  // The nine characters replaced are those of ",fan,180,", the default distance of this geometry.
  // Should the header change so that they aren't found, replace throws std::out_of_range and the
  // test fails instead of checking an unaltered file.
  close.replace(close.find(",fan,180,"), 9, ",fan,60,");
  try {
    ParseSinogramCsv(close);
    ADD_FAILURE() << "a source inside the circumcircle read back";
  } catch (const SinogramFileError& e) {
    // The geometry's own refusal has to arrive as a file error with the line number in front. The
    // comparison stops after 47 characters, before the numbers in the message.
    EXPECT_EQ(std::string(e.what()).substr(0, 47),
              "line 3: The source distance must be more than t");
  }
  std::string curved = text;
  curved.replace(curved.find(",flat\n"), 6, ",curved\n");
  EXPECT_THROW(ParseSinogramCsv(curved), SinogramFileError);
}

// The largest difference between the fan's sums and the parallel beam's whose rays cross the
// centre's line at the same offsets.
double GapToParallel(double distance, Detector detector) {
  constexpr std::int32_t kN = 32;
  const std::vector<Angle> angles = EvenAngles(12, {}, 360);
  const std::vector<double> head = MakePhantom(Phantom::kSheppLogan, kN);
  // Forty rays one pixel apart, at offsets from -19.5 to 19.5. The fan below uses the same angles
  // and ray count, so index j names the same angle and ray in both sinograms.
  const Sinogram parallel = ComputeSinogram(MakeBeamGeometry(1, kN, angles, 40, 1.0), head);
  // One pixel apart at the centre: pitch (D + E) / D on a flat detector with E = D, atan-spaced
  // on an arc, where the offsets are D sin g and the match is only to second order.
  const double step = detector == Detector::kFlat ? 2.0 : 180 / std::numbers::pi / distance;
  const BeamGeometry fan =
      MakeFanGeometry(1, kN, angles, FanRequest{distance, distance, detector}, 40, step);
  const Sinogram s = ComputeSinogram(fan, head);
  double gap = 0;
  for (std::size_t j = 0; j < s.values.size(); ++j)
    gap = std::max(gap, std::fabs(s.values[j] - parallel.values[j]));
  return gap;
}

TEST(FanTest, SinogramsConvergeToTheParallelBeamsAsTheSourceMovesAway) {
  // The sums reach about 20; the gap falls as 1 / D, a hundredfold per step.
  for (const Detector detector : {Detector::kFlat, Detector::kEquiangular}) {
    // Infinity lets the first distance pass with whatever finite gap it has; from then on each gap
    // is held against the one before.
    double previous = INFINITY;
    for (const double distance : {1e2, 1e4, 1e6}) {
      const double gap = GapToParallel(distance, detector);
      // A factor of 30 leaves room below the expected hundred, while a gap that stops shrinking
      // still fails.
      EXPECT_LT(gap, previous / 30) << DetectorName(detector) << " D " << distance;
      previous = gap;
    }
    EXPECT_LT(previous, 1e-3) << DetectorName(detector);
  }
}

}  // namespace
}  // namespace pelimor

namespace pelimor {
namespace {

// Root of the mean squared difference per cell. Both vectors must have the same length, as the
// loop follows x alone, and an empty x gives 0 / 0, a NaN.
double Rmse(const std::vector<double>& x, const std::vector<double>& truth) {
  double sum = 0;
  for (std::size_t j = 0; j < x.size(); ++j)
    sum += (x[j] - truth[j]) * (x[j] - truth[j]);
  return std::sqrt(sum / double(x.size()));
}

TEST(FanTest, RebinnedFanSumsAreTheParallelBeamsAndFbpTakesThemOnFullAndShortScans) {
  constexpr std::int32_t kN = 64;
  const std::vector<double> head = MakePhantom(Phantom::kSheppLogan, kN);
  for (const Detector detector : {Detector::kFlat, Detector::kEquiangular}) {
    const BeamGeometry g =
        MakeFanGeometry(1, kN, EvenAngles(720, {}, 360), FanRequest{128.0, 64.0, detector});
    const Sinogram rebinned = RebinToParallel(AnalyticSinogram(g, Phantom::kDisc));
    EXPECT_FALSE(rebinned.geometry.fan.has_value());
    // The full turn of 720 directions, half a degree apart, sees each line from both ends; the
    // parallel beam needs half a turn, 180 / 0.5 = 360.
    EXPECT_EQ(rebinned.geometry.angles.size(), 360u);
    // The flat pitch is 1 x (128 + 64) / 128 = 1.5, which is 1.0 at the centre, and a tolerance of
    // 0 demands exactly that. The equiangular step goes through degrees and back, hence the
    // rounding allowed.
    EXPECT_NEAR(rebinned.geometry.spacing, 1.0, detector == Detector::kFlat ? 0 : 1e-12);
    // Against the analytic parallel sums through the same lines: the linear reading costs about
    // 1% at the disc's edge, and less as the scan samples finer.
    const Sinogram exact = AnalyticSinogram(rebinned.geometry, Phantom::kDisc);
    double gap = 0, size = 0;
    for (std::size_t j = 0; j < exact.values.size(); ++j) {
      gap += (exact.values[j] - rebinned.values[j]) * (exact.values[j] - rebinned.values[j]);
      size += exact.values[j] * exact.values[j];
    }
    EXPECT_LT(std::sqrt(gap / size), 0.015) << DetectorName(detector);

    ReconstructionOptions options;
    // The yardstick is the same FBP on exact parallel sums in the rebinned geometry, so the factor
    // of 1.3 measures what the detour through the fan costs and not the error of FBP itself.
    const Reconstruction parallel = Reconstruct(
        Method::kFbp, AnalyticSinogram(rebinned.geometry, Phantom::kSheppLogan), options);
    const Reconstruction full =
        Reconstruct(Method::kFbp, AnalyticSinogram(g, Phantom::kSheppLogan), options);
    EXPECT_LT(Rmse(full.values, head), 1.3 * Rmse(parallel.values, head)) << DetectorName(detector);
    // A short scan: 180 degrees plus the fan's 2 x 30, each line measured once.
    const BeamGeometry short_scan =
        MakeFanGeometry(1, kN, SweepAngles("0", "0.5", "239.5"), FanRequest{128.0, 64.0, detector});
    const Reconstruction part =
        Reconstruct(Method::kFbp, AnalyticSinogram(short_scan, Phantom::kSheppLogan), options);
    EXPECT_LT(Rmse(part.values, head), 1.3 * Rmse(parallel.values, head)) << DetectorName(detector);
  }
}

}  // namespace
}  // namespace pelimor

namespace pelimor {
namespace {

TEST(FanTest, WeightedFanFbpGivesTheHeadOnFullAndShortScansOfBothDetectors) {
  constexpr std::int32_t kN = 64;
  const std::vector<double> head = MakePhantom(Phantom::kSheppLogan, kN);
  // 93 rays, an odd count as the fan has: its middle ray runs along a grid line too.
  const BeamGeometry parallel = MakeBeamGeometry(1, kN, EvenAngles(360), 93, 1.0);
  const double reference =
      Rmse(FilteredBackprojection(AnalyticSinogram(parallel, Phantom::kSheppLogan)), head);
  for (const Detector detector : {Detector::kFlat, Detector::kEquiangular}) {
    for (const bool full : {true, false}) {
      // The fan reaches asin(45.3 / 128) = 20.7 degrees either side: a short scan of 225.
      const BeamGeometry g = MakeFanGeometry(
          1, kN, full ? EvenAngles(720, {}, 360) : SweepAngles("30", "0.5", "254.5"),
          FanRequest{128.0, 64.0, detector});
      const Sinogram s = AnalyticSinogram(g, Phantom::kSheppLogan);
      const std::vector<double> cells = FanFilteredBackprojection(s);
      EXPECT_LT(Rmse(cells, head), 1.1 * reference)
          << DetectorName(detector) << (full ? " full" : " short") << ": " << Rmse(cells, head)
          << " against " << reference;
    }
  }
  const BeamGeometry too_short = MakeFanGeometry(1, kN, SweepAngles("0", "1", "200"),
                                                 FanRequest{128.0, 64.0, Detector::kFlat});
  try {
    FanFilteredBackprojection(AnalyticSinogram(too_short, Phantom::kDisc));
    ADD_FAILURE() << "a scan of 201 degrees reconstructed";
  } catch (const GeometryError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 62),
              "The short scan must span 180 degrees plus the fan, 221.8949411");
  }
}

}  // namespace
}  // namespace pelimor
