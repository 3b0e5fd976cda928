/*
 * Writes volume geometries to JSON and parses them back, then feeds the parser damaged text and
 * checks the GeometryError it throws. The refusal test starts from one valid text and changes one
 * piece at a time, so each message can be traced to a single edit.
 */
#include "tomography/files/volume_geometry_file.h"

#include <gtest/gtest.h>

#include <string>

namespace pelimor {
namespace {

TEST(VolumeGeometryFileTest, EveryKindReadsBackAsWritten) {
  ConeRequest cone;
  // Angles such as 33.3, and 1e-7 further down, have no exact binary form, so equality holds only
  // if the text keeps enough digits to restore the same double.
  cone.angles = {0, 33.3, 290};
  cone.detectorOffset = {0.25, -1.5};
  ConeRequest arc = cone;
  arc.detector = VolumeDetector::kCylindrical;
  arc.helicalPitch = 7;
  ParallelRequest3D parallel;
  parallel.angles = {1e-7, 90, 179.5};
  for (const VolumeGeometry& g :
       {MakeConeGeometry({3, 4, 5}, 2, cone), MakeConeGeometry({6, 4, 4}, 1, arc),
        MakeParallelGeometry3D({2, 9, 7}, 3, parallel)})
    EXPECT_EQ(ParseVolumeGeometryJson(VolumeGeometryJson(g)), g) << VolumeGeometryJson(g);
}

TEST(VolumeGeometryFileTest, ABadFileIsRefusedNamingTheField) {
  const std::string good =
      R"({"kind": "cone", "detector": "flat", "volume_shape": [2, 2, 2], "block_length": 1,
          "detector_shape": [3, 3], "vectors": [[0, -40, 0, 0, 40, 0, 1, 0, 0, 0, 0, 1]]})";
  EXPECT_NO_THROW(ParseVolumeGeometryJson(good));
  struct Case {
    std::string from, to, message;
  };
  // The first occurrence of each "from" text is replaced. Indexes in the messages count from 0:
  // number 11 is the last of a view's twelve.
  for (const Case& c : std::initializer_list<Case>{
           {"\"cone\"", "\"fan\"",
            "The geometry file gives \"kind\" as \"fan\", not \"cone\" or "
            "\"parallel\""},
           {"[2, 2, 2]", "[2, 0, 2]",
            "The geometry file gives \"volume_shape\"[1] as 0, which is not a count"},
           {"[3, 3]", "[3.5, 3]",
            "The geometry file gives \"detector_shape\"[0] as 3.5, not a whole number"},
           {"0, 0, 1]]", "0, 1]]",
            "The geometry file gives view 0 of \"vectors\" 11 numbers, "
            "not 12"},
           {"0, 0, 1]]", "0, 0, \"1\"]]",
            "The geometry file gives number 11 of view 0 of \"vectors\" as \"1\""},
           {"\"vectors\"", "\"vector\"", "The geometry file has no \"vectors\""},
       }) {
    std::string text = good;
    text.replace(text.find(c.from), c.from.size(), c.to);
    try {
      ParseVolumeGeometryJson(text);
      ADD_FAILURE() << text;
    } catch (const GeometryError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  try {
    // Forty characters end inside the key "volume_shape", so the text breaks off in an open
    // string.
    ParseVolumeGeometryJson(good.substr(0, 40));
    ADD_FAILURE();
  } catch (const GeometryError& e) {
    // Only the start is compared, which leaves the parser's own wording after it free.
    EXPECT_EQ(std::string(e.what()).rfind("The geometry file is not JSON: ", 0), 0u) << e.what();
  }
  try {
    ParseVolumeGeometryJson("[1, 2]");
    ADD_FAILURE();
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), "The geometry file must hold one object");
  }
  // A source inside the volume: the geometry's own check.
  std::string inside = good;
  // Two blocks of length 1 span -1 to 1 about the origin, so a source at y = 0.5 lies within.
  inside.replace(inside.find("0, -40, 0"), 9, "0, 0.5, 0");
  EXPECT_THROW(ParseVolumeGeometryJson(inside), GeometryError);
}

}  // namespace
}  // namespace pelimor
