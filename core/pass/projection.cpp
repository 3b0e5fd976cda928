#include "pass/projection.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <vector>

#include "pass/drawing.h"
#include "pass/result_line.h"
#include "pass/wrapped_grid.h"

namespace pelimor {
namespace {

using ld = long double;

// Two's-complement wrap-around, as the 32-bit layout arithmetic is defined to behave.
constexpr std::int32_t Wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}
constexpr std::int32_t Add(std::int32_t a, std::int32_t b) {
  return Wrap(std::int64_t{a} + b);
}
constexpr std::int32_t Mul(std::int32_t a, std::int32_t b) {
  return Wrap(std::int64_t{a} * b);
}

bool IsFinite(const Ray& ray) {
  return std::isfinite(ray.p1.x) && std::isfinite(ray.p1.y) && std::isfinite(ray.p2.x) &&
         std::isfinite(ray.p2.y);
}

// About how many cells the ray meets on its way across a grid whose bounds are exact: one per
// row and column line crossed. Zero when that is not known.
std::size_t ExpectedMetCells(std::int32_t l, std::int32_t n, std::int32_t origin, const Ray& ray) {
  if (l <= 0 || n < 1 || detail::BoundsWrap(l, n, origin))
    return 0;
  const double dx = std::fabs(ray.p2.x - ray.p1.x), dy = std::fabs(ray.p2.y - ray.p1.y);
  const double steeper = std::max(dx, dy);
  if (!(steeper > 0))
    return 0;
  return static_cast<std::size_t>(static_cast<double>(n) * ((dx + dy) / steeper)) + 2;
}

}  // namespace

SceneLayout LayoutScene(std::int32_t block_length, std::int32_t cell_count) {
  SceneLayout s{};
  s.gridSide = Mul(block_length, cell_count);
  // |W| <= 2^31, so the rounded-up quotient always fits 32 bits.
  const double half_diagonal = static_cast<double>(ld(s.gridSide) / std::sqrt(2.0L));
  s.rayReach = static_cast<std::int32_t>(std::ceil(half_diagonal));
  s.sceneSide = Add(Mul(2, s.rayReach), 10);
  s.centre = s.sceneSide / 2;
  s.gridOrigin = Add(s.centre, -(s.gridSide / 2));
  return s;
}

double AngleToRadians(double degrees) {
  constexpr long double kOneOver180 = 1.0L / 180.0L;
  return static_cast<double>(ld{degrees} * ld{std::numbers::pi} * kOneOver180);
}

Ray PlaceRay(const SceneLayout& layout, double angle_degrees) {
  const double a1 = static_cast<double>(ld{90} - ld{angle_degrees});
  const double a2 = static_cast<double>(ld{90} - ld{angle_degrees} + ld{180});
  const double phi1 = AngleToRadians(a1);
  const double phi2 = AngleToRadians(a2);
  const ld reach = layout.rayReach;
  const double h = layout.centre;
  // Each product is rounded to double before ceil: that rounding decides pixels.
  const auto up = [](ld product) { return std::ceil(static_cast<double>(product)); };
  Ray ray{};
  ray.p1.x = up(std::cos(ld{phi1}) * reach) + h;
  ray.p1.y = h - up(std::sin(ld{phi1}) * reach);
  ray.p2.x = up(std::cos(ld{phi2}) * reach) + h;
  ray.p2.y = h - up(std::sin(ld{phi2}) * reach);
  return ray;
}

ProjectionResult ComputeProjection(const ProjectionRequest& request, const ValueSource& values,
                                   DrawingSurface& surface, const ChordOverflow& on_overflow) {
  const std::int32_t l = request.blockLength, n = request.cellCount;
  const SceneLayout layout = LayoutScene(l, n);
  ClearScene(surface, layout);
  const Ray ray = PlaceRay(layout, request.angle);
  if (!IsFinite(ray))
    throw std::domain_error("Invalid floating point operation");
  ResultLine line(request, ExpectedMetCells(l, n, layout.gridOrigin, ray));

  SceneDrawing drawing(surface, l, n, layout, ray);
  std::vector<CellPosition> shown;  // the met cells the drawing needs
  // Hidden cells are dropped now and then, at a cost per kept cell that stays small.
  constexpr std::size_t kForgetFrom = std::size_t{1} << 16;
  std::size_t forget_at = kForgetFrom;
  std::optional<CellPosition> stop;
  try {
    TraceMetCells(l, n, ray, on_overflow, [&](const MetCell& cell) {
      const CellPosition position{cell.row, cell.column};
      stop = position;
      if (request.interrupt != nullptr && *request.interrupt != 0)
        throw PassInterrupted();
      line.Add(cell, values);
      stop.reset();
      if (drawing.Shows(position)) {
        if (shown.size() >= forget_at) {
          drawing.Forget(shown, position);
          forget_at = std::max(kForgetFrom, 2 * shown.size());
        }
        shown.push_back(position);
      }
    });
  } catch (...) {
    // What was drawn up to the failing cell stays, with the ray on top.
    if (stop)
      drawing.Draw(shown, stop);
    throw;
  }
  drawing.Draw(shown, std::nullopt);
  return line.Finish();
}

}  // namespace pelimor
