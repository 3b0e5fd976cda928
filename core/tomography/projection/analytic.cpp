#include "tomography/projection/analytic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pass/projection.h"
#include "tomography/projection/strip.h"

namespace pelimor {
namespace {

using ld = long double;

// The line in the phantom's units: a point and a unit direction.
struct Line {
  ld x, y;
  ld dx, dy;
};

// The length of the line inside [lo, hi]^2 (Liang-Barsky), in the line's units.
ld ChordInSquare(const Line& line, ld xlo, ld xhi, ld ylo, ld yhi) {
  ld enter = -INFINITY, leave = INFINITY;
  const ld starts[2] = {line.x, line.y}, steps[2] = {line.dx, line.dy};
  const ld los[2] = {xlo, ylo}, his[2] = {xhi, yhi};
  for (int axis = 0; axis < 2; ++axis) {
    if (steps[axis] == 0) {
      if (starts[axis] < los[axis] || starts[axis] > his[axis])
        return 0;
      continue;
    }
    const ld a = (los[axis] - starts[axis]) / steps[axis];
    const ld b = (his[axis] - starts[axis]) / steps[axis];
    enter = std::max(enter, std::min(a, b));
    leave = std::min(leave, std::max(a, b));
  }
  return leave > enter ? leave - enter : 0;
}

ld ChordInEllipse(const Line& line, const PhantomEllipse& e) {
  const ld phi = ld(e.degrees) * (std::numbers::pi_v<ld> / 180);
  const ld c = std::cos(phi), s = std::sin(phi);
  const ld px = line.x - ld(e.x0), py = line.y - ld(e.y0);
  // The point and the direction in the ellipse's axes, over its half-axes.
  const ld u0 = (px * c + py * s) / ld(e.a), v0 = (-px * s + py * c) / ld(e.b);
  const ld du = (line.dx * c + line.dy * s) / ld(e.a);
  const ld dv = (-line.dx * s + line.dy * c) / ld(e.b);
  const ld alpha = du * du + dv * dv;
  const ld beta = u0 * du + v0 * dv;
  const ld gamma = u0 * u0 + v0 * v0 - 1;
  const ld discriminant = beta * beta - alpha * gamma;
  return discriminant > 0 ? 2 * std::sqrt(discriminant) / alpha : 0;
}

// The area of the ellipse between the offsets t1 <= t2 along the unit normal (nx, ny), all in
// the phantom's units: its chord at offset t from its centre's is 2 a b sqrt(m^2 - t^2) / m^2
// (m its half-width along the normal), whose integral over z = t / m is a b (z sqrt(1 - z^2) +
// asin z).
ld EllipseAreaBetween(const PhantomEllipse& e, ld nx, ld ny, ld t1, ld t2) {
  const ld phi = ld(e.degrees) * (std::numbers::pi_v<ld> / 180);
  const ld c = std::cos(phi), s = std::sin(phi);
  const ld along = ld(e.a) * (nx * c + ny * s), across = ld(e.b) * (-nx * s + ny * c);
  const ld m = std::sqrt(along * along + across * across);
  const ld centre = ld(e.x0) * nx + ld(e.y0) * ny;
  const auto primitive = [](ld z) {
    z = std::clamp(z, ld(-1), ld(1));
    return z * std::sqrt(1 - z * z) + std::asin(z);
  };
  return ld(e.a) * ld(e.b) * (primitive((t2 - centre) / m) - primitive((t1 - centre) / m));
}

// The strip element's value: the phantom's mass between the element's offsets over its width,
// the mean of the line integrals across it.
double AnalyticStripSum(Phantom phantom, const BeamGeometry& geometry, const BeamFrame& frame,
                        std::int32_t k) {
  const SceneLayout layout = LayoutScene(geometry.blockLength, geometry.cellCount);
  const auto [low, high] = StripElementBounds(geometry, ld(k));
  const ld w = geometry.spacing;
  if (phantom == Phantom::kCell) {
    const ld lo = ld(layout.gridOrigin) + ld(geometry.cellCount / 2) * ld(geometry.blockLength);
    return static_cast<double>(StripCellArea(lo - frame.originX, lo - frame.originY,
                                             geometry.blockLength, frame.normalX, frame.normalY,
                                             low, high) /
                               w);
  }
  // In the phantom's units, y upward: the normal (nx, -ny), offsets from the grid's centre.
  const ld half = ld(layout.gridSide) / 2;
  const ld centre = ld(layout.gridOrigin) + half;
  const ld nx = frame.normalX, ny = -frame.normalY;
  const ld middle =
      (centre - frame.originX) * frame.normalX + (centre - frame.originY) * frame.normalY;
  const ld t1 = (low - middle) / half, t2 = (high - middle) / half;
  ld area = 0;
  switch (phantom) {
    case Phantom::kSheppLogan:
      for (const PhantomEllipse& e : kSheppLoganEllipses)
        area += ld(e.tenths) / 10 * EllipseAreaBetween(e, nx, ny, t1, t2);
      break;
    case Phantom::kDisc:
      area = EllipseAreaBetween({10, 0.8, 0.8, 0.0, 0.0, 0.0}, nx, ny, t1, t2);
      break;
    case Phantom::kSquare:
      area = StripCellArea(-0.5L, -0.5L, 1, nx, ny, t1, t2);
      break;
    case Phantom::kCell:
      break;
  }
  return static_cast<double>(area * half * half / w);
}

}  // namespace

double AnalyticRaySum(Phantom phantom, std::int32_t block_length, std::int32_t cell_count,
                      const Ray& ray) {
  const SceneLayout layout = LayoutScene(block_length, cell_count);
  const ld half = ld(layout.gridSide) / 2;
  const ld centre = ld(layout.gridOrigin) + half;
  const ld dx = ld(ray.p2.x) - ld(ray.p1.x), dy = ld(ray.p2.y) - ld(ray.p1.y);
  const ld length = std::sqrt(dx * dx + dy * dy);
  if (!(length > 0) || !std::isfinite(length))
    return 0;
  if (phantom == Phantom::kCell) {
    // The one cell, in pixels.
    const ld lo_x = ld(layout.gridOrigin) + ld(cell_count / 2) * ld(block_length);
    const Line pixels{ray.p1.x, ray.p1.y, dx / length, dy / length};
    return static_cast<double>(
        ChordInSquare(pixels, lo_x, lo_x + ld(block_length), lo_x, lo_x + ld(block_length)));
  }
  // In the phantom's units, y upward.
  const Line line{(ld(ray.p1.x) - centre) / half, (centre - ld(ray.p1.y)) / half, dx / length,
                  -dy / length};
  ld sum = 0;
  switch (phantom) {
    case Phantom::kSheppLogan:
      for (const PhantomEllipse& e : kSheppLoganEllipses)
        sum += ld(e.tenths) / 10 * ChordInEllipse(line, e);
      break;
    case Phantom::kDisc:
      sum = ChordInEllipse(line, {10, 0.8, 0.8, 0.0, 0.0, 0.0});
      break;
    case Phantom::kSquare:
      sum = ChordInSquare(line, -0.5L, 0.5L, -0.5L, 0.5L);
      break;
    case Phantom::kCell:
      break;
  }
  return static_cast<double>(sum * half);
}

Sinogram AnalyticSinogram(const BeamGeometry& geometry, Phantom phantom, const WorkOptions& work) {
  const auto k = static_cast<std::size_t>(geometry.rayCount);
  Sinogram sinogram{geometry, std::vector<double>(geometry.angles.size() * k)};
  RunSteps(static_cast<std::int64_t>(geometry.angles.size()), work, [&](std::int64_t a) {
    const auto angle = static_cast<std::size_t>(a);
    if (geometry.detectorModel == DetectorModel::kStrip) {
      const BeamFrame frame = FrameAt(geometry, geometry.angles[angle].degrees);
      for (std::size_t k_at = 0; k_at < k; ++k_at)
        sinogram.values[angle * k + k_at] =
            AnalyticStripSum(phantom, geometry, frame, std::int32_t(k_at));
      return;
    }
    const std::vector<Ray> rays = ViewRays(geometry, angle);
    for (std::size_t ray = 0; ray < k; ++ray)
      sinogram.values[angle * k + ray] =
          AnalyticRaySum(phantom, geometry.blockLength, geometry.cellCount, rays[ray]);
  });
  return sinogram;
}

}  // namespace pelimor
