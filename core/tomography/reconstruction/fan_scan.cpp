/*
 * Works out how much of the turn a fan scan covers and how to weigh lines measured twice. ScanOf
 * derives the step, span and half span from the source angles; Parker takes that half span, so its
 * weights fall to 0 where the scan ends.
 */
#include "tomography/reconstruction/fan_scan.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <string>

#include "text/number_text.h"
#include "tomography/geometry/beam.h"

namespace pelimor::detail {
namespace {

constexpr double kPi = std::numbers::pi;

double Turn(double degrees) {
  double turn = std::fmod(degrees, 360.0);
  return turn < 0 ? turn + 360 : turn;
}

}  // namespace

// Its step (the median gap) and its span; throws for a short scan that misses lines.
FanScan ScanOf(std::span<const double> degrees, double widest) {
  const std::size_t m = degrees.size();
  assert(m >= 1);
  FanScan scan{std::vector<double>(m), false, 0.0, 0.0};
  for (std::size_t j = 0; j < m; ++j)
    scan.fromFirst[j] = Turn(degrees[j] - degrees[0]);
  std::vector<double> sorted = scan.fromFirst;
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> gaps;
  for (std::size_t j = 1; j < m; ++j)
    gaps.push_back(sorted[j] - sorted[j - 1]);
  // A single angle has no gaps, so its step is 360 and it counts as a full turn.
  double step = 360.0 / double(m);
  if (!gaps.empty()) {
    std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
    step = std::max(gaps[gaps.size() / 2], 1e-9);
  }
  // The last angle covers a step too: 0 to 359 by 1 spans 360.
  const double span = sorted.back() + step;
  scan.full = span >= 360.0 - step / 2;
  const double needed = 180.0 + 2 * widest * (180 / kPi);
  if (!scan.full && span < needed - step / 2)
    throw GeometryError("The short scan must span 180 degrees plus the fan, " +
                        FormatReal(needed, {}) + " degrees (it spans " + FormatReal(span, {}) +
                        ")");
  // A span of 220 degrees gives a half span of 20, about 0.349 radians.
  scan.halfSpan = (span - 180.0) / 2 * (kPi / 180);
  scan.deltaB = (scan.full ? 360.0 / double(m) : step) * (kPi / 180);
  return scan;
}

// Angles are in radians. The weight rises over the first 2 (half + g), passing 0.5 at b = half +
// g, and falls at the end so that the two readings of one line add up to 1.
double Parker(double b, double g, double half) {
  if (b < 0)
    return 0.0;
  // With g = -half this range is empty once b < 0 is ruled out, so the division by half + g is not
  // reached.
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

}  // namespace pelimor::detail
