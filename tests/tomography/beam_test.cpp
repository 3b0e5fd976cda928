#include "beam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "number_text.h"

namespace pelimor {
namespace {

std::vector<std::string> Texts(const std::vector<Angle>& angles) {
  std::vector<std::string> texts;
  for (const Angle& a : angles)
    texts.push_back(a.text);
  return texts;
}

TEST(BeamTest, DefaultsCoverTheDiagonalWithOneRayPerCellWidth) {
  // L = 30, N = 3: R = 64, so K = 2 * ceil(64 / 30) + 1.
  const BeamGeometry g = MakeBeamGeometry(30, 3, EvenAngles(1));
  EXPECT_EQ(g.spacing, 30.0);
  EXPECT_EQ(g.rayCount, 7);
  const BeamGeometry fine = MakeBeamGeometry(30, 3, EvenAngles(1), std::nullopt, 0.5);
  EXPECT_EQ(fine.rayCount, 2 * 128 + 1);
  EXPECT_EQ(MakeBeamGeometry(30, 3, EvenAngles(1), 4).rayCount, 4);
}

TEST(BeamTest, MiddleRayIsTheCentralRayAndOthersAreTranslatedAlongTheNormal) {
  const BeamGeometry g = MakeBeamGeometry(30, 3, EvenAngles(1), 5, 7.5);
  const SceneLayout layout = LayoutScene(30, 3);
  for (const double degrees : {0.0, 33.0, 60.0, 90.0, 180.0, 271.5}) {
    SCOPED_TRACE(degrees);
    const Ray central = PlaceRay(layout, degrees);
    const std::vector<Ray> beam = ParallelBeam(g, degrees);
    ASSERT_EQ(beam.size(), 5u);
    EXPECT_EQ(beam[2].p1.x, central.p1.x);
    EXPECT_EQ(beam[2].p1.y, central.p1.y);
    EXPECT_EQ(beam[2].p2.x, central.p2.x);
    EXPECT_EQ(beam[2].p2.y, central.p2.y);
    const double dx = central.p2.x - central.p1.x;
    const double dy = central.p2.y - central.p1.y;
    const double length = std::hypot(dx, dy);
    for (int k = 0; k < 5; ++k) {
      // Signed distance from the central line, positive on the side of (dy, -dx).
      const double s1 =
          ((beam[k].p1.x - central.p1.x) * dy - (beam[k].p1.y - central.p1.y) * dx) / length;
      const double s2 =
          ((beam[k].p2.x - central.p1.x) * dy - (beam[k].p2.y - central.p1.y) * dx) / length;
      EXPECT_NEAR(s1, (k - 2) * 7.5, 1e-12);
      EXPECT_NEAR(s2, (k - 2) * 7.5, 1e-12);
    }
  }
  // Positive offsets lie to the right at 0 degrees and below at 90.
  EXPECT_GT(ParallelBeam(g, 0.0)[4].p1.x, PlaceRay(layout, 0.0).p1.x + 7);
  EXPECT_GT(ParallelBeam(g, 90.0)[4].p1.y, PlaceRay(layout, 90.0).p1.y + 7);
}

TEST(BeamTest, TranslatedEndsAreFormedInExtendedPrecision) {
  // In double arithmetic the end would be 77.299777231877158.
  const BeamGeometry g = MakeBeamGeometry(30, 3, EvenAngles(1), 5, 7.3);
  const Ray ray = ParallelBeam(g, 0.0)[3];
  EXPECT_EQ(ray.p1.x, 77.299777231877144);
  EXPECT_EQ(ray.p1.y, 5.0570295096240399);
}

TEST(BeamTest, AnglesSpreadOverHalfATurnOrFollowTheSweep) {
  EXPECT_EQ(Texts(EvenAngles(4)), (std::vector<std::string>{"0", "45", "90", "135"}));
  EXPECT_EQ(EvenAngles(7)[1].degrees, 180.0 / 7.0);
  EXPECT_EQ(Texts(SweepAngles("0", "0.1", "1")),
            (std::vector<std::string>{"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8",
                                      "0.9", "1"}));
  // A start above the end still gives its one pass, as the sweep does.
  EXPECT_EQ(Texts(SweepAngles("5", "1", "2")), std::vector<std::string>{"5"});
  EXPECT_THROW(SweepAngles("0", "x", "2"), NumberTextError);
}

TEST(BeamTest, GeometryThatCannotWorkIsRefusedNamingTheLimit) {
  auto message = [](auto make) {
    try {
      make();
    } catch (const GeometryError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const struct {
    std::function<void()> make;
    std::string text;
  } cases[] = {
      {[] { MakeBeamGeometry(30, 3, EvenAngles(1), 0); },
       "The ray count must be from 1 to 4194304 (it is 0)"},
      {[] { MakeBeamGeometry(30, 3, EvenAngles(1), std::nullopt, 0.0); },
       "The ray spacing must be positive and finite (it is 0)"},
      {[] { MakeBeamGeometry(30, 3, EvenAngles(1), std::nullopt, -1.0); },
       "The ray spacing must be positive and finite (it is -1)"},
      {[] { MakeBeamGeometry(30, 3, EvenAngles(1), std::nullopt, 1e-300); },
       "The spacing must leave at most 4194304 rays across the grid's diagonal (it is 1E-300)"},
      {[] { MakeBeamGeometry(30, 3, {}); },
       "The number of angles must be from 1 to 1048576 (it is 0)"},
      {[] { MakeBeamGeometry(30, 0, EvenAngles(1)); },
       "The cell count must be from 1 to 65536 (it is 0)"},
      {[] { MakeBeamGeometry(0, 3, EvenAngles(1)); },
       "The block length must be at least 1 (it is 0)"},
      {[] { MakeBeamGeometry(4096, 4096, EvenAngles(1)); },
       "The grid side L x N must be at most 4194304 pixels (it is 16777216)"},
      {[] {
         MakeBeamGeometry(30, 3, {{"inf", HUGE_VAL}});
       },
       "The angle must be finite (it is inf)"},
      {[] { MakeBeamGeometry(1, 65536, EvenAngles(4096)); },
       "The sinogram (angles x rays) must have at most 268435456 values (it is 379629568)"},
      {[] { SweepAngles("0", "0", "1"); },
       "The sweep must stop within 1048576 angles (it is from 0 by 0 to 1)"},
      {[] { EvenAngles(0); }, "The number of angles must be from 1 to 1048576 (it is 0)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message(c.make), c.text);
}

}  // namespace
}  // namespace pelimor
