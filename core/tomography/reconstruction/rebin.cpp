#include "tomography/reconstruction/rebin.h"

#include <algorithm>
#include <cassert>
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
      std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
      step_ = gaps[gaps.size() / 2];
    }
    if (!(step_ > 0))
      step_ = 360;
  }

  ld Step() const { return step_; }

  // The two angles around b and the weight of the second, or nullopt where the scan has a gap.
  std::optional<std::pair<std::pair<std::size_t, std::size_t>, ld>> Around(ld b) const {
    assert(!angles_.empty());
    b = Turn(b);
    auto upper = std::lower_bound(angles_.begin(), angles_.end(), std::pair<ld, std::size_t>{b, 0});
    const auto& high = upper == angles_.end() ? angles_.front() : *upper;
    const auto& low = upper == angles_.begin() ? angles_.back() : *std::prev(upper);
    ld span = high.first - low.first;
    ld from_low = b - low.first;
    if (span < 0)
      span += 360;
    if (from_low < 0)
      from_low += 360;
    if (span == 0)
      return std::make_pair(std::make_pair(low.second, high.second), ld(0));
    if (span > step_ * 1.5L)
      return std::nullopt;
    return std::make_pair(std::make_pair(low.second, high.second), from_low / span);
  }

 private:
  std::vector<std::pair<ld, std::size_t>> angles_;
  ld step_ = 360;
};

// The fan's sums as a function of source angle and fan angle.
class FanReader {
 public:
  explicit FanReader(const Sinogram& sinogram)
      : sinogram_(sinogram),
        fan_(sinogram.geometry),
        d_(fan_.fan->sourceDistance),
        e_(fan_.fan->detectorDistance),
        flat_(fan_.fan->detector == Detector::kFlat),
        middle_(AxisColumn(fan_)),
        scan_(fan_) {}

  ld ScanStep() const { return scan_.Step(); }
  ld SourceDistance() const { return d_; }

  // The parallel beam's offsets spaced as the fan's elements are at the centre, enough of them
  // either side to reach the fan's outermost rays.
  ld Spacing() const {
    return flat_ ? ld(fan_.spacing) * d_ / (d_ + e_) : d_ * Radians(fan_.spacing);
  }
  std::int32_t HalfCount() const {
    // An offset detector reaches further on one side.
    const ld widest =
        std::max(std::fabs(FanAngle(fan_, 0)), std::fabs(FanAngle(fan_, fan_.rayCount - 1)));
    const ld reach = d_ * std::sin(widest);
    return static_cast<std::int32_t>(
        std::min<ld>(std::ceil(reach / Spacing()), ld((kMaxRayCount - 1) / 2)));
  }

  // The sum at source angle b and fan angle g (radians), or nullopt where not measured.
  std::optional<ld> Read(ld b, ld g) const {
    const auto around = scan_.Around(b);
    if (!around)
      return std::nullopt;
    const ld index =
        (flat_ ? (d_ + e_) * std::tan(g) / ld(fan_.spacing) : Degrees(g) / ld(fan_.spacing)) +
        middle_;
    if (!(index >= 0) || index > ld(fan_.rayCount - 1))
      return ld(0);  // beyond the outermost elements: a line that misses a covered grid
    const auto k0 = static_cast<std::int32_t>(std::floor(index));
    const std::int32_t k1 = std::min(k0 + 1, fan_.rayCount - 1);
    const ld w = index - ld(k0);
    auto at = [&](std::size_t a) {
      return ld(sinogram_.At(a, k0)) * (1 - w) + ld(sinogram_.At(a, k1)) * w;
    };
    const auto [pair, v] = *around;
    return at(pair.first) * (1 - v) + at(pair.second) * v;
  }

 private:
  const Sinogram& sinogram_;
  const BeamGeometry& fan_;
  ld d_, e_;
  bool flat_;
  ld middle_;
  Scan scan_;
};

// The parallel sum at angle theta (degrees) and offset s: the mean of the line's two readings
// where both are measured, else the one that is, else 0.
ld ParallelSum(const FanReader& fan, ld theta, ld s) {
  const ld d = fan.SourceDistance();
  if (std::fabs(s) >= d)
    return 0;
  const ld g = std::asin(s / d);
  const std::optional<ld> first = fan.Read(theta + Degrees(g), g);
  const std::optional<ld> second = fan.Read(theta + 180 - Degrees(g), -g);
  if (first && second)
    return (*first + *second) / 2;
  if (first)
    return *first;
  if (second)
    return *second;
  return 0;
}

}  // namespace

Sinogram RebinToParallel(const Sinogram& sinogram) {
  const BeamGeometry& fan = sinogram.geometry;
  if (!fan.fan)
    return sinogram;
  const FanReader reader(sinogram);
  const std::int32_t half = reader.HalfCount();
  const auto angles = static_cast<std::int32_t>(
      std::clamp<ld>(std::nearbyint(180 / reader.ScanStep()), 1, ld(kMaxAngleCount)));
  const BeamGeometry parallel =
      MakeBeamGeometry(fan.blockLength, fan.cellCount, EvenAngles(angles), 2 * half + 1,
                       static_cast<double>(reader.Spacing()));
  Sinogram out{parallel,
               std::vector<double>(parallel.angles.size() * std::size_t(parallel.rayCount))};
  for (std::size_t a = 0; a < parallel.angles.size(); ++a) {
    const ld theta = parallel.angles[a].degrees;
    for (std::int32_t k = 0; k < parallel.rayCount; ++k) {
      const ld value = ParallelSum(reader, theta, RayOffset(parallel, k));
      out.values[a * std::size_t(parallel.rayCount) + std::size_t(k)] = static_cast<double>(value);
    }
  }
  return out;
}

}  // namespace pelimor
