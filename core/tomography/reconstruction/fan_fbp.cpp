#include "tomography/reconstruction/fan_fbp.h"

#include "tomography/reconstruction/fan_scan.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <string>

#include "pass/projection.h"
#include "text/number_text.h"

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

// What the filter and the backprojection share of the fan.
struct Fan {
  double d, e;  // source and detector distances
  bool flat;
  std::size_t k, m;  // rays, angles
  double middle;     // the index onto which the grid's centre projects
  // The spacing of the filter's samples: pixels on the line through the centre, or radians.
  double a;
};

Fan FanOf(const BeamGeometry& g) {
  Fan fan{};
  fan.d = g.fan->sourceDistance;
  fan.e = g.fan->detectorDistance;
  fan.flat = g.fan->detector == Detector::kFlat;
  fan.k = static_cast<std::size_t>(g.rayCount);
  fan.m = g.angles.size();
  fan.middle = static_cast<double>(AxisColumn(g));
  fan.a = fan.flat ? g.spacing * fan.d / (fan.d + fan.e) : g.spacing * (kPi / 180);
  return fan;
}

// The ramp with the detector's correction, 2K - 1 samples centred on K - 1.
std::vector<double> FilterKernel(const Fan& fan) {
  std::vector<double> kernel(2 * fan.k - 1);
  for (std::size_t j = 0; j < kernel.size(); ++j) {
    const auto n = std::int64_t(j) - std::int64_t(fan.k - 1);
    const double ramp = Ramp(n, fan.a);
    double correction = 0.5;
    if (!fan.flat && n != 0) {
      const double x = double(n) * fan.a;
      correction = 0.5 * (x / std::sin(x)) * (x / std::sin(x));
    }
    kernel[j] = ramp * correction * fan.a;
  }
  return kernel;
}

// One angle's sums weighted by the detector's cosine (and Parker's weight), then filtered.
void FilterAngle(const Sinogram& sinogram, const Fan& fan, const detail::FanScan& scan,
                 const std::vector<double>& kernel, std::size_t angle, double* out) {
  const BeamGeometry& g = sinogram.geometry;
  const double d = fan.d, e = fan.e;
  const std::size_t k = fan.k;
  std::vector<double> weighted(k);
  for (std::size_t r = 0; r < k; ++r) {
    const double offset = static_cast<double>(RayOffset(g, std::int32_t(r)));
    const double fan_angle = static_cast<double>(FanAngle(g, std::int32_t(r)));
    const double s = offset * d / (d + e);
    double w = fan.flat ? d / std::sqrt(d * d + s * s) : d * std::cos(fan_angle);
    if (!scan.full)
      w *= 2 * detail::Parker(scan.fromFirst[angle] * (kPi / 180), fan_angle, scan.halfSpan);
    weighted[r] = sinogram.At(angle, std::int32_t(r)) * w;
  }
  for (std::size_t r = 0; r < k; ++r) {
    double sum = 0;
    for (std::size_t q = 0; q < k; ++q)
      sum += weighted[q] * kernel[r + (k - 1) - q];
    out[r] = sum;
  }
}

// The weighted sum over the angles of the filtered sums read at one cell's centre (px, py),
// relative to the grid's centre; `filtered` holds K values an angle.
double CellSum(const Fan& fan, const std::vector<BeamFrame>& frames,
               const std::vector<double>& filtered, double px, double py) {
  const double d = fan.d, a = fan.a;
  const std::size_t k = fan.k;
  double sum = 0;
  for (std::size_t angle = 0; angle < fan.m; ++angle) {
    const BeamFrame& f = frames[angle];
    const double along = d + px * double(f.directionX) + py * double(f.directionY);
    const double across = px * double(f.normalX) + py * double(f.normalY);
    double index, weight;
    if (fan.flat) {
      index = d * across / along / a + fan.middle;
      weight = (d / along) * (d / along);
    } else {
      index = std::atan2(across, along) / a + fan.middle;
      weight = 1.0 / (along * along + across * across);
    }
    if (!(index >= 0) || index > double(k - 1))
      continue;
    const auto low = std::min(static_cast<std::size_t>(index), k - 1);
    const std::size_t high = std::min(low + 1, k - 1);
    const double t = index - double(low);
    const double* q = filtered.data() + angle * k;
    sum += weight * (q[low] * (1 - t) + q[high] * t);
  }
  return sum;
}

}  // namespace

std::vector<double> FanFilteredBackprojection(const Sinogram& sinogram, const WorkOptions& work) {
  const BeamGeometry& g = sinogram.geometry;
  if (!g.fan)
    throw GeometryError("The weighted fan-beam FBP needs a fan beam");
  const Fan fan = FanOf(g);
  std::vector<double> degrees;
  for (const Angle& angle : g.angles)
    degrees.push_back(angle.degrees);
  // An offset detector reaches further on one side.
  const double widest = std::max(std::fabs(static_cast<double>(FanAngle(g, 0))),
                                 std::fabs(static_cast<double>(FanAngle(g, g.rayCount - 1))));
  const detail::FanScan scan = detail::ScanOf(degrees, widest);

  std::vector<double> filtered(fan.m * fan.k, 0.0);
  const std::vector<double> kernel = FilterKernel(fan);
  RunSteps(std::int64_t(fan.m), work, [&](std::int64_t at) {
    const auto angle = std::size_t(at);
    FilterAngle(sinogram, fan, scan, kernel, angle, filtered.data() + angle * fan.k);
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
      cells[std::size_t(row) * n + i] = CellSum(fan, frames, filtered, px, py) * scan.deltaB;
    }
  });
  return cells;
}

}  // namespace pelimor
