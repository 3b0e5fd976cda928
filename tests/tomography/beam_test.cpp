/*
 * Checks how a parallel beam is built from a scene and where its rays lie, along with the angle
 * lists that feed it and the messages of refused geometry. Most cases call MakeBeamGeometry for L
 * = 30 and N = 3, ask BeamRays for the rays at one angle, and compare their ends with hand-worked
 * coordinates or with the single ray of PlaceRay. Ends are compared exactly where a rounding
 * difference would matter and within a tolerance where the check itself rounds. The cases share no
 * state, so their order is free.
 */
#include "tomography/geometry/beam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "text/number_text.h"

namespace pelimor {
namespace {

// Lists are compared by their decimal text, which shows a step such as 0.1 as written, where the
// degrees would carry binary rounding.
std::vector<std::string> Texts(const std::vector<Angle>& angles) {
  std::vector<std::string> texts;
  for (const Angle& a : angles)
    texts.push_back(a.text);
  return texts;
}

TEST(BeamTest, DefaultsCoverTheDiagonalWithOneRayPerCellWidth) {
  // L = 30, N = 3: R = 64, so K = 2 * ceil(64 / 30) + 1.
  const BeamGeometry g = MakeBeamGeometry(30, 3, EvenAngles(1));
  // Without a spacing the rays are one block length L apart.
  EXPECT_EQ(g.spacing, 30.0);
  // ceil(64 / 30) is 3, so three rays on each side of the middle one: 2 * 3 + 1 = 7.
  EXPECT_EQ(g.rayCount, 7);
  const BeamGeometry fine = MakeBeamGeometry(30, 3, EvenAngles(1), std::nullopt, 0.5);
  EXPECT_EQ(fine.rayCount, 2 * 128 + 1);
  // A given count replaces the derived one and may be even; the beam's middle then falls between
  // rays 1 and 2.
  EXPECT_EQ(MakeBeamGeometry(30, 3, EvenAngles(1), 4).rayCount, 4);
}

TEST(BeamTest, FromThePassTheMiddleRayIsTheCentralRayAndOthersAreTranslatedAlongTheNormal) {
  // An odd count makes ray 2 the middle one with offset 0, which the exact comparisons below rely
  // on.
  const BeamGeometry g = MakeBeamGeometry(30, 3, EvenAngles(1), 5, 7.5, RaysFrom::kPass);
  const SceneLayout layout = LayoutScene(30, 3);
  for (const double degrees : {0.0, 33.0, 60.0, 90.0, 180.0, 271.5}) {
    SCOPED_TRACE(degrees);
    const Ray central = PlaceRay(layout, degrees);
    const std::vector<Ray> beam = BeamRays(g, degrees);
    ASSERT_EQ(beam.size(), 5u);
    // A zero offset must leave the pass's ends untouched to the last bit, so no tolerance is
    // allowed here.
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
      // Ray 0 lies at -15 and ray 4 at +15. Both ends must have the same signed distance, or the
      // ray would have been turned and not just moved.
      EXPECT_NEAR(s1, (k - 2) * 7.5, 1e-12);
      EXPECT_NEAR(s2, (k - 2) * 7.5, 1e-12);
    }
  }
  // Positive offsets lie to the right at 0 degrees and below at 90.
  EXPECT_GT(BeamRays(g, 0.0)[4].p1.x, PlaceRay(layout, 0.0).p1.x + 7);
  EXPECT_GT(BeamRays(g, 90.0)[4].p1.y, PlaceRay(layout, 90.0).p1.y + 7);
}

TEST(BeamTest, TranslatedEndsAreFormedInExtendedPrecision) {
  // In double arithmetic the end would be 77.299777231877158.
  const BeamGeometry g = MakeBeamGeometry(30, 3, EvenAngles(1), 5, 7.3, RaysFrom::kPass);
  // Ray 3 is one spacing of 7.3 from the middle ray. The end named above for double arithmetic is
  // one unit in the last place away, about 1.4e-14, so only an exact comparison tells the two
  // apart; EXPECT_DOUBLE_EQ would accept both.
  const Ray ray = BeamRays(g, 0.0)[3];
  EXPECT_EQ(ray.p1.x, 77.299777231877144);
  EXPECT_EQ(ray.p1.y, 5.0570295096240399);
}

TEST(BeamTest, NominalRaysRunAlongTheAngleThroughTheGridCentreOffsetAlongTheNormal) {
  // L = 30, N = 3: the grid spans [24, 114], its centre is 69 and R = 64.
  const BeamGeometry g = MakeBeamGeometry(30, 3, EvenAngles(1), 5, 7.5);
  // No RaysFrom was passed, so this pins the nominal beam as the default.
  EXPECT_EQ(g.raysFrom, RaysFrom::kNominal);
  // With u = (-sin, cos) and n = (cos, sin), 90 degrees gives u = (-1, 0): p1 is 69 + 64 = 133 in
  // x, and ray 4, offset by (4 - 2) * 7.5 = 15 along n = (0, 1), starts at y = 84.
  const struct {
    double degrees;
    Ray middle;  // p1 = c - R u, p2 = c + R u
    Point plus;  // ray 4's p1: + 15 along n
  } cases[] = {
      {0, {{69, 5}, {69, 133}}, {84, 5}},
      {90, {{133, 69}, {5, 69}}, {133, 84}},
      {180, {{69, 133}, {69, 5}}, {54, 133}},
      {270, {{5, 69}, {133, 69}}, {5, 54}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    const std::vector<Ray> rays = BeamRays(g, c.degrees);
    EXPECT_EQ(rays[2].p1.x, c.middle.p1.x);
    EXPECT_EQ(rays[2].p1.y, c.middle.p1.y);
    EXPECT_EQ(rays[2].p2.x, c.middle.p2.x);
    EXPECT_EQ(rays[2].p2.y, c.middle.p2.y);
    EXPECT_EQ(rays[4].p1.x, c.plus.x);
    EXPECT_EQ(rays[4].p1.y, c.plus.y);
  }
  // At any angle every ray is at its offset from the centre and runs along u.
  for (const double degrees : {12.5, 60.0, 137.0, 300.1}) {
    const long double t = degrees * std::numbers::pi_v<long double> / 180;
    const BeamFrame frame = FrameAt(g, degrees);
    // Both sides are rounded to double first, and at these angles neighbouring doubles are further
    // apart than 1e-18, so the tolerance amounts to equality.
    EXPECT_NEAR(double(frame.normalX), double(std::cos(t)), 1e-18);
    EXPECT_NEAR(double(frame.normalY), double(std::sin(t)), 1e-18);
    for (std::int32_t k = 0; k < 5; ++k) {
      const Ray ray = BeamRays(g, degrees)[static_cast<std::size_t>(k)];
      for (const Point p : {ray.p1, ray.p2}) {
        // Projecting an end on the normal gives its offset from the centre (69, 69); both ends are
        // tested, so a tilted ray fails.
        const double s = (p.x - 69) * std::cos(double(t)) + (p.y - 69) * std::sin(double(t));
        EXPECT_NEAR(s, (k - 2) * 7.5, 1e-12);
      }
      // The projection on u is signed: 128 = 2 R checks the length and also that p1 comes before
      // p2 in the direction of u.
      const double along = (ray.p2.x - ray.p1.x) * -std::sin(double(t)) +
                           (ray.p2.y - ray.p1.y) * std::cos(double(t));
      EXPECT_NEAR(along, 128, 1e-12);
    }
  }
  // An odd grid side puts the centre between pixels.
  EXPECT_EQ(FrameAt(MakeBeamGeometry(1, 5, EvenAngles(1)), 0).originX,
            LayoutScene(1, 5).gridOrigin + 2.5L);
}

TEST(BeamTest, SinesOfDegreesAreExactAtRightAnglesAndOppositeHalfATurnApart) {
  // -90 and 450 lie outside one turn, so the reduction of the angle is covered too.
  for (const double degrees : {0.0, 90.0, 180.0, 270.0, 360.0, -90.0, 450.0}) {
    const SinCos t = SinCosDegrees(degrees);
    // Going through a rounded pi would leave a tiny cosine at 90 degrees. One value being exactly
    // 0 and the squares summing to exactly 1 force the other to be 1 or -1.
    EXPECT_EQ(t.sin * t.sin + t.cos * t.cos, 1.0L) << degrees;
    EXPECT_TRUE(t.sin == 0 || t.cos == 0) << degrees;
  }
  EXPECT_EQ(SinCosDegrees(90).sin, 1.0L);
  EXPECT_EQ(SinCosDegrees(270).cos, 0.0L);
  // Angles whose turn by 180 is exact, as those of a sweep by whole or binary steps.
  for (const double degrees : {1.0, 33.25, 44.0, 46.0, 89.875, 123.0}) {
    const SinCos a = SinCosDegrees(degrees), b = SinCosDegrees(degrees + 180);
    EXPECT_EQ(a.sin, -b.sin) << degrees;
    EXPECT_EQ(a.cos, -b.cos) << degrees;
    // The two checks above would also pass for values wrong in the same way at both angles, so the
    // sine is compared with the library's.
    EXPECT_NEAR(double(a.sin), std::sin(degrees * std::numbers::pi / 180), 1e-15);
  }
}

TEST(BeamTest, RaysFromNamesReadBack) {
  for (const RaysFrom beam : {RaysFrom::kNominal, RaysFrom::kPass})
    EXPECT_EQ(RaysFromFromName(RaysFromName(beam)), beam);
  // The names are matched by case, and an unknown or empty one gives no value instead of a
  // default.
  EXPECT_EQ(RaysFromFromName("Nominal"), std::nullopt);
  EXPECT_EQ(RaysFromFromName(""), std::nullopt);
}

TEST(BeamTest, AnglesSpreadOverHalfATurnOrFollowTheSweep) {
  // The step is 180 / 4 = 45 and 180 itself is left out, since its rays run along the lines of 0
  // the other way.
  EXPECT_EQ(Texts(EvenAngles(4)), (std::vector<std::string>{"0", "45", "90", "135"}));
  // 180 / 7 has no finite decimal, so the degrees must be the double quotient itself.
  EXPECT_EQ(EvenAngles(7)[1].degrees, 180.0 / 7.0);
  // The sweep takes its numbers as text. Adding 0.1 in double would give 0.30000000000000004 at
  // the third step, and the end value 1 must still be reached.
  EXPECT_EQ(Texts(SweepAngles("0", "0.1", "1")),
            (std::vector<std::string>{"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8",
                                      "0.9", "1"}));
  // A start above the end still gives its one pass, as the sweep does.
  EXPECT_EQ(Texts(SweepAngles("5", "1", "2")), std::vector<std::string>{"5"});
  // Text that is no number raises NumberTextError, not the GeometryError of the limits.
  EXPECT_THROW(SweepAngles("0", "x", "2"), NumberTextError);
}

TEST(BeamTest, GeometryThatCannotWorkIsRefusedNamingTheLimit) {
  // Returns the refusal's text, or "no error" when nothing is thrown, so a missing refusal shows
  // up as a text mismatch. An exception of another type is not caught and fails the test.
  auto message = [](auto make) {
    try {
      make();
    } catch (const GeometryError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // Each entry breaks a limit with the other arguments kept plausible. In the 4096 by 4096 case,
  // for example, it is the product 16777216 that is refused.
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
         // The message quotes the angle's own text, "inf", and not its degrees formatted as a
         // number.
         MakeBeamGeometry(30, 3, {{"inf", HUGE_VAL}});
       },
       "The angle must be finite (it is inf)"},
      {[] { MakeBeamGeometry(1, 65536, EvenAngles(4096)); },
       "The sinogram (angles x rays) must have at most 268435456 values (it is 379633664)"},
      {[] { SweepAngles("0", "0", "1"); },
       "The sweep must stop within 1048576 angles (it is from 0 by 0 to 1)"},
      {[] { EvenAngles(0); }, "The number of angles must be from 1 to 1048576 (it is 0)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message(c.make), c.text);
}

}  // namespace
}  // namespace pelimor
