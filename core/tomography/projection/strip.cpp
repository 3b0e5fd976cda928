#include "tomography/projection/strip.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pass/projection.h"
#include "tomography/runtime/work.h"

namespace pelimor {
namespace {

using ld = long double;

// The area of the square below offset tau above its lowest projection: the spread of p . n is a
// trapezoid rising over [0, a], flat at height h over [a, b], falling over [b, a + b], with
// a <= b the two widths and h b = side^2, the whole area.
ld AreaBelow(ld tau, ld a, ld b, ld h, ld whole) {
  if (!(tau > 0))
    return 0;
  if (!(tau < a + b))
    return whole;
  if (tau <= a)
    return h * tau * tau / (2 * a);
  if (tau <= b)
    return h * a / 2 + h * (tau - a);
  const ld rest = a + b - tau;
  return whole - h * rest * rest / (2 * a);
}

}  // namespace

std::string_view DetectorModelName(DetectorModel model) {
  return model == DetectorModel::kStrip ? "strip" : "line";
}

std::optional<DetectorModel> DetectorModelFromName(std::string_view name) {
  if (name == "line")
    return DetectorModel::kLine;
  if (name == "strip")
    return DetectorModel::kStrip;
  return std::nullopt;
}

std::string_view DetectorModelNames() {
  return "line, strip";
}

BeamGeometry WithDetectorModel(BeamGeometry geometry, DetectorModel model) {
  if (model == DetectorModel::kStrip) {
    if (geometry.fan)
      throw GeometryError(
          "The strip model is the parallel beam's; a fan's elements take the line model");
    if (geometry.vectors)
      throw GeometryError(
          "The strip model is the named parallel beam's; a vector beam's elements take the line "
          "model");
    const std::int64_t side = std::int64_t(geometry.blockLength) * geometry.cellCount;
    if (!(geometry.spacing <= double(side)))
      throw GeometryError(
          "The strip width (the ray spacing) must be at most the grid's side L N = " +
          std::to_string(side) + " pixels (it is " + FormatReal(geometry.spacing, {}) + ")");
  }
  geometry.detectorModel = model;
  return geometry;
}

long double StripCellArea(ld x0, ld y0, ld side, ld nx, ld ny, ld low, ld high) {
  if (!(low < high))
    return 0;
  const ld wx = side * std::fabs(nx), wy = side * std::fabs(ny);
  const ld a = std::min(wx, wy), b = std::max(wx, wy);
  const ld whole = side * side;
  const ld h = whole / b;
  const ld lowest = x0 * nx + y0 * ny + std::min(ld(0), side * nx) + std::min(ld(0), side * ny);
  return AreaBelow(high - lowest, a, b, h, whole) - AreaBelow(low - lowest, a, b, h, whole);
}

std::uint64_t StripAngleEntriesBound(const BeamGeometry& geometry) {
  const std::uint64_t cells = std::uint64_t(geometry.cellCount) * std::uint64_t(geometry.cellCount);
  // A cell spans at most L sqrt 2 across the beam, so it meets at most that over w elements
  // and one more.
  const ld across = std::ceil(ld(geometry.blockLength) * std::sqrt(2.0L) / ld(geometry.spacing));
  const std::uint64_t per_cell =
      std::min<std::uint64_t>(std::uint64_t(across) + 1, std::uint64_t(geometry.rayCount));
  return cells * per_cell;
}

namespace {

// visit(element, cell, weight) for every weight of one angle, cell by cell in cell order, each
// cell's elements in order: each element's cells come in cell order, with no table held.
// cancel, when set, is looked at before each row of cells (throwing WorkCancelled): a large
// grid's angle takes a while.
template <typename Visit>
void ForEachWeight(const BeamGeometry& geometry, double angle_degrees, long double shift,
                   const std::atomic<bool>* cancel, Visit&& visit) {
  const SceneLayout layout = LayoutScene(geometry.blockLength, geometry.cellCount);
  const BeamFrame frame = FrameAt(geometry, angle_degrees);
  const std::int32_t n = geometry.cellCount, k_count = geometry.rayCount;
  const ld side = geometry.blockLength, w = geometry.spacing;
  const ld nx = frame.normalX, ny = frame.normalY;
  const ld half_count = ld(k_count) / 2;
  // The elements sit T off their nominal places, as the rays do.
  const ld element_shift = shift;
  shift -= ld(geometry.detectorOffset);
  const ld reach = side * (std::fabs(nx) + std::fabs(ny));
  for (std::int32_t r = 0; r < n; ++r) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
      throw WorkCancelled();
    const ld y0 = ld(layout.gridOrigin) + ld(r) * side - frame.originY;
    for (std::int32_t i = 0; i < n; ++i) {
      const ld x0 = ld(layout.gridOrigin) + ld(i) * side - frame.originX;
      const ld lowest =
          x0 * nx + y0 * ny + std::min(ld(0), side * nx) + std::min(ld(0), side * ny) - shift;
      // Element k is [(k - K / 2) w, (k + 1 - K / 2) w]: its ends are shared with its
      // neighbours', so a cell's areas add up to the part of it the strips cover.
      const ld first = std::max(ld(0), std::floor(lowest / w + half_count));
      const ld last = std::min(ld(k_count - 1), std::floor((lowest + reach) / w + half_count));
      for (ld k = first; k <= last; ++k) {
        const auto [low, high] = StripElementBounds(geometry, k, element_shift);
        const ld area = StripCellArea(x0, y0, side, nx, ny, low, high);
        if (area > 0)
          visit(std::size_t(k), std::int64_t{r} * n + i, static_cast<double>(area / w));
      }
    }
  }
}

template <typename Value>
void SinogramSums(const BeamGeometry& geometry, double angle_degrees, const Value* values,
                  double* sums, const std::atomic<bool>* cancel) {
  std::vector<long double> running(std::size_t(geometry.rayCount), 0.0L);
  ForEachWeight(
      geometry, angle_degrees, 0, cancel, [&](std::size_t k, std::int64_t cell, double weight) {
        running[k] += static_cast<long double>(weight) * static_cast<long double>(values[cell]);
      });
  for (std::size_t k = 0; k < running.size(); ++k)
    sums[k] = static_cast<double>(running[k]);
}

}  // namespace

