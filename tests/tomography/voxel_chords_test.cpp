// Every voxel chord of the 3D geometries checked against an independent computation in exact
// rational arithmetic from the ray's two ends: the line's crossings with every grid plane,
// sorted, and each piece between two crossings given to the voxel that holds its midpoint.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tomography/geometry/volume_geometry.h"
#include "tomography/projection/projector3d.h"
#include "tracing/voxel_walk.h"
#include "volume_requests.h"

namespace pelimor {
namespace {

using testing::Cone;
using testing::Even;
using testing::Parallel;
using testing::Threads;

// What the exact computation finds for one line. A voxel missing from the map has no chord.
struct Exact {
  std::map<std::int64_t, double> chords;  // voxel -> chord
  double length = 0;                      // inside the volume
};

// One conversion to double keeps 53 bits at most. The subtraction is exact, so converting the
// remainder separately recovers further bits for the long double.
long double ToLong(const mpq_class& q) {
  const double high = q.get_d();
  const mpq_class rest = q - mpq_class(high);
  return static_cast<long double>(high) + static_cast<long double>(rest.get_d());
}

// Rounds towards minus infinity, unlike integer division: -1/2 gives -1, so a point just before
// the volume is not taken for cell 0.
mpz_class Floor(const mpq_class& q) {
  mpz_class f;
  mpz_fdiv_q(f.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
  return f;
}

// Describes the line as p1 + t * (p2 - p1) and works on t in rationals, so comparisons between
// crossings are exact. The range of t is not cut to 0..1: chords belong to the whole line through
// both points, even where the points themselves lie inside the volume or to one side of it.
Exact ExactChords(VolumeShape shape, std::int32_t l, const Ray3& ray) {
  const std::array<std::int32_t, 3> n{shape.columns, shape.rows, shape.slices};
  std::array<mpq_class, 3> lo, start, d;
  for (std::size_t a = 0; a < 3; ++a) {
    // The volume is centred on the origin. Five cells of length 3 start at -7.5, which a rational
    // holds without rounding.
    lo[a] = mpq_class(-l) * n[a] / 2;
    start[a] = mpq_class(ray.p1[a]);
    d[a] = mpq_class(ray.p2[a]) - start[a];
  }
  Exact exact;
  // Equal ends give no direction. Returning here also guarantees that at least one axis below sets
  // enter and leave.
  if (d[0] == 0 && d[1] == 0 && d[2] == 0)
    return exact;
  std::optional<mpq_class> enter, leave;
  for (std::size_t a = 0; a < 3; ++a) {
    const mpq_class hi = lo[a] + mpq_class(l) * n[a];
    // A line that never moves along this axis has no crossings with its planes, and dividing by d
    // would be a division by zero. The near face counts as inside and the far one as outside: with
    // 3 rows of length 1, y = -1.5 is in row 0 and y = 1.5 is in none.
    if (d[a] == 0) {
      if (start[a] < lo[a] || start[a] >= hi)
        return exact;  // outside, or in the far face: no voxel holds it
      continue;
    }
    mpq_class t0 = (lo[a] - start[a]) / d[a], t1 = (hi - start[a]) / d[a];
    if (t0 > t1)
      std::swap(t0, t1);
    // The line is inside the volume from its last entry to its first exit over all axes. An empty
    // optional stands for no limit yet.
    enter = enter ? std::max(*enter, t0) : t0;
    leave = leave ? std::min(*leave, t1) : t1;
  }
  // Equality means that the line only touches an edge or corner, which leaves no length.
  if (!(*enter < *leave))
    return exact;
  std::vector<mpq_class> ts{*enter, *leave};
  for (std::size_t a = 0; a < 3; ++a) {
    if (d[a] == 0)
      continue;
    for (std::int32_t p = 0; p <= n[a]; ++p) {
      const mpq_class t = (lo[a] + mpq_class(l) * p - start[a]) / d[a];
      // Strict, because both limits are in the list already.
      if (t > *enter && t < *leave)
        ts.push_back(t);
    }
  }
  std::sort(ts.begin(), ts.end());
  // A line through an edge or corner meets two or three planes at the same t. Exact values compare
  // equal there, so the repeats vanish and no piece has zero length.
  ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
  // The distance between the two points turns a difference in t into a length.
  const long double length = std::sqrt(ToLong(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  for (std::size_t j = 0; j + 1 < ts.size(); ++j) {
    // Between neighbouring crossings the line stays in one voxel, and the midpoint is clear of the
    // planes it crosses. Where the line lies in a plane, the floor below picks the voxel on the
    // higher side.
    const mpq_class middle = (ts[j] + ts[j + 1]) / 2;
    std::array<std::int64_t, 3> cell{};
    bool inside = true;
    for (std::size_t a = 0; a < 3; ++a) {
      const mpz_class c = Floor((start[a] + middle * d[a] - lo[a]) / l);
      inside = inside && c >= 0 && c < n[a];
      cell[a] = c.get_si();
    }
    if (!inside)
      continue;
    const double piece = static_cast<double>(ToLong(ts[j + 1] - ts[j]) * length);
    // Columns run fastest, then rows, then slices, the same numbering as the walker's indexes and
    // the matrix's columns.
    exact.chords[(cell[2] * n[1] + cell[1]) * n[0] + cell[0]] += piece;
    exact.length += piece;
  }
  return exact;
}

struct Entry {
  std::int64_t index;
  double chord;
};

// Receives the voxels a walk hands on and keeps them in order of arrival. It refers to the
// caller's vector, which must outlive it.
struct ListSink {
  std::vector<Entry>& out;
  void Take(std::int64_t index, double chord) { out.push_back({index, chord}); }
};

// Chords differ from the exact ones by the rounding of their crossings, a few units in the last
// place of the largest coordinate; a sliver the exact walk lacks is no longer than that.
void ExpectChords(VolumeShape shape, std::int32_t l, const Ray3& ray, const std::vector<Entry>& got,
                  const std::string& where) {
  const Exact exact = ExactChords(shape, l, ray);
  // Rounding errors grow with the largest number involved, be it the volume's side or an end of
  // the ray.
  double scale = l * double(std::max({shape.columns, shape.rows, shape.slices}));
  for (std::size_t a = 0; a < 3; ++a)
    scale = std::max({scale, std::fabs(ray.p1[a]), std::fabs(ray.p2[a])});
  // For a largest coordinate of 100 this is 64 * 2.2e-16 * 100, about 1.4e-12.
  const double tolerance = 64 * std::ldexp(1.0, -52) * scale;
  std::map<std::int64_t, double> ours;
  double total = 0;
  std::int64_t previous = -1;
  for (const Entry& e : got) {
    // Starting from -1 makes the first index 0 or more, and strict growth rules out repeats, so no
    // entry in the map below overwrites another.
    EXPECT_GT(e.index, previous) << where << ": not in the volume's order";
    previous = e.index;
    EXPECT_GT(e.chord, 0) << where;
    ours[e.index] = e.chord;
    total += e.chord;
  }
  for (const auto& [index, chord] : exact.chords) {
    const auto found = ours.find(index);
    // A voxel absent from the result counts as a chord of 0, which passes only if the exact chord
    // is itself within the tolerance.
    EXPECT_NEAR(found == ours.end() ? 0.0 : found->second, chord, tolerance)
        << where << ", voxel " << index;
  }
  for (const auto& [index, chord] : ours) {
    // The other direction: voxels that the exact computation does not have.
    if (!exact.chords.contains(index)) {
      EXPECT_LE(chord, tolerance) << where << ": voxel " << index << " is not on the line";
    }
  }
  // Each entry may add its own error, so the tolerance grows with their number. The extra 1 keeps
  // it above 0 for an empty row.
  EXPECT_NEAR(total, exact.length, tolerance * double(got.size() + 1)) << where;
}

// Collects one stored row, one ray's voxels, in storage order, so that ExpectChords can check the
// order too.
std::vector<Entry> Row(const SystemMatrix& a, Eigen::Index row) {
  std::vector<Entry> entries;
  for (SystemMatrix::InnerIterator it(a, row); it; ++it)
    entries.push_back({it.col(), it.value()});
  return entries;
}

// Seven fixed angles include the axes and diagonals, where rays run parallel to grid planes or
// meet edges. Three random ones cover the general case.
std::vector<double> Angles(std::mt19937_64& random, double turn) {
  std::vector<double> angles{0, 45, 90, 135, 180, 270, 30};
  std::uniform_real_distribution<double> any(0, turn);
  for (int j = 0; j < 3; ++j)
    angles.push_back(any(random));
  return angles;
}

// A random frame: source a distance away in any direction, a detector tilted every way.
std::vector<ViewVector> RandomVectors(std::mt19937_64& random, VolumeBeam beam, double reach,
                                      int views) {
  std::normal_distribution<double> normal;
  std::vector<ViewVector> vectors;
  for (int v = 0; v < views; ++v) {
    // Three independent normal values, once divided by their length, favour no direction.
    std::array<double, 3> dir{normal(random), normal(random), normal(random)};
    const double norm = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    ViewVector vec{};
    for (std::size_t a = 0; a < 3; ++a) {
      // For a cone beam the first three numbers are the source, 2 * reach from the origin, with
      // the detector's centre about 1.5 * reach away on the opposite side. For a parallel beam
      // they are the ray direction, left at its random length, and the detector sits near the
      // origin.
      vec[a] = beam == VolumeBeam::kCone ? -2 * reach * dir[a] / norm : dir[a];
      vec[3 + a] = (beam == VolumeBeam::kCone ? 1.5 * reach * dir[a] / norm : 0) +
                   0.1 * reach * normal(random);
      // The detector's two step vectors are drawn independently, so they are in general neither
      // perpendicular nor equally long.
      vec[6 + a] = 0.3 * normal(random);
      vec[9 + a] = 0.3 * normal(random);
    }
    vectors.push_back(vec);
  }
  return vectors;
}

TEST(VoxelChordsTest, EveryRowOfTheMatrixHasTheExactChordsOfItsRay) {
  std::mt19937_64 random(31);
  struct Case {
    std::string name;
    VolumeGeometry geometry;
  };
  std::vector<Case> cases;
  for (const std::int32_t l : {1, 3}) {
    // One volume with three different sides, so that swapped axes show, and one only a single
    // slice thick.
    const VolumeShape odd{5, 4, 6}, flat{1, 7, 3};
    const std::string at = " L " + std::to_string(l);
    cases.push_back({"cone" + at, MakeConeGeometry(odd, l, Cone(Angles(random, 360)))});
    // The values go by position, so they depend on the order of the fields in ConeRequest.
    ConeRequest tilted{Angles(random, 360),         13.0 * l,    5.0 * l, std::pair{7, 9},
                       std::pair{0.9 * l, 1.3 * l}, {0.4, -1.7}, 0,       VolumeDetector::kFlat};
    cases.push_back({"cone offset" + at, MakeConeGeometry(flat, l, tilted)});
    ConeRequest curved{Angles(random, 360),
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       {0.5, 2.0},
                       0,
                       VolumeDetector::kCylindrical};
    cases.push_back({"cylindrical" + at, MakeConeGeometry(odd, l, curved)});
    std::vector<double> turns = Angles(random, 720);
    // Views past a full turn matter on a helix: 340 and 700 degrees look the same way from
    // different heights.
    turns.push_back(700);
    ConeRequest helix{turns,        std::nullopt, std::nullopt, std::pair{5, 7},
                      std::nullopt, {0, 0},       4.0 * l,      VolumeDetector::kFlat};
    cases.push_back({"helical" + at, MakeConeGeometry(odd, l, helix)});
    cases.push_back(
        {"parallel" + at, MakeParallelGeometry3D(odd, l, Parallel(Angles(random, 180)))});
    ParallelRequest3D shifted{
        Angles(random, 180), std::pair{4, 8}, std::pair{0.7 * l, 1.1 * l}, {0.3, -0.45}};
    cases.push_back({"parallel offset" + at, MakeParallelGeometry3D(flat, l, shifted)});
    for (const VolumeBeam beam : {VolumeBeam::kCone, VolumeBeam::kParallel}) {
      cases.push_back(
          {std::string(VolumeBeamName(beam)) + " vectors" + at,
           MakeVectorGeometry(odd, l, RandomVectors(random, beam, 8.0 * l, 6), 5, 6, beam)});
    }
  }
  for (const Case& c : cases) {
    const VolumeGeometry& g = c.geometry;
    const SystemMatrix a = BuildVolumeSystemMatrix(g, Threads(3));
    for (std::int64_t view = 0; view < g.Views(); ++view) {
      for (std::int32_t j = 0; j < g.detectorRows; ++j) {
        for (std::int32_t k = 0; k < g.detectorColumns; ++k) {
          // Matrix rows are numbered by view, then detector row, then detector column. With 5 rows
          // of 7 pixels, view 1, row 2, column 3 is (5 + 2) * 7 + 3 = 52.
          const std::int64_t row = (view * g.detectorRows + j) * g.detectorColumns + k;
          // The exact side starts from the same VolumeRay ends, so this compares chords and their
          // place in the matrix, not where the geometry puts its rays.
          ExpectChords(g.volume, g.blockLength, VolumeRay(g, view, j, k), Row(a, row),
                       c.name + " view " + std::to_string(view) + " pixel " + std::to_string(j) +
                           "," + std::to_string(k));
        }
      }
    }
  }
}

// Lines through edges and corners, and lying in grid planes, from exact ends.
TEST(VoxelChordsTest, LinesThroughEdgesCornersAndPlanesLoseNothing) {
  // Slices, rows, columns: at length 1 the volume spans 2.5 either way in x, 1.5 in y and 2 in z,
  // and three times that at length 3.
  const VolumeShape shape{4, 3, 5};
  const struct {
    std::int32_t l;
    Ray3 ray;
  } lines[] = {
      {1, {{-10, -10, -10}, {10, 10, 10}}},     // through the corners of the middle
      {1, {{-2.5, -1.5, -2}, {2.5, 1.5, 2}}},   // corner to corner
      {1, {{-9, 0, 0}, {9, 0, 0}}},             // along an edge, in two planes
      {1, {{-9, -1.5, 0}, {9, -1.5, 0}}},       // in the top face and a slice plane
      {1, {{-9, 1.5, 0.25}, {9, 1.5, 0.25}}},   // in the bottom face: none holds it
      {1, {{0.5, -9, 2}, {0.5, 9, 2}}},         // in the far slice face
      {1, {{0.5, -9, -2}, {0.5, 9, -2}}},       // in the near slice face
      {1, {{-0.5, 0.5, -7}, {-0.5, 0.5, 7}}},   // along z through corners
      {3, {{-30, -20, 0}, {30, 20, 0}}},        // in a plane, through edges
      {3, {{-7.5, -4.5, -6}, {7.5, 4.5, 6}}},   // corner to corner
      {3, {{-1.5, -20, -20}, {-1.5, 20, 20}}},  // in a column plane, diagonal
      {3, {{7.5, 0, 0}, {7.5, 1, 1}}},          // in the right face
      {3, {{0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}}},  // no length
  };
  for (const auto& line : lines) {
    // The walker takes its counts in x, y, z order, the reverse of VolumeShape's.
    VoxelWalker walker({shape.columns, shape.rows, shape.slices}, line.l);
    std::vector<Entry> got;
    ListSink sink{got};
    walker.Walk(line.ray.p1, line.ray.p2, sink);
    const std::string where =
        "L " + std::to_string(line.l) + " from (" + std::to_string(line.ray.p1[0]) + ", " +
        std::to_string(line.ray.p1[1]) + ", " + std::to_string(line.ray.p1[2]) + ")";
    ExpectChords(shape, line.l, line.ray, got, where);
    // Exact ends on the grid's planes give exact crossings: no sliver at all.
    const Exact exact = ExactChords(shape, line.l, line.ray);
    // ExpectChords lets a surplus voxel pass if its chord is within the tolerance; equal counts
    // exclude even that.
    EXPECT_EQ(got.size(), exact.chords.size()) << where;
  }
}

// Ends anywhere within the geometry's limits, on grid planes or not, near each other or far:
// the walk ends, hands on voxels in order, and the chords add up to the line's length inside.
TEST(VoxelChordsTest, RandomLinesOfEveryScaleAddUpToTheirLengthInside) {
  // A fixed seed, so that a failing line number can be run again.
  std::mt19937_64 random(99);
  std::uniform_int_distribution<int> pick(0, 5), side(1, 9), length(1, 3);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int line = 0; line < 3000; ++line) {
    const VolumeShape shape{side(random), side(random), side(random)};
    const std::int32_t l = length(random);
    std::array<double, 3> p1{}, p2{};
    for (std::size_t a = 0; a < 3; ++a) {
      // Twice the half side of the largest volume, 9 cells, so ends fall both inside and outside.
      const double half = l * 9.0;
      auto end = [&]() {
        switch (pick(random)) {
          case 0:
            return std::round(unit(random) * half);  // on a plane, mostly
          case 1:
            // Ends this far away leave few digits for the position inside the volume.
            return unit(random) * 1e9;
          case 2:
            // Close to the origin: two such ends make a very short base for the line's direction.
            return unit(random) * 1e-7;
          default:
            return unit(random) * half * 2;
        }
      };
      p1[a] = end();
      // One time in six or more the coordinate stays the same, which makes the line parallel to
      // this axis's planes. If that happens on all three axes the line has no length, and both
      // sides must give nothing.
      p2[a] = pick(random) == 0 ? p1[a] : end();
    }
    std::vector<Entry> got;
    ListSink sink{got};
    VoxelWalker walker({shape.columns, shape.rows, shape.slices}, l);
    walker.Walk(p1, p2, sink);
    const Exact exact = ExactChords(shape, l, {p1, p2});
    double total = 0;
    for (std::size_t j = 0; j < got.size(); ++j) {
      // ASSERT rather than EXPECT: the first bad entry ends the test instead of flooding the
      // output over 3000 lines.
      ASSERT_GE(got[j].index, 0);
      ASSERT_LT(got[j].index, shape.Voxels());
      if (j > 0) {
        ASSERT_GT(got[j].index, got[j - 1].index);
      }
      ASSERT_GT(got[j].chord, 0);
      total += got[j].chord;
    }
    double scale = l * 9.0;
    for (std::size_t a = 0; a < 3; ++a)
      scale = std::max({scale, std::fabs(p1[a]), std::fabs(p2[a])});
    // The tolerance follows the farthest end: at 1e9 it is about 2.2e-4. Only the sum is compared
    // here; chords voxel by voxel are the business of the tests above.
    EXPECT_NEAR(total, exact.length, 1e3 * std::ldexp(1.0, -52) * scale) << "line " << line;
  }
}

TEST(VoxelChordsTest, AWalkOverPartsOfTheVolumeHandsOnTheSameChords) {
  std::mt19937_64 random(7);
  const VolumeShape shape{9, 6, 7};
  const VolumeGeometry g = MakeVectorGeometry(
      shape, 2, RandomVectors(random, VolumeBeam::kCone, 20, 4), 6, 6, VolumeBeam::kCone);
  // One walker serves every ray, both whole and in parts, so a walk must leave nothing behind that
  // alters the next.
  VoxelWalker walker({shape.columns, shape.rows, shape.slices}, 2);
  for (std::int64_t view = 0; view < g.Views(); ++view) {
    for (std::int32_t j = 0; j < 6; ++j) {
      for (std::int32_t k = 0; k < 6; ++k) {
        const Ray3 ray = VolumeRay(g, view, j, k);
        std::vector<Entry> whole, parts;
        ListSink all{whole}, some{parts};
        walker.Walk(ray.p1, ray.p2, all);
        // The parts are given as first and end slice, then first and end row. They start at slices
        // 0, 4, 8 and rows 0, 5, so the last ones reach past the 9 slices and 6 rows, and the walk
        // has to stop at the volume's own edge.
        for (std::int32_t s = 0; s < 9; s += 4) {
          for (std::int32_t r = 0; r < 6; r += 5)
            walker.Walk(ray.p1, ray.p2, some, {s, s + 4, r, r + 5});
        }
        // Each part arrives in its own order, and a later part can hold lower indexes than an
        // earlier one. The whole walk is already in index order.
        std::sort(parts.begin(), parts.end(),
                  [](const Entry& a, const Entry& b) { return a.index < b.index; });
        ASSERT_EQ(whole.size(), parts.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
          EXPECT_EQ(whole[i].index, parts[i].index);
          // Equal to the last bit: limiting a walk to a part must not change how its crossings are
          // rounded.
          EXPECT_EQ(whole[i].chord, parts[i].chord);
        }
      }
    }
  }
}

}  // namespace
}  // namespace pelimor
