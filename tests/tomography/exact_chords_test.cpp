// Every chord of a beam checked against an independent computation in exact rational
// arithmetic from the ray's two ends: the line's crossings with every grid line, sorted, and
// each piece between two crossings given to the cell that holds its midpoint.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "pass/projection.h"
#include "tomography/geometry/vector_beam.h"
#include "tomography/projection/sinogram.h"
#include "tomography/projection/system_matrix.h"
#include "tracing/extended_sum.h"
#include "tracing/half_open_terms.h"
#include "tracing/half_open_trace.h"

namespace pelimor {
namespace {

struct Exact {
  std::map<std::int64_t, double> chords;  // cell -> chord
  double length = 0;                      // inside the grid
};

mpq_class Q(double v) {
  return mpq_class(v);  // every double is an exact rational
}

long double ToLong(const mpq_class& q) {
  // Two doubles' worth of digits are plenty for a value rounded to double at the end.
  const double high = q.get_d();
  const mpq_class rest = q - mpq_class(high);
  return static_cast<long double>(high) + static_cast<long double>(rest.get_d());
}

Exact ExactChords(std::int32_t l, std::int32_t n, const Ray& ray) {
  const SceneLayout layout = LayoutScene(l, n);
  const mpq_class origin(layout.gridOrigin), side(l), far = origin + side * n;
  const mpq_class x1 = Q(ray.p1.x), y1 = Q(ray.p1.y);
  const mpq_class dx = Q(ray.p2.x) - x1, dy = Q(ray.p2.y) - y1;
  Exact exact;
  if (dx == 0 && dy == 0)
    return exact;
  // The parameter range inside the grid's closed square.
  std::vector<mpq_class> ts;
  std::optional<mpq_class> enter, leave;
  for (const auto& [start, d] : {std::pair{x1, dx}, std::pair{y1, dy}}) {
    if (d == 0) {
      if (start < origin || start > far)
        return exact;
      continue;
    }
    mpq_class a = (origin - start) / d, b = (far - start) / d;
    if (a > b)
      std::swap(a, b);
    enter = enter ? std::max(*enter, a) : a;
    leave = leave ? std::min(*leave, b) : b;
  }
  if (!(*enter < *leave))
    return exact;
  ts.push_back(*enter);
  ts.push_back(*leave);
  for (std::int32_t i = 0; i <= n; ++i) {
    const mpq_class line = origin + side * i;
    for (const auto& [start, d] : {std::pair{x1, dx}, std::pair{y1, dy}}) {
      if (d == 0)
        continue;
      const mpq_class t = (line - start) / d;
      if (t > *enter && t < *leave)
        ts.push_back(t);
    }
  }
  std::sort(ts.begin(), ts.end());
  ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
  const long double length = std::sqrt(static_cast<long double>(ToLong(dx * dx + dy * dy)));
  for (std::size_t j = 0; j + 1 < ts.size(); ++j) {
    const mpq_class middle = (ts[j] + ts[j + 1]) / 2;
    const mpq_class x = (x1 + middle * dx - origin) / side;
    const mpq_class y = (y1 + middle * dy - origin) / side;
    const mpz_class column = x.get_num() / x.get_den() - (x < 0 && x.get_den() != 1 ? 1 : 0);
    const mpz_class row = y.get_num() / y.get_den() - (y < 0 && y.get_den() != 1 ? 1 : 0);
    if (column < 0 || column >= n || row < 0 || row >= n)
      continue;  // along the grid's right or bottom edge: no cell holds it
    const long double piece = ToLong(ts[j + 1] - ts[j]) * length;
    exact.chords[row.get_si() * n + column.get_si()] += static_cast<double>(piece);
    exact.length += static_cast<double>(piece);
  }
  return exact;
}

// Chords may differ from the exact ones by the rounding of their crossings; a sliver the
// exact walk does not have is at most that large.
void ExpectChords(std::int32_t l, std::int32_t n, const Ray& ray,
                  const std::vector<CellChordEntry>& got, const std::string& where) {
  const Exact exact = ExactChords(l, n, ray);
  const SceneLayout layout = LayoutScene(l, n);
  const double tolerance = 64 * std::ldexp(1.0, -52) * (layout.sceneSide + 1);
  std::map<std::int64_t, double> ours;
  double total = 0;
  for (const CellChordEntry& entry : got) {
    EXPECT_TRUE(ours.emplace(entry.cell, entry.chord).second) << where << ": cell twice";
    EXPECT_GT(entry.chord, 0) << where;
    EXPECT_LE(entry.chord, l * std::sqrt(2.0) + tolerance) << where;
    total += entry.chord;
  }
  for (const auto& [cell, chord] : exact.chords) {
    const auto found = ours.find(cell);
    const double mine = found == ours.end() ? 0.0 : found->second;
    EXPECT_NEAR(mine, chord, tolerance) << where << ", cell " << cell;
  }
  for (const auto& [cell, chord] : ours) {
    if (!exact.chords.contains(cell)) {
      EXPECT_LE(chord, tolerance) << where << ": cell " << cell << " is not on the line";
    }
  }
  EXPECT_NEAR(total, exact.length, tolerance * (2 * n + 1)) << where;
}

std::vector<CellChordEntry> Row(const SystemMatrix& a, Eigen::Index row) {
  std::vector<CellChordEntry> entries;
  for (SystemMatrix::InnerIterator it(a, row); it; ++it)
    entries.emplace_back(it.col(), it.value());
  return entries;
}

TEST(ExactChordsTest, EveryRowOfTheMatrixHasTheExactChordsOfItsRay) {
  std::mt19937_64 random(18);
  std::uniform_real_distribution<double> angle(0, 360);
  const struct {
    std::int32_t l, n;
    double spacing;
  } scenes[] = {
      {30, 8, 21.213203435596423},  // the pass's ray shifted onto the grid's corners
      {1, 8, 0.70710678118654757},  {30, 3, 30},  {1, 64, 0.70710678118654757},
      {30, 64, 21.213203435596423}, {1, 7, 0.37}, {30, 5, 7.3},
  };
  for (const auto& scene : scenes) {
    std::vector<Angle> angles;
    for (const double a : {0.0, 45.0, 90.0, 135.0, 180.0, 225.0, 270.0, 315.0, 30.0, 60.0})
      angles.push_back({std::to_string(a), a});
    for (int j = 0; j < 4; ++j) {
      const double a = angle(random);
      angles.push_back({std::to_string(a), a});
    }
    for (const RaysFrom beam : {RaysFrom::kNominal, RaysFrom::kPass}) {
      const BeamGeometry g =
          MakeBeamGeometry(scene.l, scene.n, angles, std::nullopt, scene.spacing, beam);
      const SystemMatrix a = BuildSystemMatrix(g);
      // The big grids take every fifth ray, to stay quick.
      const std::int32_t stride = scene.n > 16 ? 5 : 1;
      for (std::size_t at = 0; at < g.angles.size(); ++at) {
        const std::vector<Ray> rays = BeamRays(g, g.angles[at].degrees);
        for (std::int32_t k = 0; k < g.rayCount; k += stride) {
          const std::string where = "L " + std::to_string(scene.l) + " N " +
                                    std::to_string(scene.n) + " " +
                                    std::string(RaysFromName(beam)) + " at " + g.angles[at].text +
                                    " ray " + std::to_string(k);
          ExpectChords(scene.l, scene.n, rays[static_cast<std::size_t>(k)],
                       Row(a, Eigen::Index(at) * g.rayCount + k), where);
        }
      }
    }
  }
}

TEST(ExactChordsTest, EveryRowOfAFanBeamsMatrixHasTheExactChordsOfItsRay) {
  std::mt19937_64 random(22);
  std::uniform_real_distribution<double> angle(0, 360);
  const struct {
    std::int32_t l, n;
    FanRequest fan;
    std::optional<double> spacing;
  } scenes[] = {
      {30, 3, {}, std::nullopt},
      {1, 8, FanRequest{6.0, 0.0, Detector::kFlat}, 0.37},
      {30, 5, FanRequest{107.0, 300.0, Detector::kFlat}, 7.3},
      {1, 64, FanRequest{std::nullopt, std::nullopt, Detector::kEquiangular}, std::nullopt},
      {30, 7, FanRequest{150.0, std::nullopt, Detector::kEquiangular}, 1.5},
      {1, 16, FanRequest{1e6, 1e6, Detector::kFlat}, 2.0},
  };
  for (const auto& scene : scenes) {
    std::vector<Angle> angles;
    for (const double a : {0.0, 45.0, 90.0, 135.0, 180.0, 225.0, 270.0, 315.0, 30.0}) {
      angles.push_back({std::to_string(a), a});
    }
    for (int j = 0; j < 4; ++j) {
      const double a = angle(random);
      angles.push_back({std::to_string(a), a});
    }
    const BeamGeometry g =
        MakeFanGeometry(scene.l, scene.n, angles, scene.fan, std::nullopt, scene.spacing);
    const SystemMatrix a = BuildSystemMatrix(g);
    const std::int32_t stride = scene.n > 16 ? 5 : 1;
    for (std::size_t at = 0; at < g.angles.size(); ++at) {
      const std::vector<Ray> rays = BeamRays(g, g.angles[at].degrees);
      for (std::int32_t k = 0; k < g.rayCount; k += stride) {
        const std::string where = "L " + std::to_string(scene.l) + " N " + std::to_string(scene.n) +
                                  " fan " + std::string(DetectorName(g.fan->detector)) + " at " +
                                  g.angles[at].text + " ray " + std::to_string(k);
        ExpectChords(scene.l, scene.n, rays[static_cast<std::size_t>(k)],
                     Row(a, Eigen::Index(at) * g.rayCount + k), where);
      }
    }
  }
}

// Views as a measured scan gives them: the axis off the middle, the detector tilted, the
// source wobbling; every ray checked from its own two ends.
TEST(ExactChordsTest, EveryRowOfAVectorBeamsMatrixHasTheExactChordsOfItsRay) {
  std::mt19937_64 random(30);
  std::uniform_real_distribution<double> turn(0, 2 * std::numbers::pi), unit(-1, 1);
  for (const VectorKind kind : {VectorKind::kParallel, VectorKind::kFan}) {
    for (const auto& [l, n, rays] : {std::tuple{1, 9, 23}, std::tuple{30, 4, 15}}) {
      const double side = double(l) * n;
      std::vector<ViewVectors> views;
      for (int j = 0; j < 12; ++j) {
        // Whole angles first: rays along grid lines and through corners.
        const double t = j < 4 ? j * std::numbers::pi / 2 : turn(random);
        const double ux = -std::sin(t), uy = std::cos(t), nx = std::cos(t), ny = std::sin(t);
        const double tilt = j < 4 ? 0.0 : 0.6 * unit(random);
        const double shift = j < 4 ? 0.5 * l * j : 0.3 * side * unit(random);
        const double pitch = side / (rays - 3) * (j < 4 ? 1.0 : 1 + 0.2 * unit(random));
        const double stepX = pitch * (std::cos(tilt) * nx + std::sin(tilt) * ux);
        const double stepY = pitch * (std::cos(tilt) * ny + std::sin(tilt) * uy);
        if (kind == VectorKind::kParallel) {
          views.push_back({ux, uy, shift * nx, shift * ny, stepX, stepY});
        } else {
          const double d = side * (1.2 + unit(random) * 0.1), e = side * (0.8 + unit(random) * 0.3);
          views.push_back({-d * ux + 0.1 * shift * nx, -d * uy + 0.1 * shift * ny,
                           e * ux + shift * nx, e * uy + shift * ny, 1.8 * stepX, 1.8 * stepY});
        }
      }
      const BeamGeometry g = MakeVectorGeometry(l, n, kind, views, rays);
      const SystemMatrix a = BuildSystemMatrix(g);
      for (std::size_t view = 0; view < views.size(); ++view) {
        const std::vector<Ray> beam = ViewRays(g, view);
        for (std::int32_t k = 0; k < g.rayCount; ++k) {
          const std::string where = std::string(VectorKindName(kind)) + " L " + std::to_string(l) +
                                    " view " + std::to_string(view) + " ray " + std::to_string(k);
          ExpectChords(l, n, beam[std::size_t(k)], Row(a, Eigen::Index(view) * g.rayCount + k),
                       where);
        }
      }
    }
  }
}

// Lines a few units in the last place off vertical (or horizontal), whose crossings a row
// apart round to one x, on a column line and between: every row they cross has its cell.
TEST(ExactChordsTest, LinesAlmostAlongTheGridMeetEveryCellTheyCross) {
  for (const auto& [l, n] : {std::pair{1, 9}, std::pair{30, 4}}) {
    const double o = LayoutScene(l, n).gridOrigin, w = double(l) * n;
    std::vector<Ray> rays;
    for (const double at : {o + l, o + 0.25 * l, o + w - 0.5 * l, o}) {
      for (const int ulps : {1, 2, 4, -3}) {
        double x = at;
        for (int u = 0; u < std::abs(ulps); ++u)
          x = std::nextafter(x, ulps > 0 ? INFINITY : -INFINITY);
        rays.push_back({{at, o - w}, {x, o + 2 * w}});
        rays.push_back({{x, o + 2 * w}, {at, o - w}});
        rays.push_back({{o - w, at}, {o + 2 * w, x}});
      }
    }
    HalfOpenWalker walker(l, n);
    for (std::size_t j = 0; j < rays.size(); ++j) {
      const std::string where = "L " + std::to_string(l) + " ray " + std::to_string(j);
      std::vector<CellChordEntry> plain;
      HalfOpenChords(l, n, rays[j], plain);
      ExpectChords(l, n, rays[j], plain, where + " plain");
      const std::span<const CellChordEntry> terms = walker.Terms(rays[j]);
      ExpectChords(l, n, rays[j], {terms.begin(), terms.end()}, where + " walker");
    }
  }
}

TEST(ExactChordsTest, RaysThroughCornersAlongLinesAndAtRandom) {
  std::mt19937_64 random(7);
  for (const std::int32_t l : {1, 30}) {
    for (const std::int32_t n : {1, 2, 5, 16}) {
      const SceneLayout layout = LayoutScene(l, n);
      const double o = layout.gridOrigin;
      std::uniform_int_distribution<int> line(-1, n + 1);
      std::uniform_real_distribution<double> anywhere(o - 2 * l, o + (n + 2) * l);
      std::vector<Ray> rays;
      for (int j = 0; j < 60; ++j) {
        // Corner to corner, also outside the grid.
        rays.push_back({{o + line(random) * l, o + line(random) * l},
                        {o + line(random) * l, o + line(random) * l}});
        // Along a grid line, either way.
        const double at = o + line(random) * l;
        rays.push_back({{at, anywhere(random)}, {at, anywhere(random)}});
        rays.push_back({{anywhere(random), at}, {anywhere(random), at}});
        rays.push_back(
            {{anywhere(random), anywhere(random)}, {anywhere(random), anywhere(random)}});
        // Through a corner at any slope.
        const Point corner{o + line(random) * l, o + line(random) * l};
        rays.push_back({corner, {anywhere(random), anywhere(random)}});
      }
      for (std::size_t j = 0; j < rays.size(); ++j) {
        std::vector<CellChordEntry> got;
        HalfOpenChords(l, n, rays[j], got);
        ExpectChords(l, n, rays[j], got,
                     "L " + std::to_string(l) + " N " + std::to_string(n) + " ray " +
                         std::to_string(j) + " (" + std::to_string(rays[j].p1.x) + ", " +
                         std::to_string(rays[j].p1.y) + ") to (" + std::to_string(rays[j].p2.x) +
                         ", " + std::to_string(rays[j].p2.y) + ")");
      }
    }
  }
}

TEST(ExactChordsTest, EveryViewOfTheWalkHasTheSameCells) {
  // The cells, the entries, the count and the sum of one walk: each from its own sink.
  constexpr std::int32_t l = 3, n = 7;
  const double o = LayoutScene(l, n).gridOrigin;
  const std::vector<Ray> rays = {
      {{o - 1, o - 2}, {o + 25, o + 23}},     // a slope, rightwards and down
      {{o + 25, o + 23}, {o - 1, o - 2}},     // the same ray the other way
      {{o + 20, o + 1}, {o - 4, o + 19.5}},   // leftwards
      {{o - 5, o + 6}, {o + 30, o + 6}},      // along a row line
      {{o + 9.5, o + 40}, {o + 9.5, o - 3}},  // along a column, upwards
      {{o, o}, {o + 21, o + 21}},             // corner to corner
      {{o - 9, o - 1}, {o - 1, o - 9}},       // outside
  };
  std::vector<long double> values(std::size_t(n) * n);
  for (std::size_t k = 0; k < values.size(); ++k)
    values[k] = 1.0L / static_cast<long double>(k + 3);
  for (std::size_t j = 0; j < rays.size(); ++j) {
    SCOPED_TRACE("ray " + std::to_string(j));
    const std::vector<MetCell> cells = HalfOpenCells(l, n, rays[j]);
    std::vector<CellChordEntry> entries;
    HalfOpenChords(l, n, rays[j], entries);
    ASSERT_EQ(entries.size(), cells.size());
    EXPECT_EQ(HalfOpenCount(l, n, rays[j]), cells.size());
    double sum = 0;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const std::int64_t cell = std::int64_t{cells[k].row} * n + cells[k].column;
      EXPECT_EQ(entries[k].cell, cell);
      EXPECT_EQ(entries[k].chord, cells[k].chord);
      sum = AddRounded(sum, values[std::size_t(cell)] * static_cast<long double>(cells[k].chord));
    }
    EXPECT_EQ(HalfOpenSum(l, n, rays[j], values), sum);
  }
}

// The walk for many rays against the plain walk: the same cells and chords, and the same sums
// for double and extended values, bit for bit.
TEST(ExactChordsTest, TheBeamsWalkIsThePlainWalkBitForBit) {
  std::mt19937_64 random(11);
  for (const auto& [l, n] : {std::pair{1, 1}, {1, 2}, {3, 7}, {1, 64}, {30, 5}, {2, 255}}) {
    const double o = LayoutScene(l, n).gridOrigin, w = double(l) * n;
    std::uniform_int_distribution<int> line(-1, n + 1);
    std::uniform_real_distribution<double> anywhere(o - w, o + 2 * w), unit(-1, 1);
    std::vector<Ray> rays = {
        {{o + 0.5, o - w}, {std::nextafter(o + 0.5, o + w), o + 2 * w}},  // rows a point wide
        {{o - 1e300, o}, {o + 1e300, o + 1}},  // crossings far from their exact values
        {{o, o}, {o + w, o + w}},              // corner to corner
        {{o + w, o}, {o, o + w}},              // and the other diagonal, x falling by row
    };
    for (int j = 0; j < 200; ++j) {
      rays.push_back({{o + line(random) * l, o + line(random) * l},
                      {o + line(random) * l, o + line(random) * l}});
      const Point corner{o + line(random) * l, o + line(random) * l};
      rays.push_back({corner, {anywhere(random), anywhere(random)}});
      rays.push_back({{anywhere(random), anywhere(random)}, {anywhere(random), anywhere(random)}});
      const double at = o + line(random) * l;
      rays.push_back({{at, anywhere(random)}, {at, anywhere(random)}});
    }
    std::vector<double> values(std::size_t(n) * n);
    for (double& v : values)
      v = unit(random);
    values[0] = INFINITY;  // a sum through it is infinite both ways
    const std::vector<long double> extended(values.begin(), values.end());
    HalfOpenWalker walker(l, n);
    std::vector<double> sums(rays.size()), extended_sums(rays.size());
    HalfOpenSums(walker, rays, values, sums);
    HalfOpenSums(walker, rays, extended, extended_sums);
    for (std::size_t j = 0; j < rays.size(); ++j) {
      SCOPED_TRACE("L " + std::to_string(l) + " N " + std::to_string(n) + " ray " +
                   std::to_string(j));
      std::vector<CellChordEntry> want;
      HalfOpenChords(l, n, rays[j], want);
      const std::span<const CellChordEntry> got = walker.Terms(rays[j], int(j % 4));
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got[k].cell, want[k].cell);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k].chord),
                  std::bit_cast<std::uint64_t>(want[k].chord));
      }
      const double sum = HalfOpenSum(l, n, rays[j], extended);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(sums[j]), std::bit_cast<std::uint64_t>(sum));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(extended_sums[j]), std::bit_cast<std::uint64_t>(sum));
    }
  }
}