void StripAngleSinogram(const BeamGeometry& geometry, double angle_degrees, const double* values,
                        double* sums, const std::atomic<bool>* cancel) {
  SinogramSums(geometry, angle_degrees, values, sums, cancel);
}

void StripAngleSinogram(const BeamGeometry& geometry, double angle_degrees,
                        const long double* values, double* sums, const std::atomic<bool>* cancel) {
  SinogramSums(geometry, angle_degrees, values, sums, cancel);
}

void StripAngleProduct(const BeamGeometry& geometry, double angle_degrees, const double* x,
                       double* y, const std::atomic<bool>* cancel) {
  std::fill(y, y + geometry.rayCount, 0.0);
  ForEachWeight(geometry, angle_degrees, 0, cancel,
                [&](std::size_t k, std::int64_t cell, double weight) { y[k] += weight * x[cell]; });
}

void StripAngleRows(const BeamGeometry& geometry, double angle_degrees, StripRows& rows,
                    long double shift, const std::atomic<bool>* cancel) {
  // Counted in one walk over the cells, written in a second.
  const auto k_count = std::size_t(geometry.rayCount);
  rows.starts.assign(k_count + 1, 0);
  ForEachWeight(geometry, angle_degrees, shift, cancel,
                [&](std::size_t k, std::int64_t, double) { ++rows.starts[k + 1]; });
  for (std::size_t k = 0; k < k_count; ++k)
    rows.starts[k + 1] += rows.starts[k];
  rows.columns.resize(std::size_t(rows.starts[k_count]));
  rows.values.resize(std::size_t(rows.starts[k_count]));
  std::vector<int> next(rows.starts.begin(), rows.starts.end() - 1);
  // Only a grid whose cells an int counts gets rows (the matrix's limit).
  ForEachWeight(geometry, angle_degrees, shift, cancel,
                [&](std::size_t k, std::int64_t cell, double weight) {
                  const auto at = std::size_t(next[k]++);
                  rows.columns[at] = static_cast<int>(cell);
                  rows.values[at] = weight;
                });
}

}  // namespace pelimor
