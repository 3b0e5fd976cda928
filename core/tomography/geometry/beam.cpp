/*
 * Builds and checks parallel and fan beams over a square pixel grid, and turns such a geometry
 * into the line segments of its rays. The Make functions check the grid first, fill in an omitted
 * spacing and ray count, and check the sinogram's size last, throwing GeometryError for a refused
 * value. RayOffset places ray k across the beam and FrameAt turns the beam to an angle; BeamRays
 * combines the two, and ViewRays hands vector beams to their own code instead. Intermediate
 * arithmetic is in long double and is narrowed when a value is stored.
 */
#include "tomography/geometry/beam.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "pass/sweep.h"
#include "text/number_text.h"
#include "tomography/geometry/vector_beam.h"

namespace pelimor {
namespace {

using ld = long double;

// Both strings are built by the caller even when the condition holds, so an optional must be known
// to have a value before it is named in the arguments.
void Require(bool condition, const std::string& limit, const std::string& value) {
  if (!condition)
    throw GeometryError("The " + limit + " (it is " + value + ")");
}

// The least count of the given parity whose outermost rays, (K - 1) / 2 spacings out, reach
// the diagonal's half.
std::int32_t DefaultRayCount(std::int32_t reach, double spacing, bool even) {
  // An even count has its outermost ray half a spacing short of a whole number of steps, hence the
  // added 0.5. With reach 64 and spacing 30, odd gives ceil(2.13) = 3, so 7 rays out to 90; even
  // gives ceil(2.63) = 3, so 6 rays out to 75.
  const ld half =
      even ? std::ceil(ld(reach) / ld(spacing) + 0.5L) : std::ceil(ld(reach) / ld(spacing));
  // Tested while still a long double: a tiny spacing gives a quotient too large for the cast to
  // int32 below.
  Require(half <= ld((kMaxRayCount - 1) / 2),
          "spacing must leave at most " + std::to_string(kMaxRayCount) +
              " rays across the grid's diagonal",
          FormatReal(spacing, {}));
  return static_cast<std::int32_t>(half) * 2 + (even ? 0 : 1);
}

// The checks every beam shares.
void RequireGrid(std::int32_t block_length, std::int32_t cell_count,
                 const std::vector<Angle>& angles, std::optional<std::int32_t> rays,
                 std::optional<double> spacing, const std::string& spacing_name) {
  Require(block_length >= 1, "block length must be at least 1", std::to_string(block_length));
  Require(cell_count >= 1 && cell_count <= kMaxCellCount,
          "cell count must be from 1 to " + std::to_string(kMaxCellCount),
          std::to_string(cell_count));
  // The product is taken in 64 bits, since two valid 32-bit factors could overflow before the
  // limit is compared.
  Require(std::int64_t{block_length} * cell_count <= kMaxGridSide,
          "grid side L x N must be at most " + std::to_string(kMaxGridSide) + " pixels",
          std::to_string(std::int64_t{block_length} * cell_count));
  if (rays)
    Require(*rays >= 1 && *rays <= kMaxRayCount,
            "ray count must be from 1 to " + std::to_string(kMaxRayCount), std::to_string(*rays));
  if (spacing)
    Require(*spacing > 0.0 && std::isfinite(*spacing),
            spacing_name + " must be positive and finite", FormatReal(*spacing, {}));
  Require(!angles.empty() && angles.size() <= std::size_t{kMaxAngleCount},
          "number of angles must be from 1 to " + std::to_string(kMaxAngleCount),
          std::to_string(angles.size()));
  for (const Angle& angle : angles)
    Require(std::isfinite(angle.degrees), "angle must be finite", angle.text);
}

// Can run only once rayCount has its final value, which is why the Make functions call it last.
void RequireSize(const BeamGeometry& geometry) {
  const std::int64_t size = std::int64_t{geometry.rayCount} * std::int64_t(geometry.angles.size());
  Require(
      size <= kMaxSinogramSize,
      "sinogram (angles x rays) must have at most " + std::to_string(kMaxSinogramSize) + " values",
      std::to_string(size));
}

// The radius of the circle through the grid's corners: half of L x N x sqrt(2), which is L x N /
// sqrt(2). For L = 30 and N = 3 it is 63.64 pixels.
ld HalfDiagonal(std::int32_t block_length, std::int32_t cell_count) {
  return ld(block_length) * ld(cell_count) / std::sqrt(2.0L);
}

ld Radians(ld degrees) {
  return degrees * (std::numbers::pi_v<ld> / 180);
}

ld Degrees(ld radians) {
  return radians * (180 / std::numbers::pi_v<ld>);
}

// One number serves for both x and y, the grid being square with the same origin on each axis.
ld GridCentre(const SceneLayout& layout) {
  return ld(layout.gridOrigin) + ld(layout.gridSide) / 2;
}

}  // namespace

std::string_view DetectorName(Detector detector) {
  return detector == Detector::kEquiangular ? "equiangular" : "flat";
}

// Must stay the inverse of DetectorName, so that a name written out reads back as the same
// detector. The match is exact and case-sensitive; another name gives nullopt and leaves the
// message to the caller.
std::optional<Detector> DetectorFromName(std::string_view name) {
  if (name == "flat")
    return Detector::kFlat;
  if (name == "equiangular")
    return Detector::kEquiangular;
  return std::nullopt;
}

std::string_view RaysFromName(RaysFrom rays_from) {
  return rays_from == RaysFrom::kPass ? "pass" : "nominal";
}

// The inverse of RaysFromName, with the same exact matching.
std::optional<RaysFrom> RaysFromFromName(std::string_view name) {
  if (name == "nominal")
    return RaysFrom::kNominal;
  if (name == "pass")
    return RaysFrom::kPass;
  return std::nullopt;
}

BeamGeometry MakeBeamGeometry(std::int32_t block_length, std::int32_t cell_count,
                              std::vector<Angle> angles, std::optional<std::int32_t> rays,
                              std::optional<double> spacing, RaysFrom rays_from) {
  RequireGrid(block_length, cell_count, angles, rays, spacing, "ray spacing");
  // rayCount is 0 only until the default can be worked out below, which needs the spacing settled
  // here. An omitted spacing is one block length, so neighbouring rays lie one cell width apart.
  BeamGeometry geometry{block_length,      cell_count, 0,           spacing.value_or(block_length),
                        std::move(angles), rays_from,  std::nullopt};
  // The nominal beam's K takes the grid's parity, so that at the axis angles its rays run
  // between the grid lines (through the cells' centres at the default spacing) rather than
  // along them, where the half-open rule gives each the cells on one side. The pass's beam
  // keeps K odd, its middle ray the pass's.
  const bool even = rays_from == RaysFrom::kNominal && cell_count % 2 == 0;
  // A count given by the caller is taken as it is, whatever its parity; the parity rule above
  // shapes the default alone.
  geometry.rayCount = rays ? *rays
                           : DefaultRayCount(LayoutScene(block_length, cell_count).rayReach,
                                             geometry.spacing, even);
  RequireSize(geometry);
  return geometry;
}

BeamGeometry MakeFanGeometry(std::int32_t block_length, std::int32_t cell_count,
                             std::vector<Angle> angles, const FanRequest& fan,
                             std::optional<std::int32_t> rays, std::optional<double> spacing) {
  const bool flat = fan.detector == Detector::kFlat;
  RequireGrid(block_length, cell_count, angles, rays, spacing,
              flat ? "detector pitch" : "fan angle step");
  const ld half_diagonal = HalfDiagonal(block_length, cell_count);
  // The default of twice the grid's side lies well outside the circumcircle, whose radius is about
  // 0.71 sides.
  const double d = fan.sourceDistance.value_or(2.0 * double(block_length) * double(cell_count));
  // A source strictly outside the circumcircle keeps every corner in front of it at each angle,
  // and keeps the asin below within its domain.
  Require(std::isfinite(d) && ld(d) > half_diagonal && d <= kMaxFanDistance,
          "source distance must be more than the grid's half-diagonal, " +
              FormatReal(static_cast<double>(half_diagonal), {}) + " pixels, and at most " +
              FormatReal(kMaxFanDistance, {}),
          FormatReal(d, {}));
  // The detector defaults to as far behind the centre as the source is before it. A distance of 0
  // is allowed and puts the detector at the grid's centre.
  const double e = fan.detectorDistance.value_or(d);
  Require(std::isfinite(e) && e >= 0.0 && e <= kMaxFanDistance,
          "detector distance must be from 0 to " + FormatReal(kMaxFanDistance, {}) + " pixels",
          FormatReal(e, {}));
  const ld de = ld(d) + ld(e);
  // One element per cell width at the centre.
  const double step = spacing ? *spacing
                      : flat  ? static_cast<double>(ld(block_length) * de / ld(d))
                              : static_cast<double>(Degrees(ld(block_length) / ld(d)));
  Require(step > 0.0 && std::isfinite(step),
          std::string(flat ? "detector pitch" : "fan angle step") + " must be positive and finite",
          FormatReal(step, {}));
  BeamGeometry geometry{block_length,
                        cell_count,
                        0,
                        step,
                        std::move(angles),
                        RaysFrom::kNominal,
                        FanBeam{d, e, fan.detector}};
  if (rays) {
    geometry.rayCount = *rays;
  } else {
    // The fan angle that reaches the circumcircle, and the elements out to it.
    const ld reach = std::asin(half_diagonal / ld(d));
    // A ray tangent to the circumcircle leaves the source at asin(R / D), R being the
    // half-diagonal. With R = 63.64, D = E = 180 and pitch 60, that is 20.7 degrees, which meets
    // the flat detector 136.07 pixels out; ceil(2.27) = 3 elements a side make 7 rays.
    const ld half =
        flat ? std::ceil(de * std::tan(reach) / ld(step)) : std::ceil(Degrees(reach) / ld(step));
    Require(half <= ld((kMaxRayCount - 1) / 2),
            std::string(flat ? "detector pitch" : "fan angle step") + " must leave at most " +
                std::to_string(kMaxRayCount) + " rays across the grid's circumcircle",
            FormatReal(step, {}));
    geometry.rayCount = static_cast<std::int32_t>(half) * 2 + 1;
  }
  // Applies to given and default counts alike, since rounding up can carry the outermost ray past
  // the tangent angle. A step of 30 with 7 rays puts that ray at exactly 90 degrees and is
  // refused.
  if (!flat) {
    const ld widest = ld(geometry.rayCount - 1) / 2 * ld(step);
    Require(widest < 90, "fan angle step times (K - 1) must be less than 180 degrees",
            FormatReal(static_cast<double>(2 * widest), {}));
  }
  RequireSize(geometry);
  return geometry;
}

long double FanAngle(const BeamGeometry& geometry, std::int32_t k) {
  const ld offset = RayOffset(geometry, k);
  if (!geometry.fan || geometry.fan->detector == Detector::kEquiangular)
    return Radians(offset);
  // On a flat detector the offset is a length measured D + E pixels from the source, so equal
  // steps along it are unequal angles. An equiangular offset is an angle already and needs only
  // the change of unit above.
  return std::atan(offset /
                   (ld(geometry.fan->sourceDistance) + ld(geometry.fan->detectorDistance)));
}

// Tests the four grid corners at every angle: the grid is convex, so if the corners are within the
// fan the whole grid is. The result is a text to show, not an error, because a partly covered grid
// is still a valid geometry.
std::optional<std::string> FanCoverageWarning(const BeamGeometry& geometry) {
  if (!geometry.fan)
    return std::nullopt;
  const SceneLayout layout = LayoutScene(geometry.blockLength, geometry.cellCount);
  // Taken from the first and last ray rather than as plus or minus one angle, because a detector
  // offset shifts both ends the same way.
  const ld lowest = FanAngle(geometry, 0), highest = FanAngle(geometry, geometry.rayCount - 1);
  const ld lo = layout.gridOrigin, hi = ld(layout.gridOrigin) + ld(layout.gridSide);
  ld widest = 0;
  bool covered = true;
  for (const Angle& angle : geometry.angles) {
    const BeamFrame f = FrameAt(geometry, angle.degrees);
    // The source lies D pixels back from the origin against the beam's direction, as BeamRays
    // places it.
    const ld sx = f.originX - ld(geometry.fan->sourceDistance) * f.directionX;
    const ld sy = f.originY - ld(geometry.fan->sourceDistance) * f.directionY;
    for (const ld x : {lo, hi}) {
      for (const ld y : {lo, hi}) {
        const ld along = (x - sx) * f.directionX + (y - sy) * f.directionY;
        const ld across = (x - sx) * f.normalX + (y - sy) * f.normalY;
        // The signed angle between the central ray and the line from the source to the corner,
        // with the same sign convention as FanAngle, so that the two can be compared.
        const ld gamma = std::atan2(across, along);
        widest = std::max(widest, std::fabs(gamma));
        covered = covered && gamma >= lowest && gamma <= highest;
      }
    }
  }
  if (covered)
    return std::nullopt;
  return "The fan reaches " + FormatReal(static_cast<double>(Degrees(highest)), {}) +
         " degrees either side; the grid's corners lie up to " +
         FormatReal(static_cast<double>(Degrees(widest)), {}) +
         " degrees off the centre, so the outer cells miss rays at some angles";
}

// Spreads count angles over turn without the end itself: 4 over 180 gives 0, 45, 90 and 135.
// Leaving out the end matters because 180 would repeat the lines of 0 in a parallel beam.
std::vector<Angle> EvenAngles(std::int32_t count, const NumberFormat& format, long double turn) {
  Require(count >= 1 && count <= kMaxAngleCount,
          "number of angles must be from 1 to " + std::to_string(kMaxAngleCount),
          std::to_string(count));
  std::vector<Angle> angles;
  angles.reserve(static_cast<std::size_t>(count));
  for (std::int32_t j = 0; j < count; ++j) {
    // Computed afresh from j, so rounding errors do not add up along the list.
    const double degrees = static_cast<double>(ld(j) * turn / ld(count));
    angles.push_back({FormatReal(degrees, format), degrees});
  }
  return angles;
}

std::vector<Angle> SweepAngles(std::string_view start, std::string_view step, std::string_view end,
                               const NumberFormat& format) {
  // Read every field first, so that a bad step fails even when one angle is all there is.
  const ld first = ParseReal(start, format);
  const ld increment = ParseReal(step, format);
  const ld last = ParseReal(end, format);
  const std::string never_stops =
      "from " + std::string(start) + " by " + std::string(step) + " to " + std::string(end);
  const std::string limit = "sweep must stop within " + std::to_string(kMaxAngleCount) + " angles";
  // A sweep that cannot move past the end would run until stopped.
  if (first <= last) {
    // The test for a positive step comes first, so a zero step is refused before it is divided by.
    // The estimate rejects an overlong sweep before any angle is made.
    Require(increment > 0 && (last - first) / increment < ld(kMaxAngleCount - 1), limit,
            never_stops);
  }
  std::vector<Angle> angles;
  // The sweep advances as text, and each value is parsed from that text, so an angle's label and
  // its number cannot drift apart. The first angle keeps the caller's own spelling.
  std::string text(start);
  for (;;) {
    // The cap holds for whatever the estimate above does not cover, such as a start beyond the
    // end.
    Require(angles.size() < std::size_t{kMaxAngleCount}, limit, never_stops);
    angles.push_back({text, static_cast<double>(ParseReal(text, format))});
    std::string next = NextSweepAngle(text, step, format);
    // Tested after the push, so the list holds at least the start, even when that already lies
    // past the end.
    if (SweepPassedEnd(next, end, format))
      return angles;
    // Steps lost in the 15-digit rounding leave the angle where it was.
    Require(next != text, limit, never_stops);
    text = std::move(next);
  }
}

namespace {

// T in the spacing's unit: pixels, or an equiangular fan's degrees along the arc.
ld OffsetInSpacingUnits(const BeamGeometry& geometry, ld offset) {
  // An offset is stored in pixels whatever the detector, and on an arc of radius D + E it spans T
  // / (D + E) radians. With D + E = 360, an offset of 6.283 pixels is about 1 degree.
  if (geometry.fan && geometry.fan->detector == Detector::kEquiangular)
    return Degrees(offset /
                   (ld(geometry.fan->sourceDistance) + ld(geometry.fan->detectorDistance)));
  return offset;
}

}  // namespace

long double RayOffset(const BeamGeometry& geometry, std::int32_t k) {
  // Offsets are symmetric about zero: 7 rays at spacing 30 run from -90 to 90 with the middle ray
  // on 0, while 6 run from -75 to 75 with none there.
  const ld nominal = (ld(k) - ld(geometry.rayCount - 1) / 2) * ld(geometry.spacing);
  // Without an offset the sum stays as it always was, -0 included.
  if (geometry.detectorOffset == 0.0)
    return nominal;
  return nominal - OffsetInSpacingUnits(geometry, geometry.detectorOffset);
}

// The fractional column where RayOffset is zero. With 7 rays at spacing 30 and an offset of 15
// pixels in a parallel beam, it is 3 + 15 / 30 = 3.5.
long double AxisColumn(const BeamGeometry& geometry) {
  const ld middle = ld(geometry.rayCount - 1) / 2;
  if (geometry.detectorOffset == 0.0)
    return middle;
  return middle + OffsetInSpacingUnits(geometry, geometry.detectorOffset) / ld(geometry.spacing);
}

// Works on its own copy and returns it, so the caller's geometry stays as it was.
BeamGeometry WithDetectorOffset(BeamGeometry geometry, double offset) {
  Require(std::isfinite(offset) && std::fabs(offset) <= kMaxDetectorOffset,
          "detector offset must be finite and at most " + FormatReal(kMaxDetectorOffset, {}) +
              " pixels either way",
          FormatReal(offset, {}));
  Require(!geometry.vectors || offset == 0.0,
          "detector offset is for the named beams; a vector beam's views place its detector",
          FormatReal(offset, {}));
  geometry.detectorOffset = offset == 0.0 ? 0.0 : offset;  // one zero, not -0
  return geometry;
}

// The inverse of AxisColumn: with 7 rays at spacing 30 in a parallel beam, column 3.5 gives 0.5 x
// 30 = 15 pixels. An offset the geometry already has is ignored, so the result replaces it and is
// not added to it. The limit on its size is left to WithDetectorOffset.
double DetectorOffsetForColumn(const BeamGeometry& geometry, double centre) {
  Require(std::isfinite(centre), "centre column must be finite", FormatReal(centre, {}));
  const ld columns = ld(centre) - ld(geometry.rayCount - 1) / 2;
  const ld along = columns * ld(geometry.spacing);
  if (geometry.fan && geometry.fan->detector == Detector::kEquiangular)
    return static_cast<double>(
        Radians(along) * (ld(geometry.fan->sourceDistance) + ld(geometry.fan->detectorDistance)));
  return static_cast<double>(along);
}

SinCos SinCosDegrees(long double degrees) {
  // fmod is exact; so is taking off the nearest multiple of 90 from a value in [0, 360).
  long double turn = std::fmod(degrees, 360.0L);
  if (turn < 0)
    turn += 360;
  // The nearest quarter turn, which leaves rest between -45 and 45 degrees. It can be 4, as for
  // 350 degrees with rest -10, and the % 4 below folds that back to 0.
  const long double quadrant = std::nearbyint(turn / 90);
  const long double rest = turn - quadrant * 90;
  const long double radians = rest * (std::numbers::pi_v<long double> / 180);
  // Multiples of 90 get exact zeros and ones, where the sine or cosine of a rounded multiple of pi
  // would leave a small residue and tilt rays that should run along the axes.
  const long double s = rest == 0 ? 0.0L : std::sin(radians);
  const long double c = rest == 0 ? 1.0L : std::cos(radians);
  // The quarter turn swaps and negates the pair. For 120 degrees the quadrant is 1 and rest is 30,
  // so the sine is cos 30 = 0.866 and the cosine is -sin 30 = -0.5.
  switch (static_cast<int>(quadrant) % 4) {
    case 1:
      return {c, -s};
    case 2:
      return {-s, -c};
    case 3:
      return {-c, s};
    default:
      return {s, c};
  }
}

BeamFrame FrameAt(const BeamGeometry& geometry, double angle_degrees) {
  if (geometry.vectors)
    throw GeometryError(
        "A vector beam's views have no common frame: bp and fbp need a parallel or fan beam "
        "turned through its angles, the iterative methods take any beam");
  const SceneLayout layout = LayoutScene(geometry.blockLength, geometry.cellCount);
  // A fan uses the exact frame about the grid's centre whatever raysFrom says. At 0 degrees the
  // normal is (1, 0) and the direction (0, 1).
  if (geometry.fan || geometry.raysFrom == RaysFrom::kNominal) {
    const SinCos t = SinCosDegrees(angle_degrees);
    const ld centre = GridCentre(layout);
    return {centre, centre, t.cos, t.sin, -t.sin, t.cos};
  }
  // The pass's frame is measured from the ray PlaceRay gives, so it follows the position and slope
  // of that ray rather than the nominal angle. Its origin is the ray's first point, not the grid's
  // centre.
  const Ray central = PlaceRay(layout, angle_degrees);
  const ld dx = ld(central.p2.x) - ld(central.p1.x);
  const ld dy = ld(central.p2.y) - ld(central.p1.y);
  const ld length = std::sqrt(dx * dx + dy * dy);
  return {central.p1.x, central.p1.y, dy / length, -dx / length, dx / length, dy / length};
}

std::vector<Ray> BeamRays(const BeamGeometry& geometry, double angle_degrees) {
  const SceneLayout layout = LayoutScene(geometry.blockLength, geometry.cellCount);
  const BeamFrame frame = FrameAt(geometry, angle_degrees);
  std::vector<Ray> rays(static_cast<std::size_t>(geometry.rayCount));
  if (geometry.fan) {
    const FanBeam& fan = *geometry.fan;
    const ld d = fan.sourceDistance, e = fan.detectorDistance;
    const ld sx = frame.originX - d * frame.directionX;
    const ld sy = frame.originY - d * frame.directionY;
    // All rays of a fan view start at this one point, rounded to double once, so they share it
    // exactly.
    const Point source{static_cast<double>(sx), static_cast<double>(sy)};
    for (std::int32_t k = 0; k < geometry.rayCount; ++k) {
      const ld offset = RayOffset(geometry, k);
      ld x, y;
      if (fan.detector == Detector::kFlat) {
        x = frame.originX + e * frame.directionX + offset * frame.normalX;
        y = frame.originY + e * frame.directionY + offset * frame.normalY;
      } else {
        // An equiangular offset is in degrees and turns the ray about the source. Each end then
        // lies D + E from the source, on an arc rather than a line.
        const SinCos g = SinCosDegrees(offset);
        x = sx + (d + e) * (g.cos * frame.directionX + g.sin * frame.normalX);
        y = sy + (d + e) * (g.cos * frame.directionY + g.sin * frame.normalY);
      }
      rays[static_cast<std::size_t>(k)] = {source,
                                           {static_cast<double>(x), static_cast<double>(y)}};
    }
    return rays;
  }
  if (geometry.raysFrom == RaysFrom::kNominal) {
    // Each ray extends this far both ways from its point nearest the centre, and the default ray
    // count spreads the beam to the same reach.
    const ld reach = layout.rayReach;
    for (std::int32_t k = 0; k < geometry.rayCount; ++k) {
      const ld s = RayOffset(geometry, k);
      const ld x = frame.originX + s * frame.normalX;
      const ld y = frame.originY + s * frame.normalY;
      rays[static_cast<std::size_t>(k)] = {{static_cast<double>(x - reach * frame.directionX),
                                            static_cast<double>(y - reach * frame.directionY)},
                                           {static_cast<double>(x + reach * frame.directionX),
                                            static_cast<double>(y + reach * frame.directionY)}};
    }
    return rays;
  }
  const Ray central = PlaceRay(layout, angle_degrees);
  for (std::int32_t k = 0; k < geometry.rayCount; ++k) {
    const ld s = RayOffset(geometry, k);
    // Both ends move by the same vector, which keeps the ray parallel to the central one. At s =
    // 0, the middle ray of an odd count without an offset, the points come back unchanged.
    auto shift = [&](Point p) {
      return Point{static_cast<double>(ld(p.x) + s * frame.normalX),
                   static_cast<double>(ld(p.y) + s * frame.normalY)};
    };
    rays[static_cast<std::size_t>(k)] = {shift(central.p1), shift(central.p2)};
  }
  return rays;
}

// The entry that takes any beam, where BeamRays throws for a vector beam through FrameAt. The view
// must be below the number of angles.
std::vector<Ray> ViewRays(const BeamGeometry& geometry, std::size_t view) {
  if (geometry.vectors)
    return VectorViewRays(geometry, view);
  return BeamRays(geometry, geometry.angles[view].degrees);
}

}  // namespace pelimor
