// Geometry as data: every kind of beam through its JSON and CSV texts and back, the named
// kinds as vectors, and what a geometry file or a view may not say.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tomography/files/geometry_json.h"
#include "tomography/files/sinogram_file.h"
#include "tomography/geometry/vector_beam.h"
#include "tomography/projection/phantom.h"
#include "tomography/projection/sinogram.h"

namespace pelimor {
namespace {

// Tests pick kinds from this list by position: [0] is the parallel sweep whose angle text gets
// renamed, and [4] is the parallel vector beam whose JSON and CSV texts are edited below. Add new
// kinds at the end, or those edits will look for text that is not there.
std::vector<BeamGeometry> EveryKind() {
  // The step is written with a decimal comma, so view 1 stands at 22.5 degrees, which the renaming
  // in the first test relies on.
  const std::vector<Angle> sweep = SweepAngles("0", "22,5", "160", {','});
  return {
      MakeBeamGeometry(3, 8, sweep, 13, 2.5),
      MakeBeamGeometry(30, 3, EvenAngles(5), std::nullopt, std::nullopt, RaysFrom::kPass),
      WithDetectorOffset(MakeFanGeometry(2, 8, EvenAngles(7, {}, 360), {60.0, 25.0}), -1.25),
      MakeFanGeometry(2, 8, sweep, {40.0, 40.0, Detector::kEquiangular}, 15),
      MakeVectorGeometry(2, 8, VectorKind::kParallel,
                         {{0, 1, 0.5, 0, 1.5, 0.1}, {-0.6, 0.8, 0, 0, 0.8, 0.6}}, 17),
      MakeVectorGeometry(2, 8, VectorKind::kFan,
                         {{0, -40, 1, 30, 2, 0}, {41, 3, -25, 0, 0.3, 1.9}, {-9, 50, 0, -20, 2, 0}},
                         19),
  };
}

TEST(GeometryFileTest, EveryKindReadsBackBitForBitFromItsJsonAndItsCsv) {
  for (const BeamGeometry& g : EveryKind()) {
    const std::vector<double> head = MakePhantom(Phantom::kSheppLogan, g.cellCount);
    const std::string json = FormatGeometryJson(g);
    SCOPED_TRACE(json);
    const BeamGeometry back = ParseGeometryJson(json);
    // Comparing the texts also covers what SameGeometry passes over, such as how the angles were
    // written.
    EXPECT_EQ(FormatGeometryJson(back), json);
    EXPECT_TRUE(SameGeometry(back, g));
    for (std::size_t j = 0; j < g.angles.size(); ++j)
      EXPECT_EQ(back.angles[j].text, g.angles[j].text);
    const Sinogram s = ComputeSinogram(g, head);
    // Exact equality is meant: a coordinate that lost even its last bit in the text could move a
    // ray and change its sum.
    EXPECT_EQ(ComputeSinogram(back, head).values, s.values);
    const std::string csv = FormatSinogramCsv(s);
    const Sinogram read = ParseSinogramCsv(csv);
    EXPECT_TRUE(SameGeometry(read.geometry, g));
    EXPECT_EQ(read.values, s.values);
    // Writing the parsed sinogram again must give the same text, so reading and writing can be
    // repeated without drift.
    EXPECT_EQ(FormatSinogramCsv(read), csv);
  }
  // Angle texts say how a sweep wrote its angles; they do not change the rays.
  BeamGeometry renamed = EveryKind()[0];
  // Only the text changes; the degrees stay at 22.5, so the rays are the same while the JSON
  // differs.
  renamed.angles[1].text = "22.50";
  EXPECT_TRUE(SameGeometry(renamed, EveryKind()[0]));
  EXPECT_NE(FormatGeometryJson(renamed), FormatGeometryJson(EveryKind()[0]));
  EXPECT_FALSE(SameGeometry(WithDetectorOffset(renamed, 0.5), renamed));
}

// The named kinds with a flat detector are vectors: as a vector beam they give the same rays,
// up to the roundings of their ends.
TEST(GeometryFileTest, NamedKindsAreTheirVectors) {
  for (const BeamGeometry& g : EveryKind()) {
    const std::vector<double> head = MakePhantom(Phantom::kSheppLogan, g.cellCount);
    // An equiangular detector has its rays evenly spaced in angle, not along a line, so one step
    // vector per view cannot place them and no vectors are expected.
    const std::optional<VectorBeam> vectors = VectorsOf(g);
    if (g.fan && g.fan->detector == Detector::kEquiangular) {
      EXPECT_FALSE(vectors);
      continue;
    }
    // This has to stop the test on failure, because the optional is dereferenced right after.
    ASSERT_TRUE(vectors);
    // The ray count is handed on from the named beam so that both sinograms have the same layout
    // and can be compared index by index.
    const BeamGeometry as_vectors =
        MakeVectorGeometry(g.blockLength, g.cellCount, vectors->kind, vectors->views, g.rayCount);
    // The pass's rays run a little off their angle.
    for (std::size_t j = 0; j < g.angles.size() && g.raysFrom == RaysFrom::kNominal; ++j)
      EXPECT_NEAR(std::remainder(as_vectors.angles[j].degrees - g.angles[j].degrees, 360.0), 0.0,
                  1e-9);
    // The tolerance grows with the grid's side, blockLength * cellCount: for blocks of 2 and 8
    // cells it is 1.6e-8.
    const Sinogram a = ComputeSinogram(g, head), b = ComputeSinogram(as_vectors, head);
    for (std::size_t i = 0; i < a.values.size(); ++i)
      ASSERT_NEAR(b.values[i], a.values[i], 1e-9 * g.blockLength * g.cellCount) << i;
  }
}

// Returning "accepted" when nothing is thrown makes a missing refusal show up as a plain text
// mismatch in EXPECT_EQ, instead of needing a separate check.
std::string Message(const std::function<void()>& make) {
  try {
    make();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "accepted";
}

TEST(GeometryFileTest, WhatCannotBeAGeometryIsRefusedNamingTheField) {
  const std::string good = FormatGeometryJson(EveryKind()[4]);
  // Works on a copy and replaces the first match only. The searched text must occur in the good
  // JSON: otherwise find gives npos and replace throws std::out_of_range outside Message, ending
  // the test. A change to how numbers or spaces are formatted therefore needs these strings
  // changed too.
  const auto edited = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each text has one thing wrong, so each message pins one check. For example, rays along (0, 1)
  // with a step of (0, 2) have a cross product of 0 * 2 - 1 * 0 = 0: all rays of the view would
  // fall on one line. The parse messages include the JSON library's own wording.
  const struct {
    std::string text;
    std::string message;
  } files[] = {
      {"{\"format\": ",
       "the geometry does not parse as JSON: parse error at line 1, column 12: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {std::string(100, '['), "the geometry nests deeper than 8 levels"},
      {edited("\"rays\": 17", "\"rays\": 1e400"),
       "the geometry does not parse as JSON: number overflow parsing '1e400'"},
      {"[1, 2]", "the geometry must be a JSON object"},
      {edited("\"rays\": 17,", ""), "the geometry has no \"rays\""},
      {edited("\"rays\": 17", "\"rays\": 17.5"), "the geometry's \"rays\" must be a whole number"},
      {edited("\"beam\": \"parallel\"", "\"beam\": \"cone\""),
       "the geometry's \"beam\" must be \"parallel\" or \"fan\" (it is \"cone\")"},
      {edited("[0, 1, 0.5, 0, 1.5, 0.1]", "[0, 1, 0.5, 0, 1.5]"),
       "the geometry's \"vectors[0]\" must be six numbers"},
      {edited("[0, 1, 0.5, 0, 1.5, 0.1]", "[0, 1, 0.5, 0, 0, 0]"),
       "The step of view 0 must not be zero (it is 0, 0)"},
      {edited("[0, 1, 0.5, 0, 1.5, 0.1]", "[0, 1, 0.5, 0, 0, 2]"),
       "The step of view 0 must not run along the rays (it is 0, 2)"},
      {edited("[0, 1, 0.5, 0, 1.5, 0.1]", "[0, 1, 0.5, 1e300, 1, 0]"),
       "The centre-y of view 0 must be finite and at most 1000000000 pixels from the grid's "
       "centre (it is 1E300)"},
      {edited("[0, 1, 0.5, 0, 1.5, 0.1]", "[0, \"1\", 0.5, 0, 1.5, 0.1]"),
       "the geometry's \"vectors[0][1]\" must be a number"},
  };
  for (const auto& file : files)
    EXPECT_EQ(Message([&] { ParseGeometryJson(file.text); }), file.message) << file.text;

  // A fan's source inside the grid (of side 16) or on its edge, and a source on its detector.
  EXPECT_EQ(Message([] {
              // The grid reaches from -8 to 8, so a source at (0, -8) is exactly on the edge; the
              // bound is strict.
              MakeVectorGeometry(2, 8, VectorKind::kFan, {{0, -8, 0, 30, 1, 0}}, 5);
            }),
            "The source of view 0 must lie outside the grid, more than 8 pixels from its centre "
            "along x or y (it is 0, -8)");
  EXPECT_EQ(Message([] {
              // At (0, -9) the source passes the grid check, so the detector check is reached: its
              // line x = 0 through (0, 30) with step (0, 1) also holds the source.
              MakeVectorGeometry(2, 8, VectorKind::kFan, {{0, -9, 0, 30, 0, 1}}, 5);
            }),
            "The detector of view 0 must not run through the source (it is 0, 30)");
  EXPECT_EQ(Message([] { WithDetectorOffset(EveryKind()[4], 1.5); }),
            "The detector offset is for the named beams; a vector beam's views place its "
            "detector (it is 1.5)");
  EXPECT_EQ(Message([] { MakeVectorGeometry(2, 8, VectorKind::kParallel, {}, 5); }),
            "The number of views must be from 1 to 1048576 (it is 0)");
  EXPECT_EQ(Message([] {
              // The six numbers are the ray's or source's x and y, the detector's centre x and y,
              // then the step's x and y, so the NAN in fifth place is reported as step-x.
              MakeVectorGeometry(2, 8, VectorKind::kParallel, {{0, 1, 0, 0, NAN, 1}}, 5);
            }),
            "The step-x of view 0 must be finite and at most 1000000000 pixels from the grid's "
            "centre (it is NAN)");

  // A CSV whose views are cut short, or whose rows do not follow its views.
  const std::string csv =
      FormatSinogramCsv(ComputeSinogram(EveryKind()[4], std::vector<double>(64, 1.0)));
  std::string short_view = csv;
  // The 19 is the length of the searched line; dropping its last number leaves five.
  short_view.replace(short_view.find("# 0,1,0.5,0,1.5,0.1"), 19, "# 0,1,0.5,0,1.5");
  EXPECT_EQ(Message([&] { ParseSinogramCsv(short_view); }),
            "line 4: expected six numbers for view 0, found 5");
  std::string moved = csv;
  // View lines start with "# ", so the first "\n0," is the start of the first data row, whose
  // angle is view 0's 0 degrees. Writing 1 there makes the row disagree with its view.
  moved.replace(moved.find("\n0,"), 3, "\n1,");
  EXPECT_EQ(Message([&] { ParseSinogramCsv(moved); }), "line 7: the angle 1 is not view 0's, 0");
}

}  // namespace
}  // namespace pelimor