TEST(ExactChordsTest, RayAlongAGridLineCountsOnceOnTheSideOfIncreasingCoordinate) {
  // N = 2, L = 30 at 270: the pass's ray runs along y = 48, the line between the rows; the
  // pass gives every cell 0, a beam gives the lower row 30 each.
  const Ray along = PlaceRay(LayoutScene(30, 2), 270);
  const std::vector<MetCell> cells = HalfOpenCells(30, 2, along);
  ASSERT_EQ(cells.size(), 2u);
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_EQ(cells[j].row, 1);
    EXPECT_EQ(cells[j].column, std::int32_t(j));
    EXPECT_EQ(cells[j].chord, 30.0);
  }
  // The entry is the end nearer P1, which lies on the left at 270 degrees.
  EXPECT_EQ(cells[0].entry.x, 18.0);
  EXPECT_EQ(cells[0].exit.x, 48.0);
  // The nominal beam's middle ray at 0, 90, 180 and 270 lies on the middle grid line of an
  // even grid: L N for cells of 1.
  const BeamGeometry g = MakeBeamGeometry(
      1, 128, {{"0", 0}, {"90", 90}, {"180", 180}, {"270", 270}}, std::nullopt, std::nullopt);
  const Sinogram sinogram = ComputeSinogram(g, std::vector<double>(128 * 128, 1.0));
  for (std::size_t at = 0; at < 4; ++at)
    EXPECT_EQ(sinogram.At(at, g.rayCount / 2), 128.0) << g.angles[at].text;
}

}  // namespace
}  // namespace pelimor
