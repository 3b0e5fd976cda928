// A detector offset: the rotation axis off the detector's middle, as on a measured scan.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tomography/files/sinogram_file.h"
#include "tomography/geometry/beam.h"
#include "tomography/projection/analytic.h"
#include "tomography/projection/phantom.h"
#include "tomography/projection/projector.h"
#include "tomography/projection/sinogram.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/reconstruction/fan_fbp.h"
#include "tomography/reconstruction/reconstruction.h"

namespace pelimor {
namespace {

// Root mean square difference of two images. Both must have the same length, as b is indexed by
// a's size, and must not be empty, since the sum is divided by that size.
double Rmse(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum / double(a.size()));
}

// A whole spacing of offset moves every ray one column on, bit for bit, on every kind.
TEST(DetectorOffsetTest, AWholeSpacingShiftsTheSumsByThatManyColumns) {
  const std::vector<double> values = MakePhantom(Phantom::kSheppLogan, 8);
  const std::vector<Angle> angles = SweepAngles("0", "17.5", "350");
  // The spacings 2.5 and 4.0 and their small multiples are exact in binary, so a shift by whole
  // columns adds no rounding and the sums can be compared with ASSERT_EQ.
  const std::vector<BeamGeometry> beams = {
      MakeBeamGeometry(5, 8, angles, 19, 2.5),
      MakeBeamGeometry(5, 8, angles, 19, 2.5, RaysFrom::kPass),
      MakeFanGeometry(5, 8, angles, {150.0, 60.0, Detector::kFlat}, 21, 4.0),
  };
  for (const BeamGeometry& nominal : beams) {
    for (const int columns : {1, -2, 3}) {
      SCOPED_TRACE(std::to_string(columns) + " columns, fan " + std::to_string(bool(nominal.fan)));
      const BeamGeometry shifted = WithDetectorOffset(nominal, columns * nominal.spacing);
      // With 19 rays the axis sits on column 9; a shift of one column puts it on 10.
      EXPECT_EQ(static_cast<double>(AxisColumn(shifted)), (nominal.rayCount - 1) / 2.0 + columns);
      const Sinogram p0 = ComputeSinogram(nominal, values);
      const Sinogram p1 = ComputeSinogram(shifted, values);
      const Eigen::VectorXd x =
          Eigen::Map<const Eigen::VectorXd>(values.data(), Eigen::Index(values.size()));
      // The matrix and the matrix-free projector, each against itself.
      const Eigen::VectorXd by_matrix0 = BuildSystemMatrix(nominal) * x;
      const Eigen::VectorXd by_matrix1 = BuildSystemMatrix(shifted) * x;
      Eigen::VectorXd walked0, walked1;
      MakeMatrixFreeProjector(nominal, 1)->Forward(x, walked0);
      MakeMatrixFreeProjector(shifted, 1)->Forward(x, walked1);
      for (std::size_t j = 0; j < angles.size(); ++j) {
        for (std::int32_t k = 0; k < nominal.rayCount; ++k) {
          const std::int32_t from = k - columns;
          // After a shift by 3, rays 0 to 2 have no counterpart in the unshifted beam, and a
          // negative shift leaves the last rays without one.
          if (from < 0 || from >= nominal.rayCount)
            continue;
          // A positive offset moves the axis to a higher column, so ray k of the shifted beam is
          // ray k - columns of the nominal one.
          ASSERT_EQ(p1.At(j, k), p0.At(j, from)) << "angle " << j << " ray " << k;
          // Matrix rows and projector outputs are laid out angle by angle, with rayCount entries
          // for each.
          const auto row = Eigen::Index(j) * nominal.rayCount;
          ASSERT_EQ(by_matrix1[row + k], by_matrix0[row + from]);
          ASSERT_EQ(walked1[row + k], walked0[row + from]);
        }
      }
    }
  }
}

TEST(DetectorOffsetTest, TheCentreColumnAndTheOffsetAreOneAnother) {
  const BeamGeometry parallel = MakeBeamGeometry(2, 10, EvenAngles(4), 31, 1.5);
  // The middle of 31 rays is column 15, so column 16 is one spacing of 1.5 away and column 14.25
  // is -0.75 * 1.5 = -1.125.
  EXPECT_EQ(DetectorOffsetForColumn(parallel, 16.0), 1.5);
  EXPECT_EQ(DetectorOffsetForColumn(parallel, 14.25), -1.125);
  const BeamGeometry flat = MakeFanGeometry(2, 10, EvenAngles(4), {80.0, 40.0, Detector::kFlat});
  const BeamGeometry arc =
      MakeFanGeometry(2, 10, EvenAngles(4), {80.0, 40.0, Detector::kEquiangular});
  for (const BeamGeometry& g : {parallel, flat, arc}) {
    // Covers the first column, fractional ones, and a quarter column past the middle, whatever ray
    // count the fan took by default.
    for (const double centre : {0.0, 3.7, 15.5, double(g.rayCount - 1) / 2 + 0.25}) {
      const BeamGeometry moved = WithDetectorOffset(g, DetectorOffsetForColumn(g, centre));
      EXPECT_NEAR(static_cast<double>(AxisColumn(moved)), centre, 1e-12);
      // The ray on the axis's column passes through the grid's centre.
      const auto k = static_cast<std::int32_t>(std::floor(centre));
      // Only a whole column has a ray exactly on the axis, which of these centres is 0.0. In a fan
      // that ray must have no angle to the central one.
      if (centre == double(k) && g.fan) {
        EXPECT_NEAR(static_cast<double>(FanAngle(moved, k)), 0.0, 1e-15);
      }
    }
  }
  // On an arc T is a length along it: T / (D + E) radians.
  const BeamGeometry turned = WithDetectorOffset(arc, 120.0 * 0.01);
  // RayOffset is in degrees on an arc. T = 1.2 over D + E = 120 is 0.01 radians, about 0.573
  // degrees, and it is negative because moving the axis to a higher column lowers the offset of
  // each ray.
  EXPECT_NEAR(static_cast<double>(RayOffset(turned, 0) - RayOffset(arc, 0)),
              -0.01 * 180 / std::acos(-1.0), 1e-13);
}

// Every reconstruction reads the offset: the scan of a disc taken with the axis off the
// middle comes back as well as the centred one, and not when the offset is forgotten.
TEST(DetectorOffsetTest, ReconstructionsHonourTheOffset) {
  constexpr std::int32_t kN = 24;
  const std::vector<double> truth = MakePhantom(Phantom::kSheppLogan, kN);
  // Neither a whole nor a half column in the parallel beams, whose spacing is 1, so the result
  // can't match by a plain shift of columns.
  const double offset = 3.4;
  // The reconstruction takes nothing but a sinogram, so the geometry it works with is the one
  // stored there; the test relies on this when it swaps that geometry.
  struct Case {
    std::string name;
    BeamGeometry geometry;
    std::function<std::vector<double>(const Sinogram&)> reconstruct;
  };
  const auto fbp = [](const Sinogram& s) {
    return Reconstruct(Method::kFbp, s, ReconstructionOptions{}).values;
  };
  // The matrix is built from the sinogram's own geometry, so the offset reaches SIRT through its
  // rows.
  const auto sirt = [](const Sinogram& s) {
    ReconstructionOptions o;
    o.iterations = 30;
    return Reconstruct(Method::kSirt, BuildSystemMatrix(s.geometry), s, o).values;
  };
  const auto weighted = [](const Sinogram& s) { return FanFilteredBackprojection(s); };
  // The fans turn through a full 360 degrees, the parallel beams through 180, which already covers
  // their lines.
  const std::vector<Case> cases = {
      {"parallel fbp", MakeBeamGeometry(1, kN, EvenAngles(90), 45, 1.0), fbp},
      {"parallel sirt", MakeBeamGeometry(1, kN, EvenAngles(45), 45, 1.0), sirt},
      {"flat fan fbp",
       MakeFanGeometry(1, kN, EvenAngles(180, {}, 360), {60.0, 30.0, Detector::kFlat}, 81), fbp},
      {"flat fan weighted",
       MakeFanGeometry(1, kN, EvenAngles(180, {}, 360), {60.0, 30.0, Detector::kFlat}, 81),
       weighted},
      {"equiangular weighted",
       MakeFanGeometry(1, kN, EvenAngles(180, {}, 360), {60.0, 30.0, Detector::kEquiangular}, 81),
       weighted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reconstruction has an error of its own even when centred, so this is the yardstick rather
    // than zero.
    const double centred = Rmse(c.reconstruct(ComputeSinogram(c.geometry, truth)), truth);
    const BeamGeometry moved = WithDetectorOffset(c.geometry, offset);
    Sinogram measured = ComputeSinogram(moved, truth);
    const double honoured = Rmse(c.reconstruct(measured), truth);
    // Keeps the sums measured with the offset but labels them with the centred geometry, as if the
    // offset had been forgotten.
    measured.geometry = c.geometry;
    const double forgotten = Rmse(c.reconstruct(measured), truth);
    // Honouring the offset may cost at most 15 percent, while forgetting it must at least double
    // the error. The second check shows that the offset is large enough for the first to mean
    // something.
    EXPECT_LT(honoured, 1.15 * centred) << honoured << " against " << centred;
    EXPECT_GT(forgotten, 2 * honoured) << forgotten << " against " << honoured;
  }
}

TEST(DetectorOffsetTest, TheCsvHeaderKeepsTheOffsetAndOlderHeadersReadAsNone) {
  for (const BeamGeometry& g :
       {MakeBeamGeometry(3, 4, EvenAngles(3), 7, 2.0),
        MakeFanGeometry(3, 4, EvenAngles(3), {50.0, 20.0, Detector::kEquiangular}, 9)}) {
    const Sinogram s = ComputeSinogram(WithDetectorOffset(g, -0.3), MakePhantom(Phantom::kDisc, 4));
    const std::string text = FormatSinogramCsv(s);
    // The column name must end the header line, and below it the value must end the geometry line,
    // just before the row of ray offsets.
    EXPECT_NE(text.find(",detector-offset\n"), std::string::npos);
    EXPECT_NE(text.find(",-0.3\nangle,"), std::string::npos);
    const Sinogram back = ParseSinogramCsv(text);
    // -0.3 has no exact double, so equality shows that the written text reads back to the same
    // bits; formatting once more must then give the same file.
    EXPECT_EQ(back.geometry.detectorOffset, -0.3);
    EXPECT_EQ(back.values, s.values);
    EXPECT_EQ(FormatSinogramCsv(back), text);
    // Without an offset the header is the one files have always had.
    EXPECT_EQ(FormatSinogramCsv(ComputeSinogram(g, MakePhantom(Phantom::kDisc, 4))).find("offset"),
              std::string::npos);
  }
  // Shared by the refusals below, each of which adds its own geometry line, offsets row and data
  // row.
  const std::string offset_header =
      "# pelimor sinogram\n# block-length,cells,rays,spacing,angles,rays-from,detector-offset\n";
  const auto message = [](const std::string& text) {
    try {
      ParseSinogramCsv(text);
    } catch (const SinogramFileError& e) {
      return std::string(e.what());
    }
    return std::string("read");
  };
  // The header promises an offset but the geometry line ends at the beam, so the line is refused
  // rather than read with offset 0.
  EXPECT_EQ(message(offset_header + "# 3,1,1,3,1,nominal\nangle,0\n0,1\n"),
            "line 3: expected the geometry: \"# \", five numbers and the beam, then the detector "
            "offset");
  // "inf" parses as a number, so the refusal comes from the range of the offset and still names
  // the line.
  EXPECT_EQ(message(offset_header + "# 3,1,1,3,1,nominal,inf\nangle,-inf\n0,1\n"),
            "line 3: The detector offset must be finite and at most 1000000000 pixels either way "
            "(it is INF)");
  // The only ray sits at 0 - 0.5 = -0.5, so an offsets row that says 0 contradicts the geometry.
  // The next check changes just that entry to -0.5 and the text is read.
  EXPECT_EQ(message(offset_header + "# 3,1,1,3,1,nominal,0.5\nangle,0\n0,1\n"),
            "line 4: expected \"angle\" and the offsets of the 1 rays of the geometry in line 3");
  EXPECT_EQ(message(offset_header + "# 3,1,1,3,1,nominal,0.5\nangle,-0.5\n0,1\n"), "read");
}

}  // namespace
}  // namespace pelimor
