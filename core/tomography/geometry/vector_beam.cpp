/*
 * Builds parallel and fan beams from six numbers a view, and writes the named flat-detector beams
 * as such numbers. MakeVectorGeometry leaves the grid and ray count to MakeBeamGeometry, passes
 * each view through CheckView and derives one angle a view, so angles and views stay in step by
 * index. VectorViewRays then relies on those checks and makes none of its own. Stored vectors are
 * relative to the grid's centre, while rays are in the scene's coordinates, so GridCentre is added
 * on the way to rays and subtracted on the way back in VectorsOf.
 */
#include "tomography/geometry/vector_beam.h"

#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "text/number_text.h"

namespace pelimor {
namespace {

using ld = long double;

// Without a precision, to_chars writes the shortest text that reads back to the same double; that
// takes at most 24 characters, so the buffer cannot run out and the error code is not looked at.
std::string Shortest(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return {buffer, end};
}

[[noreturn]] void Refuse(const std::string& what, const std::string& value) {
  throw GeometryError("The " + what + " (it is " + value + ")");
}

std::string Pair(double x, double y) {
  return FormatReal(x, {}) + ", " + FormatReal(y, {});
}

std::array<double, 6> Numbers(const ViewVectors& v) {
  return {v.rayX, v.rayY, v.centreX, v.centreY, v.stepX, v.stepY};
}

// The division is done in extended precision, so an odd grid side keeps its half pixel: origin 10
// and side 5 give 12.5.
ld GridCentre(const SceneLayout& layout) {
  return ld(layout.gridOrigin) + ld(layout.gridSide) / 2;
}

// The angle t of a direction (x, y) as the nominal beam's u = (-sin t, cos t), in [0, 360).
double AngleOf(ld x, ld y) {
  // With x = -sin t and y = cos t, atan2(-x, y) is t itself. The direction (1, 0) gives atan2(-1,
  // 0) = -90 degrees, which the next step turns into 270.
  ld degrees = std::atan2(-x, y) * (180 / std::numbers::pi_v<ld>);
  if (degrees < 0)
    degrees += 360;
  const double rounded = static_cast<double>(degrees) + 0.0;  // no -0
  // A tiny negative angle plus 360 can round up to exactly 360.0 as a double, which would leave
  // the half-open range, so it becomes 0.
  return rounded >= 360.0 ? 0.0 : rounded;
}

// Checks run from the general to the particular: finite numbers first, as the products below mean
// nothing with a NaN, then the step, then what each kind needs. half_side is half the grid's side
// in pixels.
void CheckView(VectorKind kind, const ViewVectors& v, std::size_t j, ld half_side) {
  const std::string view = " of view " + std::to_string(j);
  const std::array<double, 6> numbers = Numbers(v);
  for (int f = 0; f < 6; ++f) {
    const double x = numbers[std::size_t(f)];
    if (!std::isfinite(x) || std::fabs(x) > kMaxVectorLength)
      Refuse(std::string(VectorFieldName(kind, f)) + view + " must be finite and at most " +
                 FormatReal(kMaxVectorLength, {}) + " pixels from the grid's centre",
             FormatReal(x, {}));
  }
  const ld sx = v.stepX, sy = v.stepY;
  if (sx == 0 && sy == 0)
    Refuse("step" + view + " must not be zero", Pair(v.stepX, v.stepY));
  if (kind == VectorKind::kParallel) {
    const ld rx = v.rayX, ry = v.rayY;
    if (rx == 0 && ry == 0)
      Refuse("ray direction" + view + " must not be zero", Pair(v.rayX, v.rayY));
    // The cross product of direction and step is zero when they are parallel; all elements would
    // then share one line. The test is exact, so a nearly parallel step passes.
    if (rx * sy - ry * sx == 0)
      Refuse("step" + view + " must not run along the rays", Pair(v.stepX, v.stepY));
    return;
  }
  // The source is inside only if both coordinates are within half_side, edge included. With
  // half_side 4, (4, 0) is refused and (4.5, 0) passes.
  if (std::fabs(ld(v.rayX)) <= half_side && std::fabs(ld(v.rayY)) <= half_side)
    Refuse("source" + view + " must lie outside the grid, more than " +
               FormatReal(static_cast<double>(half_side), {}) +
               " pixels from its centre along x or y",
           Pair(v.rayX, v.rayY));
  // The line from source to detector centre is crossed with the step. Zero means that the source
  // lies on the detector's line, or on its centre, and every ray would run along that line.
  const ld ax = ld(v.centreX) - ld(v.rayX), ay = ld(v.centreY) - ld(v.rayY);
  if (ax * sy - ay * sx == 0)
    Refuse("detector" + view + " must not run through the source", Pair(v.centreX, v.centreY));
}

}  // namespace

std::string_view VectorKindName(VectorKind kind) {
  return kind == VectorKind::kFan ? "fan" : "parallel";
}

std::optional<VectorKind> VectorKindFromName(std::string_view name) {
  if (name == "parallel")
    return VectorKind::kParallel;
  if (name == "fan")
    return VectorKind::kFan;
  return std::nullopt;
}

std::string_view VectorFieldName(VectorKind kind, int field) {
  static constexpr std::array<std::string_view, 6> kParallel = {"ray-x",    "ray-y",  "centre-x",
                                                                "centre-y", "step-x", "step-y"};
  static constexpr std::array<std::string_view, 6> kFan = {"source-x", "source-y", "centre-x",
                                                           "centre-y", "step-x",   "step-y"};
  return (kind == VectorKind::kFan ? kFan : kParallel)[std::size_t(field)];
}

BeamGeometry MakeVectorGeometry(std::int32_t block_length, std::int32_t cell_count, VectorKind kind,
                                std::vector<ViewVectors> views, std::int32_t rays) {
  // Refusing an empty list here is also what lets views.front() be read further down.
  if (views.empty() || views.size() > std::size_t{kMaxAngleCount})
    Refuse("number of views must be from 1 to " + std::to_string(kMaxAngleCount),
           std::to_string(views.size()));
  // The grid, the rays and the sinogram's size as any beam checks them, at one angle.
  BeamGeometry geometry =
      MakeBeamGeometry(block_length, cell_count, {{"0", 0.0}}, rays, 1.0, RaysFrom::kNominal);
  // Formed in 64 bits, since the product of two permitted counts can exceed 32 bits.
  // MakeBeamGeometry saw only one angle, so the full size has to be checked here.
  const std::int64_t size = std::int64_t{rays} * std::int64_t(views.size());
  if (size > kMaxSinogramSize)
    Refuse(
        "sinogram (views x rays) must have at most " + std::to_string(kMaxSinogramSize) + " values",
        std::to_string(size));
  const ld half_side = ld(block_length) * ld(cell_count) / 2;
  geometry.angles.clear();
  for (std::size_t j = 0; j < views.size(); ++j) {
    const ViewVectors& v = views[j];
    CheckView(kind, v, j, half_side);
    // A fan's central direction runs from the source to the grid's centre, which is the origin of
    // these vectors, hence the negated source. CheckView has already ruled out a zero vector in
    // both cases.
    const double degrees =
        kind == VectorKind::kParallel ? AngleOf(v.rayX, v.rayY) : AngleOf(-ld(v.rayX), -ld(v.rayY));
    geometry.angles.push_back({Shortest(degrees), degrees});
  }
  // The spacing says how far apart the first view's elements are; each view keeps its own.
  geometry.spacing =
      static_cast<double>(std::hypot(ld(views.front().stepX), ld(views.front().stepY)));
  // Moving the views comes last, because the loop and the spacing above still read them.
  geometry.vectors = VectorBeam{kind, std::move(views)};
  return geometry;
}

// The geometry must hold vectors and view must be below their count; neither is checked here.
std::vector<Ray> VectorViewRays(const BeamGeometry& geometry, std::size_t view) {
  const VectorBeam& beam = *geometry.vectors;
  const ViewVectors& v = beam.views[view];
  const SceneLayout layout = LayoutScene(geometry.blockLength, geometry.cellCount);
  const ld c = GridCentre(layout);
  // The middle may fall between two elements: with 4 rays it is 1.5 and t runs over -1.5, -0.5,
  // 0.5, 1.5.
  const ld middle = ld(geometry.rayCount - 1) / 2;
  const ld length = std::hypot(ld(v.rayX), ld(v.rayY));
  std::vector<Ray> rays(static_cast<std::size_t>(geometry.rayCount));
  for (std::int32_t k = 0; k < geometry.rayCount; ++k) {
    const ld t = ld(k) - middle;
    const ld ex = ld(v.centreX) + t * ld(v.stepX);
    const ld ey = ld(v.centreY) + t * ld(v.stepY);
    Ray& ray = rays[static_cast<std::size_t>(k)];
    if (beam.kind == VectorKind::kFan) {
      ray = {{static_cast<double>(c + ld(v.rayX)), static_cast<double>(c + ld(v.rayY))},
             {static_cast<double>(c + ex), static_cast<double>(c + ey)}};
      continue;
    }
    // Beyond the grid on both sides, however far off the element lies.
    const ld reach = ld(layout.rayReach) + std::hypot(ex, ey);
    const ld ux = ld(v.rayX) / length, uy = ld(v.rayY) / length;
    ray = {{static_cast<double>(c + ex - reach * ux), static_cast<double>(c + ey - reach * uy)},
           {static_cast<double>(c + ex + reach * ux), static_cast<double>(c + ey + reach * uy)}};
  }
  return rays;
}

std::optional<VectorBeam> VectorsOf(const BeamGeometry& geometry) {
  // This return has to come before the loop, as FrameAt throws for a vector beam.
  if (geometry.vectors)
    return geometry.vectors;
  if (geometry.fan && geometry.fan->detector == Detector::kEquiangular)
    return std::nullopt;
  const SceneLayout layout = LayoutScene(geometry.blockLength, geometry.cellCount);
  const ld c = GridCentre(layout);
  const ld offset = geometry.detectorOffset, spacing = geometry.spacing;
  VectorBeam beam{geometry.fan ? VectorKind::kFan : VectorKind::kParallel, {}};
  for (const Angle& angle : geometry.angles) {
    const BeamFrame f = FrameAt(geometry, angle.degrees);
    // A point of the middle ray, relative to the grid's centre, before the offset.
    ld px = f.originX - c, py = f.originY - c;
    ld rx = f.directionX, ry = f.directionY;
    if (geometry.fan) {
      const ld d = geometry.fan->sourceDistance, e = geometry.fan->detectorDistance;
      // The source is taken from px and py before they move on to the detector; swapping these
      // steps would shift the source by E.
      rx = px - d * f.directionX;
      ry = py - d * f.directionY;
      px += e * f.directionX;
      py += e * f.directionY;
    }
    // The offset is subtracted along the normal, since element k lies at s_k - T. With T = 2 and a
    // normal of (1, 0), the centre moves to x = -2.
    beam.views.push_back(
        {static_cast<double>(rx), static_cast<double>(ry),
         static_cast<double>(px - offset * f.normalX), static_cast<double>(py - offset * f.normalY),
         static_cast<double>(spacing * f.normalX), static_cast<double>(spacing * f.normalY)});
  }
  return beam;
}

}  // namespace pelimor
