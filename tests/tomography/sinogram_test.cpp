/*
 * Tests ComputeSinogram against results obtained by other routes: the single-ray pass, a geometric
 * clipping of each ray, and symmetries that a projection must have. The geometry from
 * MakeBeamGeometry fixes the angles and rays, and the sinogram holds one value per angle and ray,
 * stored angle by angle. The last tests cover the WorkOptions: the thread count must not change a
 * bit, progress is reported, and a cancel flag ends the work with an exception.
 */
#include "tomography/projection/sinogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pass/projection.h"
#include "text/number_text.h"
#include "tomography/projection/phantom.h"

namespace pelimor {
namespace {

WorkOptions OnThreads(int threads) {
  WorkOptions work;
  work.threads = threads;
  return work;
}

// Feeds the pass the same cell texts that the sinogram test parses itself, so both start from
// identical input. Columns and rows count from 1 and the texts lie row by row: with n = 5, column
// 2 of row 3 is index 2 * 5 + 2 - 1 = 11.
class TextValues final : public ValueSource {
 public:
  TextValues(std::int32_t n, std::vector<std::string> texts) : n_(n), texts_(std::move(texts)) {}
  std::string CellText(std::int32_t column, std::int32_t row) const override {
    return texts_[static_cast<std::size_t>((row - 1) * n_ + column - 1)];
  }

