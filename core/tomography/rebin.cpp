/*
 * Resamples a fan-beam sinogram onto evenly spaced parallel rays. The scan's typical angle step
 * and the fan's reach set the size of the parallel grid. Each parallel ray is then sought among
 * the fan's rays from both ends of its line, interpolating between two source angles and two
 * detector elements. Scan tells a measured direction from a gap, so that one end can stand in for
 * the other.
 */
#include "rebin.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

namespace pelimor {
namespace {

using ld = long double;

ld Radians(ld degrees) {
  return degrees * (std::numbers::pi_v<ld> / 180);
}

ld Degrees(ld radians) {
  return radians * (180 / std::numbers::pi_v<ld>);
}

// std::fmod keeps the sign of its argument, so -30 stays -30 and needs the added turn to become
// 330.
ld Turn(ld degrees) {
  ld turn = std::fmod(degrees, 360.0L);
  return turn < 0 ? turn + 360 : turn;
}

// The scan's source angles folded into [0, 360) and sorted, with the widest gap between two
// neighbours that still counts as measured.
class Scan {
 public:
  explicit Scan(const BeamGeometry& g) {
    for (std::size_t a = 0; a < g.angles.size(); ++a)
      angles_.emplace_back(Turn(g.angles[a].degrees), a);
    std::sort(angles_.begin(), angles_.end());
    std::vector<ld> gaps;
    for (std::size_t j = 1; j < angles_.size(); ++j)
      gaps.push_back(angles_[j].first - angles_[j - 1].first);
    if (gaps.empty()) {
      step_ = 360;
    } else {
      // The median keeps one large hole from stretching the step: gaps of 1, 1, 1 and 177 give 1.
      std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
      step_ = gaps[gaps.size() / 2];
    }
    // A median of 0 comes from repeated angles. A step of 360 then lets Around accept whatever
    // span it meets.
    if (!(step_ > 0))
      step_ = 360;
  }

  ld Step() const { return step_; }

  // The two angles around b and the weight of the second, or nullopt where the scan has a gap.
  std::optional<std::pair<std::pair<std::size_t, std::size_t>, ld>> Around(ld b) const {
    b = Turn(b);
    auto upper = std::lower_bound(angles_.begin(), angles_.end(), std::pair<ld, std::size_t>{b, 0});
    // Both neighbours wrap around the turn. With sources at 0, 90, 180 and 270 and b = 300, low is
    // 270 and high is 0; the span of -270 becomes 90, from_low is 30 and the weight of high is
    // 1/3.
    const auto& high = upper == angles_.end() ? angles_.front() : *upper;
    const auto& low = upper == angles_.begin() ? angles_.back() : *std::prev(upper);
    ld span = high.first - low.first;
    ld from_low = b - low.first;
    if (span < 0)
      span += 360;
    if (from_low < 0)
      from_low += 360;
    // With a single distinct source angle both neighbours coincide, and returning here avoids
    // dividing by 0.
    if (span == 0)
      return std::make_pair(std::make_pair(low.second, high.second), ld(0));
    // At a step of 1 degree a span of 1.5 is still bridged, while one missing source, a span of 2,
    // counts as a gap.
    if (span > step_ * 1.5L)
      return std::nullopt;
    return std::make_pair(std::make_pair(low.second, high.second), from_low / span);
  }

 private:
  std::vector<std::pair<ld, std::size_t>> angles_;
  ld step_ = 360;
};

}  // namespace

Sinogram RebinToParallel(const Sinogram& sinogram) {
  const BeamGeometry& fan = sinogram.geometry;
  if (!fan.fan)
    return sinogram;
  const ld d = fan.fan->sourceDistance, e = fan.fan->detectorDistance;
  const bool flat = fan.fan->detector == Detector::kFlat;
  const ld middle = ld(fan.rayCount - 1) / 2;
  const ld widest = std::fabs(FanAngle(fan, 0));
  // The element spacing carried to the grid's centre: for a flat detector with d = 300, e = 100
  // and spacing 2 it is 1.5; otherwise it is the arc length at radius d.
  const ld spacing = flat ? ld(fan.spacing) * d / (d + e) : d * Radians(fan.spacing);
  const ld reach = d * std::sin(widest);
  // The cap keeps 2 * half + 1 within kMaxRayCount.
  const auto half = static_cast<std::int32_t>(
      std::min<ld>(std::ceil(reach / spacing), ld((kMaxRayCount - 1) / 2)));
  const Scan scan(fan);
  // Parallel angles cover half a turn at the scan's step, so a step of 1 gives 180. The clamp
  // keeps one angle when the step is 360.
  const auto angles = static_cast<std::int32_t>(
      std::clamp<ld>(std::nearbyint(180 / scan.Step()), 1, ld(kMaxAngleCount)));
  const BeamGeometry parallel = MakeBeamGeometry(fan.blockLength, fan.cellCount, EvenAngles(angles),
                                                 2 * half + 1, static_cast<double>(spacing));
  Sinogram out{parallel,
               std::vector<double>(parallel.angles.size() * std::size_t(parallel.rayCount))};

  // The fan's sum at source angle b and fan angle g (radians), or nullopt where not measured.
  auto read = [&](ld b, ld g) -> std::optional<ld> {
    const auto around = scan.Around(b);
    if (!around)
      return std::nullopt;
    const ld index =
        (flat ? (d + e) * std::tan(g) / ld(fan.spacing) : Degrees(g) / ld(fan.spacing)) + middle;
    // The negated test also catches NaN. The 0 returned here counts as a reading and enters the
    // average, unlike nullopt.
    if (!(index >= 0) || index > ld(fan.rayCount - 1))
      return ld(0);  // beyond the outermost elements: a line that misses a covered grid
    const auto k0 = static_cast<std::int32_t>(std::floor(index));
    // On the last element k1 stays at k0, so nothing is read past the row.
    const std::int32_t k1 = std::min(k0 + 1, fan.rayCount - 1);
    const ld w = index - ld(k0);
    auto at = [&](std::size_t a) {
      return ld(sinogram.At(a, k0)) * (1 - w) + ld(sinogram.At(a, k1)) * w;
    };
    const auto [pair, v] = *around;
    return at(pair.first) * (1 - v) + at(pair.second) * v;
  };

  for (std::size_t a = 0; a < parallel.angles.size(); ++a) {
    const ld theta = parallel.angles[a].degrees;
    for (std::int32_t k = 0; k < parallel.rayCount; ++k) {
      const ld s = RayOffset(parallel, k);
      // The arcsine below needs |s| < d; a skipped ray keeps its initial 0.
      if (std::fabs(s) >= d)
        continue;
      const ld g = std::asin(s / d);
      // A fan ray at source b and fan angle g lies on the parallel line of angle b - g. For theta
      // = 30 and g = 10 the sources are 40 and, from the other end with -g, 200.
      const std::optional<ld> first = read(theta + Degrees(g), g);
      const std::optional<ld> second = read(theta + 180 - Degrees(g), -g);
      ld value = 0;
      if (first && second)
        value = (*first + *second) / 2;
      else if (first)
        value = *first;
      else if (second)
        value = *second;
      out.values[a * std::size_t(parallel.rayCount) + std::size_t(k)] = static_cast<double>(value);
    }
  }
  return out;
}

}  // namespace pelimor
