// The strip model: its weights against the area of each strip in each cell clipped in exact
// rational arithmetic, the mass of every angle, and the sinogram, matrix and projectors.
#include "tomography/projection/strip.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "pass/projection.h"
#include "tomography/files/geometry_json.h"
#include "tomography/files/sinogram_file.h"
#include "tomography/projection/analytic.h"
#include "tomography/projection/phantom.h"
#include "tomography/projection/projector.h"
#include "tomography/projection/sinogram.h"
#include "tomography/projection/system_matrix.h"

namespace pelimor {
namespace {

// An extended value as the exact sum of two doubles.
mpq_class Exact(long double v) {
  const double high = static_cast<double>(v);
  return mpq_class(high) + mpq_class(static_cast<double>(v - high));
}

struct Point2 {
  mpq_class x, y;
};

// The polygon's part where sign * (p . n - at) >= 0 (Sutherland and Hodgman).
std::vector<Point2> Clip(const std::vector<Point2>& polygon, const mpq_class& nx,
                         const mpq_class& ny, const mpq_class& at, int sign) {
  std::vector<Point2> kept;
  for (std::size_t j = 0; j < polygon.size(); ++j) {
    const Point2& p = polygon[j];
    const Point2& q = polygon[(j + 1) % polygon.size()];
    const mpq_class dp = sign * (p.x * nx + p.y * ny - at);
    const mpq_class dq = sign * (q.x * nx + q.y * ny - at);
    if (dp >= 0)
      kept.push_back(p);
    if ((dp > 0 && dq < 0) || (dp < 0 && dq > 0)) {
      const mpq_class t = dp / (dp - dq);
      kept.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
    }
  }
  return kept;
}

mpq_class ExactStripArea(long double x0, long double y0, long double side, long double nx,
                         long double ny, long double low, long double high) {
  const mpq_class x(Exact(x0)), y(Exact(y0)), s(Exact(side));
  std::vector<Point2> polygon{{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
  polygon = Clip(polygon, Exact(nx), Exact(ny), Exact(low), 1);
  polygon = Clip(polygon, Exact(nx), Exact(ny), Exact(high), -1);
  mpq_class twice = 0;
  for (std::size_t j = 0; j < polygon.size(); ++j) {
    const Point2& p = polygon[j];
    const Point2& q = polygon[(j + 1) % polygon.size()];
    twice += p.x * q.y - q.x * p.y;
  }
  return abs(twice) / 2;
}

TEST(StripTest, AreasAreThoseOfExactClipping) {
  const double r = std::sqrt(0.5);
  struct Case {
    long double x0, y0, side, nx, ny, low, high;
  };
  std::vector<Case> cases = {
      {0, 0, 1, 1, 0, 0, 0.5},   // along a grid line
      {0, 0, 1, 1, 0, -1, 0},    // touching an edge: nothing
      {0, 0, 1, 0, 1, 0.25, 1},  // to the far edge
      {0, 0, 1, 0, -1, -0.75, -0.25},
      {0, 0, 1, r, r, 0, r},                // corner to the middle diagonal
      {0, 0, 1, r, r, r, 2 * r},            // from there to the far corner
      {0, 0, 1, r, -r, -r, 0},              // the other diagonal
      {2, 3, 30, 0.6L, 0.8L, 0, 18},        // through a corner, at the edge's far end
      {-5, -5, 4, 0.6L, -0.8L, -10, 10},    // the whole cell
      {0, 0, 3, 0.28L, 0.96L, 0.3L, 0.3L},  // an empty strip
  };
  std::mt19937_64 random(34);
  std::uniform_real_distribution<double> angle(0, 360), place(-5, 5), across(-3, 9);
  for (int j = 0; j < 200; ++j) {
    const long double t = angle(random) * (std::numbers::pi_v<long double> / 180);
    const long double low = across(random);
    cases.push_back({place(random), place(random), (long double)(1 + j % 3), std::cos(t),
                     std::sin(t), low, low + std::fabs(across(random)) / 3});
  }
  for (const Case& c : cases) {
    const long double area = StripCellArea(c.x0, c.y0, c.side, c.nx, c.ny, c.low, c.high);
    const double exact = ExactStripArea(c.x0, c.y0, c.side, c.nx, c.ny, c.low, c.high).get_d();
    EXPECT_NEAR(double(area), exact, 1e-15 * double(c.side * c.side))
        << c.x0 << " " << c.y0 << " " << c.side << " n " << c.nx << " " << c.ny << " [" << c.low
        << ", " << c.high << "]";
  }
}

// Every weight of a few angles' rows, cell by cell, against the clipped area over the width.
TEST(StripTest, RowsHoldEachCellsAreaOverTheWidth) {
  const BeamGeometry g =
      WithDetectorModel(MakeBeamGeometry(3, 6, SweepAngles("0", "37.5", "180"), std::nullopt, 2.5),
                        DetectorModel::kStrip);
  const SceneLayout layout = LayoutScene(g.blockLength, g.cellCount);
  for (const Angle& angle : g.angles) {
    StripRows rows;
    StripAngleRows(g, angle.degrees, rows);
    const BeamFrame f = FrameAt(g, angle.degrees);
    std::vector<double> covered(36, 0.0);
    for (std::int32_t k = 0; k < g.rayCount; ++k) {
      const long double low = (k - g.rayCount / 2.0L) * 2.5L, high = low + 2.5L;
      int last = -1;
      for (int p = rows.starts[std::size_t(k)]; p < rows.starts[std::size_t(k) + 1]; ++p) {
        const int cell = rows.columns[std::size_t(p)];
        EXPECT_GT(cell, last);  // cell order
        last = cell;
        const long double x0 = layout.gridOrigin + (cell % 6) * 3.0L - f.originX;
        const long double y0 = layout.gridOrigin + (cell / 6) * 3.0L - f.originY;
        const double exact =
            mpq_class(ExactStripArea(x0, y0, 3, f.normalX, f.normalY, low, high) / 2.5).get_d();
        EXPECT_NEAR(rows.values[std::size_t(p)], exact, 1e-15 * 9) << angle.text << " " << k;
        covered[std::size_t(cell)] += rows.values[std::size_t(p)];
      }
    }
    // The strips cover the grid: each cell's weights add up to its area over the width.
    for (const double c : covered)
      EXPECT_NEAR(c, 9 / 2.5, 1e-14) << angle.text;
  }
}

std::vector<double> RandomDisc(std::int32_t n, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(0, 1);
  std::vector<double> v(std::size_t(n) * std::size_t(n), 0.0);
  for (std::int32_t r = 0; r < n; ++r)
    for (std::int32_t c = 0; c < n; ++c)
      if ((r - n / 2 + 0.5) * (r - n / 2 + 0.5) + (c - n / 2 + 0.5) * (c - n / 2 + 0.5) <=
          n * n / 4.0)
        v[std::size_t(r * n + c)] = value(random);
  return v;
}

// The mass of every angle is sum(values) L^2 / w, where the line model's differs by far more.
TEST(StripTest, EveryAngleKeepsTheMass) {
  const std::int32_t n = 40, length = 2;
  const std::vector<double> disc = RandomDisc(n, 7);
  long double total = 0;
  for (const double v : disc)
    total += v;
  for (const double spacing : {2.0, 1.3}) {
    const BeamGeometry line = MakeBeamGeometry(length, n, EvenAngles(37), std::nullopt, spacing);
    const BeamGeometry strip = WithDetectorModel(line, DetectorModel::kStrip);
    const double mass = static_cast<double>(total * length * length / spacing);
    const Sinogram s = ComputeSinogram(strip, disc);
    const Sinogram l = ComputeSinogram(line, disc);
    double worst_line = 0;
    for (std::size_t a = 0; a < strip.angles.size(); ++a) {
      long double sum = 0, line_sum = 0;
      for (std::int32_t k = 0; k < strip.rayCount; ++k) {
        sum += s.At(a, k);
        line_sum += l.At(a, k);
      }
      EXPECT_NEAR(double(sum), mass, 1e-12 * mass) << spacing << " " << strip.angles[a].text;
      worst_line = std::max(worst_line, std::fabs(double(line_sum) - mass) / mass);
    }
    EXPECT_GT(worst_line, 1e-6) << spacing;
  }
}

bool SameBits(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), std::size_t(a.size()) * sizeof(double)) == 0;
}

// The matrix's rows are the sinogram's weights; without the matrix the products are the same
// bits; a file keeps the model, and one without the field reads as the line model.
TEST(StripTest, TheMatrixTheProjectorsAndTheFileAgree) {
  const BeamGeometry g =
      WithDetectorModel(MakeBeamGeometry(2, 12, EvenAngles(9)), DetectorModel::kStrip);
  const std::vector<double> disc = RandomDisc(12, 3);
  const Sinogram s = ComputeSinogram(g, disc);
  const SystemMatrix a = BuildSystemMatrix(g);
  ASSERT_LE(std::uint64_t(a.nonZeros()), SystemMatrixEntriesBound(g));
  const Eigen::Map<const Eigen::VectorXd> x(disc.data(), Eigen::Index(disc.size()));
  const Eigen::VectorXd ax = a * x;
  for (Eigen::Index j = 0; j < ax.size(); ++j)
    EXPECT_NEAR(ax[j], s.values[std::size_t(j)], 1e-13 * (1 + std::fabs(ax[j])));
  Eigen::VectorXd y = Eigen::VectorXd::LinSpaced(a.rows(), -1, 2);
  Eigen::VectorXd fm, ff, bm, bf;
  for (const int threads : {1, 3}) {
    const auto with = MakeMatrixProjector(a, g, threads);
    const auto without = MakeMatrixFreeProjector(g, threads);
    with->Forward(x, fm);
    without->Forward(x, ff);
    with->Back(y, bm);
    without->Back(y, bf);
    EXPECT_TRUE(SameBits(fm, ff)) << threads;
    EXPECT_TRUE(SameBits(bm, bf)) << threads;
  }
  const Sinogram read = ParseSinogramCsv(FormatSinogramCsv(s));
  EXPECT_EQ(read.geometry.detectorModel, DetectorModel::kStrip);
  EXPECT_EQ(read.values, s.values);
  const Sinogram line{MakeBeamGeometry(2, 12, EvenAngles(9)), s.values};
  EXPECT_EQ(ParseSinogramCsv(FormatSinogramCsv(line)).geometry.detectorModel, DetectorModel::kLine);
}

// The strips move with the detector offset, as the rays do: a whole spacing moves every
// element one column on, and the file keeps both the model and the offset.
TEST(StripTest, TheStripsMoveWithTheDetectorOffset) {
  const BeamGeometry g =
      WithDetectorModel(MakeBeamGeometry(2, 10, EvenAngles(7)), DetectorModel::kStrip);
  const BeamGeometry moved = WithDetectorOffset(g, g.spacing);
  const std::vector<double> disc = RandomDisc(10, 5);
  const Sinogram p0 = ComputeSinogram(g, disc);
  const Sinogram p1 = ComputeSinogram(moved, disc);
  for (std::size_t a = 0; a < g.angles.size(); ++a)
    for (std::int32_t k = 1; k < g.rayCount; ++k)
      EXPECT_NEAR(p1.At(a, k), p0.At(a, k - 1), 1e-12) << a << " " << k;
  const Sinogram read = ParseSinogramCsv(FormatSinogramCsv(p1));
  EXPECT_EQ(read.geometry.detectorModel, DetectorModel::kStrip);
  EXPECT_EQ(read.geometry.detectorOffset, g.spacing);
  EXPECT_EQ(read.values, p1.values);
  // And so does a geometry file; a line model's names none.
  const BeamGeometry parsed = ParseGeometryJson(FormatGeometryJson(moved));
  EXPECT_EQ(parsed.detectorModel, DetectorModel::kStrip);
  EXPECT_TRUE(SameGeometry(parsed, moved));
  EXPECT_FALSE(
      SameGeometry(parsed, WithDetectorOffset(MakeBeamGeometry(2, 10, EvenAngles(7)), g.spacing)));
  EXPECT_EQ(FormatGeometryJson(MakeBeamGeometry(2, 10, EvenAngles(7))).find("detector_model"),
            std::string::npos);
}

// A phantom's strips are the mean of its line integrals across each element (here by the
// midpoint rule over many rays), keep its whole mass at every angle, and a cell's are the
// strip model's weights of that cell.
TEST(StripTest, AnalyticStripsAreTheMeanOfTheLineIntegralsAcrossThem) {
  const std::int32_t n = 32, length = 2, fine = 299;
  const double w = 1.5;
  const std::vector<Angle> angles = EvenAngles(5);
  const BeamGeometry strip = WithDetectorModel(MakeBeamGeometry(length, n, angles, std::nullopt, w),
                                               DetectorModel::kStrip);
  const BeamGeometry thin = MakeBeamGeometry(length, n, angles, strip.rayCount * fine, w / fine);
  const long double half = static_cast<long double>(length) * n / 2;
  struct Case {
    Phantom phantom;
    long double mass;  // in the phantom's units
    double step;       // the midpoint rule's error, of the largest value: up to a sub-ray's
                       // share of a jump, as at the square's edges
  };
  long double head = 0;
  for (const PhantomEllipse& e : kSheppLoganEllipses)
    head += e.tenths / 10.0L * std::numbers::pi_v<long double> * e.a * e.b;
  const Case cases[] = {{Phantom::kSheppLogan, head, 2e-4},
                        {Phantom::kDisc, std::numbers::pi_v<long double> * 0.8L * 0.8L, 2e-4},
                        {Phantom::kSquare, 1, 1.0 / fine}};
  for (const Case& c : cases) {
    const Sinogram s = AnalyticSinogram(strip, c.phantom);
    const Sinogram lines = AnalyticSinogram(thin, c.phantom);
    const double mass = static_cast<double>(c.mass * half * half / w);
    double top = 0;
    for (const double v : s.values)
      top = std::max(top, std::fabs(v));
    for (std::size_t a = 0; a < angles.size(); ++a) {
      long double sum = 0;
      for (std::int32_t k = 0; k < strip.rayCount; ++k) {
        sum += s.At(a, k);
        long double mean = 0;
        for (std::int32_t j = 0; j < fine; ++j)
          mean += lines.At(a, k * fine + j);
        EXPECT_NEAR(s.At(a, k), double(mean / fine), c.step * top) << a << " " << k;
      }
      EXPECT_NEAR(double(sum), mass, 1e-12 * mass) << angles[a].text;
    }
  }
  const BeamGeometry moved = WithDetectorOffset(strip, 0.3);
  EXPECT_EQ(AnalyticSinogram(moved, Phantom::kCell).values,
            ComputeSinogram(moved, MakePhantom(Phantom::kCell, n)).values);
}

TEST(StripTest, StripsThatCannotWorkAreRefused) {
  const auto message = [](const auto& make) {
    try {
      make();
    } catch (const GeometryError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([] {
              WithDetectorModel(MakeBeamGeometry(30, 3, EvenAngles(4), std::nullopt, 91.0),
                                DetectorModel::kStrip);
            }),
            "The strip width (the ray spacing) must be at most the grid's side L N = 90 pixels "
            "(it is 91)");
  EXPECT_EQ(message([] {
              WithDetectorModel(MakeFanGeometry(1, 8, EvenAngles(4), {}), DetectorModel::kStrip);
            }),
            "The strip model is the parallel beam's; a fan's elements take the line model");
  EXPECT_EQ(DetectorModelFromName("wedge"), std::nullopt);
  EXPECT_EQ(DetectorModelFromName("strip"), DetectorModel::kStrip);
}

}  // namespace
}  // namespace pelimor
