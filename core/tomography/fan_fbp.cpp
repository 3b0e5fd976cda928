/*
 * Rebuilds the grid's cell values from a fan-beam sinogram by weighted filtered backprojection.
 * The angles' step and span first tell a full turn from a short scan; then each angle's rays are
 * weighted and convolved with a ramp kernel, and each cell sums the interpolated results over the
 * angles. Flat and equiangular detectors differ in sample spacing, ray weight, kernel and
 * backprojection weight, so these choices must change together.
 */
#include "fan_fbp.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "number_text.h"
#include "projection.h"

namespace pelimor {
namespace {

constexpr double kPi = std::numbers::pi;

// The band-limited ramp's samples at spacing a: 1 / (4 a^2) at 0, -1 / (pi n a)^2 at odd n.
double Ramp(std::int64_t n, double a) {
  if (n == 0)
    return 1.0 / (4.0 * a * a);
  if (n % 2 == 0)
    return 0.0;
  const double x = kPi * double(n) * a;
  return -1.0 / (x * x);
}

// Weight of the ray at scan angle b and fan angle g, in radians, for a short scan of pi + 2 half.
// The line seen at (b, g) is seen again at (b + pi - 2 g, -g); the rise here and the fall at the
// end make the two weights sum to 1, e.g. 0.5 each at b = half + g.
double Parker(double b, double g, double half) {
  if (b < 0)
    return 0.0;
  if (b < 2 * half + 2 * g) {
    const double s = std::sin(kPi / 4 * b / (half + g));
    return s * s;
  }
  if (b <= kPi + 2 * g)
    return 1.0;
  if (b <= kPi + 2 * half) {
    const double s = std::sin(kPi / 4 * (kPi + 2 * half - b) / (half - g));
    return s * s;
  }
  return 0.0;
}

// fmod keeps the sign of its argument, so -90 gives -90 and needs a turn added to become 270.
double Turn(double degrees) {
  double turn = std::fmod(degrees, 360.0);
  return turn < 0 ? turn + 360 : turn;
}

}  // namespace

std::vector<double> FanFilteredBackprojection(const Sinogram& sinogram, const WorkOptions& work) {
  const BeamGeometry& g = sinogram.geometry;
  if (!g.fan)
    throw GeometryError("The weighted fan-beam FBP needs a fan beam");
  const double d = g.fan->sourceDistance, e = g.fan->detectorDistance;
  const bool flat = g.fan->detector == Detector::kFlat;
  const auto k = static_cast<std::size_t>(g.rayCount);
  const std::size_t m = g.angles.size();
  const double middle = double(g.rayCount - 1) / 2;
  // The spacing of the filter's samples: pixels on the line through the centre, or radians.
  const double a = flat ? g.spacing * d / (d + e) : g.spacing * (kPi / 180);
  const double widest = std::fabs(static_cast<double>(FanAngle(g, 0)));

  // The scan from its first angle on: its step (the median gap) and its span.
  std::vector<double> from_first(m);
  for (std::size_t j = 0; j < m; ++j)
    from_first[j] = Turn(g.angles[j].degrees - g.angles[0].degrees);
  std::vector<double> sorted = from_first;
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> gaps;
  for (std::size_t j = 1; j < m; ++j)
    gaps.push_back(sorted[j] - sorted[j - 1]);
  double step = 360.0 / double(m);
  if (!gaps.empty()) {
    // The median is not swayed by a few irregular gaps; the floor keeps the step above 0 when
    // repeated angles make it 0.
    std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
    step = std::max(gaps[gaps.size() / 2], 1e-9);
  }
  // The last angle covers a step of its own: 0, 1, ... 359 spans 360 and counts as full.
  const double span = sorted.back() + step;
  const bool full = span >= 360.0 - step / 2;
  const double needed = 180.0 + 2 * widest * (180 / kPi);
  if (!full && span < needed - step / 2)
    throw GeometryError("The short scan must span 180 degrees plus the fan, " +
                        FormatReal(needed, {}) + " degrees (it spans " + FormatReal(span, {}) +
                        ")");
  // Half the excess over 180 degrees, in radians: a span of 210 gives 15 degrees.
  const double half_span = (span - 180.0) / 2 * (kPi / 180);
  const double delta_b = (full ? 360.0 / double(m) : step) * (kPi / 180);

  // Each angle's weighted, filtered sums.
  std::vector<double> filtered(m * k, 0.0);
  std::vector<double> kernel(2 * k - 1);
  for (std::size_t j = 0; j < kernel.size(); ++j) {
    const auto n = std::int64_t(j) - std::int64_t(k - 1);
    const double ramp = Ramp(n, a);
    // Half, because a full turn measures each line twice; a short scan cancels it with the factor
    // 2 beside the Parker weight.
    double correction = 0.5;
    if (!flat && n != 0) {
      const double x = double(n) * a;
      correction = 0.5 * (x / std::sin(x)) * (x / std::sin(x));
    }
    kernel[j] = ramp * correction * a;
  }
  RunSteps(std::int64_t(m), work, [&](std::int64_t at) {
    const auto angle = std::size_t(at);
    std::vector<double> weighted(k);
    for (std::size_t r = 0; r < k; ++r) {
      const double offset = static_cast<double>(RayOffset(g, std::int32_t(r)));
      const double fan_angle = static_cast<double>(FanAngle(g, std::int32_t(r)));
      const double s = offset * d / (d + e);
      double w = flat ? d / std::sqrt(d * d + s * s) : d * std::cos(fan_angle);
      if (!full)
        w *= 2 * Parker(from_first[angle] * (kPi / 180), fan_angle, half_span);
      weighted[r] = sinogram.At(angle, std::int32_t(r)) * w;
    }
    for (std::size_t r = 0; r < k; ++r) {
      double sum = 0;
      // The shift by k - 1 maps r - q, which runs from -(k - 1) to k - 1, onto the kernel's 2k - 1
      // entries.
      for (std::size_t q = 0; q < k; ++q)
        sum += weighted[q] * kernel[r + (k - 1) - q];
      filtered[angle * k + r] = sum;
    }
  });

  const SceneLayout layout = LayoutScene(g.blockLength, g.cellCount);
  const double centre = layout.gridOrigin + double(layout.gridSide) / 2;
  const auto n = static_cast<std::size_t>(g.cellCount);
  std::vector<BeamFrame> frames;
  for (const Angle& angle : g.angles)
    frames.push_back(FrameAt(g, angle.degrees));
  std::vector<double> cells(n * n, 0.0);
  RunSteps(std::int64_t(n), work, [&](std::int64_t row) {
    const double py = layout.gridOrigin + (double(row) + 0.5) * g.blockLength - centre;
    for (std::size_t i = 0; i < n; ++i) {
      const double px = layout.gridOrigin + (double(i) + 0.5) * g.blockLength - centre;
      double sum = 0;
      for (std::size_t angle = 0; angle < m; ++angle) {
        const BeamFrame& f = frames[angle];
        // Distance from the source along the central ray; d alone is the grid's centre.
        const double along = d + px * double(f.directionX) + py * double(f.directionY);
        const double across = px * double(f.normalX) + py * double(f.normalY);
        double index, weight;
        if (flat) {
          index = d * across / along / a + middle;
          weight = (d / along) * (d / along);
        } else {
          index = std::atan2(across, along) / a + middle;
          weight = 1.0 / (along * along + across * across);
        }
        // The negated test also drops NaN; a cell outside the fan at this angle gets nothing from
        // it.
        if (!(index >= 0) || index > double(k - 1))
          continue;
        const auto low = std::min(static_cast<std::size_t>(index), k - 1);
        // At index k - 1 both neighbours are the last ray and t is 0, so the next angle's row is
        // not read.
        const std::size_t high = std::min(low + 1, k - 1);
        const double t = index - double(low);
        const double* q = filtered.data() + angle * k;
        sum += weight * (q[low] * (1 - t) + q[high] * t);
      }
      cells[std::size_t(row) * n + i] = sum * delta_b;
    }
  });
  return cells;
}

}  // namespace pelimor