 private:
  std::int32_t n_;
  std::vector<std::string> texts_;
};

// Texts whose extended values are not doubles, so a sum formed in double would differ.
std::vector<std::string> AwkwardTexts(std::int32_t n) {
  // Cell 8, for example, becomes "1.12": 8 % 7 = 1 before the point and 8 % 3 = 2 at the end.
  std::vector<std::string> texts;
  for (std::int32_t c = 0; c < n * n; ++c)
    texts.push_back(std::to_string(c % 7) + ".1" + std::to_string(c % 3));
  return texts;
}

TEST(SinogramTest, FromThePassTheMiddleRayGivesThePassSumBitForBitAtEverySweepAngle) {
  const std::int32_t n = 5;
  const std::vector<std::string> texts = AwkwardTexts(n);
  // Kept in long double, because rounding the cells to double first could change the last bits of
  // the sums compared below.
  std::vector<long double> values;
  for (const std::string& t : texts)
    values.push_back(ParseReal(t, {}));
  const TextValues source(n, texts);
  NoPicture surface;

  for (const std::int32_t l : {1, 7, 30}) {
    const BeamGeometry g = MakeBeamGeometry(l, n, SweepAngles("0", "7.5", "360"), std::nullopt,
                                            std::nullopt, RaysFrom::kPass);
    // With an odd count, index rayCount / 2 is the exact middle: 3 of the rays 0 to 6.
    ASSERT_EQ(g.rayCount % 2, 1);
    const Sinogram sinogram = ComputeSinogram(g, values, OnThreads(2));
    for (std::size_t a = 0; a < g.angles.size(); ++a) {
      const ProjectionResult pass =
          ComputeProjection({l, n, g.angles[a].text, g.angles[a].degrees}, source, surface, {});
      const double middle = sinogram.At(a, g.rayCount / 2);
      const Ray ray = PlaceRay(LayoutScene(l, n), g.angles[a].degrees);
      const std::int32_t origin = LayoutScene(l, n).gridOrigin;
      // Finds a ray parallel to an axis whose whole-pixel offset from the grid's origin is a
      // multiple of the cell size. For l = 1 the remainder is 0 at any offset, so there each such
      // ray takes this branch.
      if ((ray.p1.x == ray.p2.x && std::int32_t(ray.p1.x - origin) % l == 0) ||
          (ray.p1.y == ray.p2.y && std::int32_t(ray.p1.y - origin) % l == 0)) {
        // Along a grid line the pass counts 0 in both neighbours; a beam counts the ray once.
        EXPECT_EQ(pass.sum, 0) << "L " << l << " at " << g.angles[a].text;
        EXPECT_GT(middle, 0) << "L " << l << " at " << g.angles[a].text;
        continue;
      }
      // Bit equality is the point here: a tolerance would hide a sum formed in another order or
      // precision.
      EXPECT_EQ(std::memcmp(&middle, &pass.sum, sizeof middle), 0)
          << "L " << l << " at " << g.angles[a].text << ": " << FormatReal(middle, {}) << " vs "
          << FormatReal(pass.sum, {});
    }
  }
}

// Length of the infinite line p1p2 inside the square [lo, hi]^2 (Liang-Barsky clipping).
double LengthInSquare(const Ray& ray, double lo, double hi) {
  const double dx = ray.p2.x - ray.p1.x;
  const double dy = ray.p2.y - ray.p1.y;
  // The parameter t counts in units of the distance from p1 to p2 and starts practically
  // unbounded, as the whole line counts and not just the segment. For the square [0, 10] with p1 =
  // (-5, 5) and p2 = (5, 5), the left side raises t0 to 0.5 and the right side lowers t1 to 1.5,
  // giving 1 * 10 = 10.
  double t0 = -1e300;
  double t1 = 1e300;
  const double p[] = {-dx, dx, -dy, dy};
  const double q[] = {ray.p1.x - lo, hi - ray.p1.x, ray.p1.y - lo, hi - ray.p1.y};
  for (int e = 0; e < 4; ++e) {
    // The line is parallel to this side, so dividing would fail. It either lies wholly outside,
    // which settles the result, or this side sets no limit.
    if (p[e] == 0) {
      if (q[e] < 0)
        return 0;
      continue;
    }
    const double t = q[e] / p[e];
    if (p[e] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  return t1 > t0 ? (t1 - t0) * std::hypot(dx, dy) : 0.0;
}

TEST(SinogramTest, UniformGridProjectsTheRayLengthInsideTheGridSquare) {
  const std::int32_t l = 3;
  const std::int32_t n = 16;
  const BeamGeometry g = MakeBeamGeometry(l, n, EvenAngles(12), std::nullopt, 1.25);
  const Sinogram sinogram = ComputeSinogram(g, std::vector<double>(n * n, 1.0));
  const SceneLayout layout = LayoutScene(l, n);
  const double lo = layout.gridOrigin;
  const double hi = lo + layout.gridSide;
  int inside = 0;
  for (std::size_t a = 0; a < g.angles.size(); ++a) {
    const std::vector<Ray> rays = BeamRays(g, g.angles[a].degrees);
    for (std::int32_t k = 0; k < g.rayCount; ++k) {
      const double expected = LengthInSquare(rays[static_cast<std::size_t>(k)], lo, hi);
      inside += expected > 0;
      EXPECT_NEAR(sinogram.At(a, k), expected, 1e-9)
          << "angle " << g.angles[a].text << " ray " << k;
    }
  }
  // Guards against an empty comparison: if the rays missed the grid, zeros would agree with zeros.
  // More than 360 rays over the 12 angles must cross it.
  EXPECT_GT(inside, 12 * 30);
}

TEST(SinogramTest, NominalViewsHalfATurnApartAreTheSameLines) {
  // p(t + 180, -s) = p(t, s): ray k at t + 180 is ray K - 1 - k at t.
  for (const std::int32_t l : {1, 30}) {
    const std::int32_t n = 20;
    const BeamGeometry g = MakeBeamGeometry(l, n, SweepAngles("0", "7.5", "352.5"));
    // The sweep has 48 angles, 0 to 352.5 in steps of 7.5, so the view 24 places on is half a turn
    // further: 24 * 7.5 = 180.
    const std::size_t half = g.angles.size() / 2;
    ASSERT_EQ(g.angles[half].degrees, 180.0);
    const Sinogram sinogram = ComputeSinogram(g, MakePhantom(Phantom::kSheppLogan, n));
    // Scales the tolerance to the data, since rounding errors grow with the ray sums, which are
    // larger for l = 30 than for l = 1.
    double largest = 0;
    for (const double v : sinogram.values)
      largest = std::max(largest, v);
    for (std::size_t a = 0; a < half; ++a) {
      for (std::int32_t k = 0; k < g.rayCount; ++k) {
        EXPECT_NEAR(sinogram.At(a + half, g.rayCount - 1 - k), sinogram.At(a, k), 1e-12 * largest)
            << "L " << l << " at " << g.angles[a].text << " ray " << k;
      }
    }
  }
}

TEST(SinogramTest, ALitCellPeaksAtTheRayThroughItAtEveryAngle) {
  const std::int32_t l = 4, n = 9;
  const BeamGeometry g = MakeBeamGeometry(l, n, SweepAngles("0", "5", "355"), std::nullopt, 0.5);
  const SceneLayout layout = LayoutScene(l, n);
  std::vector<double> values(n * n, 0.0);
  const std::int32_t row = 2, column = 6;
  values[row * n + column] = 1;
  const Sinogram sinogram = ComputeSinogram(g, values);
  // Row and column count from 0 here, so adding 0.5 gives the cell's centre: column 6 with l = 4
  // lies 26 pixels from the grid's origin.
  const double cx = layout.gridOrigin + (column + 0.5) * l;
  const double cy = layout.gridOrigin + (row + 0.5) * l;
  for (std::size_t a = 0; a < g.angles.size(); ++a) {
    const BeamFrame frame = FrameAt(g, g.angles[a].degrees);
    // The centre's signed distance from the frame's origin along the normal is turned into a
    // fractional ray index, with offset 0 at (K - 1) / 2. For K = 7 and spacing 0.5, s = 0.5 gives
    // 1 + 3 = 4.
    const double s =
        double((cx - frame.originX) * frame.normalX + (cy - frame.originY) * frame.normalY);
    const double ray = s / g.spacing + (g.rayCount - 1) / 2.0;
    std::int32_t peak = 0;
    for (std::int32_t k = 1; k < g.rayCount; ++k)
      if (sinogram.At(a, k) > sinogram.At(a, peak))
        peak = k;
    // The chord is largest through the centre (the top may be flat, with the first ray of it
    // the largest by a rounding).
    EXPECT_NEAR(sinogram.At(a, static_cast<std::int32_t>(std::lround(ray))), sinogram.At(a, peak),
                1e-13)
        << g.angles[a].text;
    EXPECT_GT(sinogram.At(a, peak), 0) << g.angles[a].text;
  }
}

// A centred symmetric object projects symmetrically at every angle of the default beam: on an
// even grid K is even, so that at the axis angles the rays run through the cells' centres and
// not along the grid lines, where the half-open rule would shift the view by half a ray.
TEST(SinogramTest, ACentredBlockProjectsAboutTheMiddleAtEveryAngleOfTheDefaultBeam) {
  for (const std::int32_t n : {8, 9}) {
    std::vector<double> values(std::size_t(n * n), 0.0);
    // Integer division centres the block for both sizes: rows 3 to 4 of 8, and rows 3 to 5 of 9.
    for (std::int32_t r = n / 2 - 1; r <= (n + 1) / 2; ++r)
      for (std::int32_t c = n / 2 - 1; c <= (n + 1) / 2; ++c)
        values[std::size_t(r * n + c)] = 1.0;
    const BeamGeometry g = MakeBeamGeometry(3, n, SweepAngles("0", "15", "345"));
    EXPECT_EQ(g.rayCount % 2, n % 2) << n;
    EXPECT_EQ(MakeBeamGeometry(3, n, EvenAngles(1), std::nullopt, std::nullopt, RaysFrom::kPass)
                      .rayCount %
                  2,
              1);
    const Sinogram s = ComputeSinogram(g, values);
    const auto k = std::size_t(g.rayCount);
    for (std::size_t a = 0; a < g.angles.size(); ++a) {
      // Besides the mirrored pairs, the centre of mass of each view must lie at offset 0. This
      // ties the symmetry to RayOffset and not just to the order of the rays.
      double total = 0, moment = 0;
      for (std::size_t j = 0; j < k; ++j) {
        const double p = s.values[a * k + j];
        EXPECT_NEAR(p, s.values[a * k + k - 1 - j], 1e-12) << n << " " << g.angles[a].text;
        total += p;
        moment += p * double(RayOffset(g, std::int32_t(j)));
      }
      EXPECT_NEAR(moment / total, 0.0, 1e-12) << n << " " << g.angles[a].text;
    }
  }
}

TEST(SinogramTest, ResultDoesNotDependOnTheThreadCount) {
  const std::int32_t n = 24;
  const BeamGeometry g = MakeBeamGeometry(2, n, EvenAngles(30), std::nullopt, 0.7);
  const std::vector<double> phantom = MakePhantom(Phantom::kSheppLogan, n);
  const Sinogram one = ComputeSinogram(g, phantom, OnThreads(1));
  // 64 threads are more than the 30 angles, so the case with fewer angles than workers is covered
  // too.
  for (const int threads : {2, 5, 64}) {
    const Sinogram many = ComputeSinogram(g, phantom, OnThreads(threads));
    ASSERT_EQ(many.values.size(), one.values.size());
    EXPECT_EQ(
        std::memcmp(many.values.data(), one.values.data(), one.values.size() * sizeof(double)), 0)
        << threads << " threads";
  }
}

TEST(SinogramTest, ReportsProgressAndStopsWhenCancelled) {
  const BeamGeometry g = MakeBeamGeometry(1, 8, EvenAngles(20));
  std::vector<std::int64_t> seen;
  WorkOptions work = OnThreads(1);
  // One thread is used because push_back on the shared vector is not synchronised. The total is
  // the number of angles, with one report for each.
  work.progress = [&](std::int64_t done, std::int64_t total) {
    EXPECT_EQ(total, 20);
    seen.push_back(done);
  };
  ComputeSinogram(g, std::vector<double>(64, 1.0), work);
  ASSERT_EQ(seen.size(), 20u);
  EXPECT_EQ(seen.back(), 20);

  std::atomic<bool> cancel{false};
  work = OnThreads(3);
  // The first report sets the flag while angles are still left to do. Several threads may run this
  // callback at once, hence the atomic.
  work.progress = [&](std::int64_t, std::int64_t) { cancel = true; };
  work.cancel = &cancel;
  EXPECT_THROW(ComputeSinogram(g, std::vector<double>(64, 1.0), work), WorkCancelled);
}

}  // namespace
}  // namespace pelimor
