/*
 * Holds the 3D projector to independent references: the explicit system matrix, the 2D sinograms,
 * and the parallel beam as the limit of a cone. Against the matrix the results must be equal to
 * the last bit, for whole products as well as for ranges of views and slabs of slices; against the
 * 2D code, which sums in another way, they agree to a rounding tolerance. Matrix rows are rays,
 * ordered by view, detector row and detector column, and its columns are voxels, ordered by slice,
 * row and column. The remaining tests pin down the refusals, with their exact texts, and
 * cancellation.
 */
#include "tomography/projection/projector3d.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tomography/geometry/volume_geometry.h"
#include "tomography/projection/sinogram.h"
#include "volume_requests.h"

namespace pelimor {
namespace {

using testing::Cone;
using testing::Even;
using testing::Parallel;
using testing::Threads;

// A fixed seed repeats the values from run to run. The standard leaves the distribution's
// algorithm open, so another library may give other numbers; the tests therefore compute their
// expected results from the same values and store none. The range holds both signs, so the sums
// also meet cancellation.
std::vector<double> Random(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(-1, 2);
  std::vector<double> values(size);
  for (double& v : values)
    v = value(random);
  return values;
}

// Copies an Eigen vector so that it can be compared with ==, which takes no tolerance. Zeros of
// either sign still count as equal.
std::vector<double> Bits(const Eigen::VectorXd& v) {
  return {v.data(), v.data() + v.size()};
}

// Rounding depends on the order of addition, so equality here means that the projector adds its
// terms to the same effect as the matrix product, however the work is split. A change that merely
// reorders a sum can break this test.
TEST(VolumeProjectorTest, ProductsAreTheMatrixProductsBitForBitOnAnyThreads) {
  ConeRequest helix = Cone(Even(7, 500));
  helix.helicalPitch = 3;
  helix.detector = VolumeDetector::kCylindrical;
  ParallelRequest3D tilted = Parallel({10, 100, 170});
  tilted.detectorOffset = {0.5, -1.25};
  const VolumeGeometry geometries[] = {
      MakeConeGeometry({5, 6, 7}, 2, Cone(Even(6, 360))),
      MakeConeGeometry({9, 4, 4}, 1, helix),
      MakeParallelGeometry3D({3, 8, 5}, 3, tilted),
  };
  for (const VolumeGeometry& g : geometries) {
    const SystemMatrix a = BuildVolumeSystemMatrix(g);
    const std::vector<double> x = Random(std::size_t(g.volume.Voxels()), 1);
    const std::vector<double> y = Random(std::size_t(g.Rays()), 2);
    // The reference uses Eigen's product with the stored matrix, outside the projector and its
    // thread count.
    const Eigen::VectorXd ax =
        a * Eigen::Map<const Eigen::VectorXd>(x.data(), Eigen::Index(x.size()));
    const Eigen::VectorXd aty =
        a.transpose() * Eigen::Map<const Eigen::VectorXd>(y.data(), Eigen::Index(y.size()));
    for (const int threads : {1, 3, 8}) {
      const std::string where =
          std::string(VolumeBeamName(g.beam)) + " on " + std::to_string(threads) + " threads";
      WorkOptions work;
      work.threads = threads;
      EXPECT_EQ(ProjectVolume(g, x, work), Bits(ax)) << where;
      EXPECT_EQ(BackprojectVolume(g, y, work), Bits(aty)) << where;
    }
    // A range of views is those views' rows.
    VolumeProjector projector(g, 2);
    const std::int64_t per_view = g.RaysPerView();
    // Holds the two views of the range alone, so its first value belongs to view 1 and not to view
    // 0.
    std::vector<double> part(std::size_t(2 * per_view));
    // The range is a first view and a count: {1, 2} means views 1 and 2, the rows from per_view up
    // to 3 * per_view. The three-angle beam has just enough views for it.
    projector.Forward(x, part, {1, 2});
    EXPECT_EQ(part, std::vector<double>(ax.data() + per_view, ax.data() + 3 * per_view));
    const std::vector<double> y_part(y.begin() + per_view, y.begin() + 3 * per_view);
    std::vector<double> back(std::size_t(g.volume.Voxels()));
    projector.Back(y_part, back, {1, 2});
    // Backprojecting a range equals the transposed product with those rows alone; the other views
    // add nothing.
    const Eigen::VectorXd sub =
        a.middleRows(per_view, 2 * per_view).transpose() *
        Eigen::Map<const Eigen::VectorXd>(y_part.data(), Eigen::Index(y_part.size()));
    EXPECT_EQ(back, Bits(sub));
  }
}

TEST(VolumeProjectorTest, SlabsAreTheMatrixsColumnsOfTheirSlices) {
  ConeRequest request = Cone(Even(5, 360));
  request.helicalPitch = 4;
  const VolumeGeometry g = MakeConeGeometry({7, 5, 6}, 2, request);
  const SystemMatrix a = BuildVolumeSystemMatrix(g);
  const std::vector<double> x = Random(std::size_t(g.volume.Voxels()), 6);
  const std::vector<double> y = Random(std::size_t(g.Rays()), 7);
  const std::int64_t per_slice = 5 * 6;
  VolumeProjector projector(g, 3);
  // The slabs are a first slice and a count. {3, 4} ends exactly at the seventh and last slice,
  // and {6, 1} is that slice alone, which tests the upper bound from both sides.
  for (const SliceRange slab : {SliceRange{0, 3}, SliceRange{3, 4}, SliceRange{6, 1}}) {
    // Slices are contiguous in the volume, so a slab is one run of columns: {3, 4} starts at 3 *
    // 30 = 90 and has 4 * 30 = 120 voxels.
    const auto first = std::ptrdiff_t(slab.first * per_slice);
    const auto count = std::ptrdiff_t(slab.count * per_slice);
    const std::vector<double> part(x.begin() + first, x.begin() + first + count);
    std::vector<double> sums(std::size_t(g.Rays()));
    // The input holds the slab's voxels alone, counted from its own first slice. The empty view
    // range stands for all views, as the size of the sums shows.
    projector.Forward(part, sums, {}, slab);
    const Eigen::VectorXd want =
        a.middleCols(first, count) * Eigen::Map<const Eigen::VectorXd>(part.data(), count);
    EXPECT_EQ(sums, Bits(want)) << "slab from " << slab.first;
    std::vector<double> back(static_cast<std::size_t>(count));
    projector.Back(y, back, {}, slab);
    // The slab must match the same slices cut out of a full backprojection, so a volume can be
    // built slab by slab without a change in its values.
    const std::vector<double> whole = BackprojectVolume(g, y);
    EXPECT_EQ(back, std::vector<double>(whole.begin() + first, whole.begin() + first + count));
  }
  std::vector<double> sums(std::size_t(g.Rays()));
  // Slices 5 to 7 are asked for, but the last one is 6.
  EXPECT_THROW(projector.Forward(x, sums, {}, {5, 3}), GeometryError);
}

// The 2D sinograms sum in extended precision and walk a grid placed in the scene's pixels;
// the sums agree to their rounding.
void ExpectClose(const std::vector<double>& got, const std::vector<double>& want, double tolerance,
                 const std::string& where) {
  // Stops before the loop, which would read past the shorter vector if the sizes differed.
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t j = 0; j < got.size(); ++j)
    EXPECT_NEAR(got[j], want[j], tolerance) << where << ", value " << j;
}

TEST(VolumeProjectorTest, TheMiddleRowOfACircularConeIsTheFanSinogramOfTheMiddleSlice) {
  for (const std::int32_t l : {1, 3}) {
    // The number of slices must be odd. Slice 2 of 5 is then centred on the plane of the source,
    // and the rays to the middle detector row run inside it; with an even number that plane would
    // be the border between two slices.
    const std::int32_t n = 8, slices = 5, rays = 15;
    // The distances and the pitch scale with L, as the volume does, so both passes see the same
    // scene at another size.
    const double d = 40.0 * l, e = 25.0 * l, pitch = 1.3 * l;
    const std::vector<double> angles = Even(12, 360);
    ConeRequest request = Cone(angles);
    request.sourceDistance = d;
    request.detectorDistance = e;
    request.detectorShape = std::pair{3, rays};
    request.pitch = std::pair{pitch, pitch};
    const VolumeGeometry cone = MakeConeGeometry({slices, n, n}, l, request);
    std::vector<double> volume = Random(std::size_t(cone.volume.Voxels()), 3);
    const std::vector<double> projections = ProjectVolume(cone, volume);
    std::vector<Angle> angles_2d;
    for (const double a : angles)
      angles_2d.push_back({std::to_string(a), a});
    const BeamGeometry fan = MakeFanGeometry(l, n, angles_2d, {d, e, Detector::kFlat}, rays, pitch);
    const std::span<const double> middle(volume.data() + std::size_t(2 * n * n),
                                         std::size_t(n * n));
    const Sinogram sinogram = ComputeSinogram(fan, middle);
    std::vector<double> row;
    for (std::size_t v = 0; v < angles.size(); ++v) {
      // Three detector rows are stored to a view, and the +1 picks the middle one: view 2, column
      // 4 is at (2 * 3 + 1) * 15 + 4 = 109.
      for (std::int32_t k = 0; k < rays; ++k)
        row.push_back(projections[(v * 3 + 1) * rays + std::size_t(k)]);
    }
    // The tolerance grows with the side of the slice in pixels, L * N, as the lengths being summed
    // do.
    ExpectClose(row, sinogram.values, 1e-12 * l * n, "L " + std::to_string(l));
  }
}

TEST(VolumeProjectorTest, AParallelBeamIsThe2DSinogramSliceBySlice) {
  const std::int32_t l = 3, n = 7, slices = 4, rays = 13;
  const std::vector<double> angles = Even(9, 180);
  ParallelRequest3D request = Parallel(angles);
  request.detectorShape = std::pair{slices, rays};
  // The row pitch equals the thickness of a slice, and there are as many rows as slices, so
  // detector row k looks through the middle of slice k. Another row pitch would send rays through
  // other slices or along their borders.
  request.pitch = std::pair{double(l), 0.8 * l};
  const VolumeGeometry g = MakeParallelGeometry3D({slices, n, n}, l, request);
  const std::vector<double> volume = Random(std::size_t(g.volume.Voxels()), 4);
  const std::vector<double> projections = ProjectVolume(g, volume);
  std::vector<Angle> angles_2d;
  for (const double a : angles)
    angles_2d.push_back({std::to_string(a), a});
  const BeamGeometry beam = MakeBeamGeometry(l, n, angles_2d, rays, 0.8 * l);
  for (std::int32_t k = 0; k < slices; ++k) {
    // The 2D geometry is the same for every slice, since a parallel beam's rays stay at their
    // height; only the span of the volume moves on by n * n = 49 values.
    const Sinogram sinogram = ComputeSinogram(
        beam, std::span<const double>(volume.data() + std::size_t(k * n * n), std::size_t(n * n)));
    std::vector<double> row;
    for (std::size_t v = 0; v < angles.size(); ++v) {
      for (std::int32_t c = 0; c < rays; ++c)
        row.push_back(projections[(v * slices + std::size_t(k)) * rays + std::size_t(c)]);
    }
    ExpectClose(row, sinogram.values, 1e-12 * l * n, "slice " + std::to_string(k));
  }
}

TEST(VolumeProjectorTest, AConeTendsToTheParallelBeamAsTheSourceRecedes) {
  const VolumeShape shape{6, 5, 7};
  const std::vector<double> angles = Even(5, 180);
  ParallelRequest3D flat = Parallel(angles);
  flat.detectorShape = std::pair{9, 11};
  flat.pitch = std::pair{0.7, 0.9};
  const VolumeGeometry parallel = MakeParallelGeometry3D(shape, 1, flat);
  const std::vector<double> volume = Random(std::size_t(shape.Voxels()), 5);
  const std::vector<double> want = ProjectVolume(parallel, volume);
  double previous = INFINITY;
  for (const double d : {1e2, 1e4, 1e6}) {
    ConeRequest far = Cone(angles);
    far.sourceDistance = d;
    // The detector stands in the plane of the rotation axis, so nothing is magnified there and the
    // pitch can equal the parallel beam's. At another distance the two detectors would sample
    // different rays.
    far.detectorDistance = 0;
    far.detectorShape = flat.detectorShape;
    far.pitch = flat.pitch;
    const std::vector<double> got = ProjectVolume(MakeConeGeometry(shape, 1, far), volume);
    double worst = 0;
    for (std::size_t j = 0; j < got.size(); ++j)
      worst = std::max(worst, std::fabs(got[j] - want[j]));
    EXPECT_LT(worst, 0.5 * previous) << "D " << d;
    // The deviation shrinks like 1 / D, so the bound is 20, 0.2 and 0.002 for the three distances.
    // The check above asks for less, a halving at each step, but it does not depend on the
    // constant.
    EXPECT_LT(worst, 2e3 / d) << "D " << d;
    previous = worst;
  }
}

TEST(VolumeGeometryTest, RefusesWhatCannotWorkNamingTheLimit) {
  // Four vectors of three numbers: the source, the detector's centre, the column step U and the
  // row step V. The source is at x = -20 and the detector at x = 10, on opposite sides of the
  // volume.
  const ViewVector good{-20, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 1};
  // Changes one number of the valid view, so the refusal can be put down to that number.
  auto with = [&](std::size_t at, double value) {
    ViewVector v = good;
    v[at] = value;
    return std::vector<ViewVector>{v};
  };
  const struct {
    std::function<void()> make;
    std::string message;
  } cases[] = {
      {[] {
         MakeConeGeometry({4, 0, 4}, 1, Cone({0}));
       },
       "The volume's rows Ny must be from 1 to 65536 (it is 0)"},
      {[] {
         MakeConeGeometry({4, 4, 4}, 0, Cone({0}));
       },
       "The block length must be at least 1 (it is 0)"},
      {[] {
         MakeConeGeometry({4, 4, 4}, 1, Cone({}));
       },
       "The number of angles must be from 1 to 1048576 (it is 0)"},
      {[] {
         MakeConeGeometry({4, 4, 4}, 1, Cone({NAN}));
       },
       "The angle must be finite (it is NAN)"},
      {[&] {
         MakeVectorGeometry({4, 4, 4}, 1, with(1, INFINITY), 3, 3, VolumeBeam::kCone);
       },
       "The vectors of view 0 must be finite and at most 1000000000 pixels in size (it is INF)"},
      {[&] {
         MakeVectorGeometry({4, 4, 4}, 1, with(7, 0), 3, 3, VolumeBeam::kCone);
       },
       "The detector's column step U of view 0 must not be zero (it is 0)"},
      {[&] {
         // V = (0, -2, 0) is not zero itself but runs along U = (0, 1, 0), so the two steps span
         // no plane.
         const ViewVector flat{-20, 0, 0, 10, 0, 0, 0, 1, 0, 0, -2, 0};
         MakeVectorGeometry({4, 4, 4}, 1, {flat}, 3, 3, VolumeBeam::kCone);
       },
       "The detector's column and row steps of view 0 must not be parallel (it is 0)"},
      {[&] {
         // The volume reaches from -2 to 2 along x, so this source lies on its face: touching the
         // volume already counts as not being outside.
         MakeVectorGeometry({4, 4, 4}, 1, with(0, 2), 3, 3, VolumeBeam::kCone);
       },
       "The source of view 0 must lie outside the volume (it is (2, 0, 0))"},
      {[&] {
         MakeVectorGeometry({4, 4, 4}, 1, {good}, 0, 3, VolumeBeam::kCone);
       },
       "The detector's rows must be from 1 to 65536 (it is 0)"},
      {[&] {
         MakeVectorGeometry({4, 4, 4}, 1, {good}, 3, 3, VolumeBeam::kParallel,
                            VolumeDetector::kCylindrical);
       },
       "The detector of a parallel beam must be flat (it is cylindrical)"},
      {[&] {
         // Five views of 65536 x 65536 make 5 * 2^32 = 21474836480 values. The limit is 2^34, so
         // four such views would just fit. Both numbers exceed 32 bits, so the product must be
         // formed in 64.
         MakeVectorGeometry({4, 4, 4}, 1, std::vector<ViewVector>(5, good), 65536, 65536,
                            VolumeBeam::kCone);
       },
       "The projections (views x rows x columns) must have at most 17179869184 values (it is "
       "21474836480)"},
      {[] {
         ConeRequest r = Cone({0});
         // The row pitch is valid and the column pitch is 0, which shows that the message names
         // the right half of the pair.
         r.pitch = std::pair{1.0, 0.0};
         MakeConeGeometry({4, 4, 4}, 1, r);
       },
       "The detector's column pitch must be positive and finite (it is 0)"},
      {[] {
         ConeRequest r = Cone({0});
         // Zero is allowed and used in the test of the receding source; the refusal starts below
         // it.
         r.detectorDistance = -1;
         MakeConeGeometry({4, 4, 4}, 1, r);
       },
       "The detector distance must be from 0 to 1000000000 pixels (it is -1)"},
  };
  for (const auto& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const GeometryError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(VolumeProjectorTest, RefusesWhatDoesNotFitAndStopsWhenCancelled) {
  const VolumeGeometry g = MakeConeGeometry({4, 4, 4}, 1, Cone(Even(4, 360)));
  std::vector<double> volume(64, 1.0);
  volume[5] = NAN;
  // EXPECT_THROW checks the type alone, so the text is compared inside, and the exception is
  // thrown again for the macro to see.
  EXPECT_THROW(
      {
        try {
          ProjectVolume(g, volume);
        } catch (const GeometryError& e) {
          EXPECT_STREQ(e.what(), "The volume's values must be finite numbers (value 5 is nan)");
          throw;
        }
      },
      GeometryError);
  EXPECT_THROW(ProjectVolume(g, std::vector<double>(63)), GeometryError);
  EXPECT_THROW(BackprojectVolume(g, std::vector<double>(3)), GeometryError);
  // A limit of 100 bytes is too small for this run, while a limit of 0 on the next line means that
  // there is none.
  EXPECT_THROW(CheckProjectionFits(ProjectionRunBytes(g, 1), 100), GeometryError);
  EXPECT_NO_THROW(CheckProjectionFits(ProjectionRunBytes(g, 1), 0));
  // The flag is set before the work starts, so the call has to notice it and throw instead of
  // returning a partly filled result. The options hold a pointer to it, so it must outlive the
  // call.
  std::atomic<bool> cancel{true};
  WorkOptions work;
  work.cancel = &cancel;
  EXPECT_THROW(ProjectVolume(g, std::vector<double>(64, 1.0), work), WorkCancelled);
}

}  // namespace
}  // namespace pelimor
