/*
 * Turns ideal ray sums into the sums a photon-counting detector would report. WithPhotonNoise
 * checks the settings, fixes one attenuation unit for the whole sinogram, and then for each ray
 * goes from sum to expected count, to drawn count, and back to a sum through the logarithm.
 * NoisyCount makes the draw from a RayEngine built for that ray alone, so no generator state is
 * shared between steps. Tallies of rays at the count floor are kept per angle and added up after
 * the run, in the form SaturationWarning reads.
 */
#include "tomography/projection/noise.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "text/number_text.h"

namespace pelimor {
namespace {

std::uint64_t Mix(std::uint64_t z) {
  // splitmix64's finaliser (Steele, Lea and Flood, OOPSLA 2014).
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// splitmix64: small, and as good a generator as a ray's few draws need.
class RayEngine {
 public:
  using result_type = std::uint64_t;
  // Mixing between the additions keeps the indices apart: a plain seed + angle + ray would give
  // (angle 1, ray 0) and (angle 0, ray 1) the same draws.
  RayEngine(std::uint64_t seed, std::uint64_t angle, std::uint64_t ray)
      : state_(Mix(Mix(Mix(seed) + angle) + ray)) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
  result_type operator()() {
    // The step is odd, so the state passes through all 2^64 values before it repeats.
    state_ += 0x9E3779B97F4A7C15u;
    return Mix(state_);
  }

 private:
  std::uint64_t state_;
};

void Require(bool condition, const std::string& limit, double value) {
  if (!condition)
    throw GeometryError("The " + limit + " (it is " + FormatReal(value, {}) + ")");
}

}  // namespace

void CheckPhotonNoise(const PhotonNoise& noise) {
  // A NaN fails these comparisons, so it is refused like a value out of range.
  Require(noise.photons > 0 && noise.photons <= kMaxPhotons,
          "photon count I0 must be above 0 and at most " + FormatReal(kMaxPhotons, {}),
          noise.photons);
  Require(noise.electronicNoise >= 0 && noise.electronicNoise <= kMaxPhotons,
          "electronic noise must be from 0 to " + FormatReal(kMaxPhotons, {}) + " counts",
          noise.electronicNoise);
  if (noise.attenuationUnit)
    Require(*noise.attenuationUnit > 0 && std::isfinite(*noise.attenuationUnit),
            "attenuation unit must be positive and finite", *noise.attenuationUnit);
}

double DefaultAttenuationUnit(std::int32_t cell_count, std::int32_t block_length) {
  // Both factors become double before the product, which therefore cannot overflow 32 bits.
  return 10.0 / (double(cell_count) * double(block_length));
}

double AttenuationUnitOf(const PhotonNoise& noise, const BeamGeometry& geometry) {
  return noise.attenuationUnit.value_or(
      DefaultAttenuationUnit(geometry.cellCount, geometry.blockLength));
}

std::optional<std::string> SaturationWarning(const NoiseSaturation& saturation) {
  // With no ray through the object this reads 0 > 0 and returns here, so the share below never
  // divides by zero. Exactly half is not enough to warn.
  if (!(saturation.floored * 2 > saturation.meeting))
    return std::nullopt;
  char share[64];
  std::snprintf(share, sizeof share, " (%.1f %%) ",
                100.0 * double(saturation.floored) / double(saturation.meeting));
  char held[64];
  std::snprintf(held, sizeof held, "%.4g", saturation.heldSum);
  return std::to_string(saturation.floored) + " of " + std::to_string(saturation.meeting) +
         " rays through the object" + share + "counted at most " + FormatReal(kCountFloor, {}) +
         " photon, their sums held at " + held +
         "; give more photons or a smaller attenuation unit";
}

double NoisyCount(double expected, double sigma, std::uint64_t seed, std::uint64_t angle,
                  std::uint64_t ray) {
  RayEngine engine(seed, angle, ray);
  double count = 0;
  // Means past 2^62 would not fit the count; none reaches that from an I0 within the limit
  // unless the sums are far below 0.
  const double mean = std::min(expected, 0x1p62);
  // The Poisson draw must stay ahead of the Gaussian one: both take from the same engine, so
  // swapping them changes every noisy result for a given seed. A mean of 0 skips the distribution,
  // which needs a positive one.
  if (mean > 0)
    count = static_cast<double>(std::poisson_distribution<std::int64_t>(mean)(engine));
  if (sigma > 0)
    count += std::normal_distribution<double>(0.0, sigma)(engine);
  return count;
}

Sinogram WithPhotonNoise(const Sinogram& sinogram, const PhotonNoise& noise,
                         const WorkOptions& work, NoiseSaturation* saturation) {
  CheckPhotonNoise(noise);
  const BeamGeometry& g = sinogram.geometry;
  const double unit = AttenuationUnitOf(noise, g);
  const auto k = static_cast<std::size_t>(g.rayCount);
  Sinogram measured{g, std::vector<double>(sinogram.values.size())};
  // Counted per angle, so that the totals do not depend on the threads.
  std::vector<NoiseSaturation> per_angle(g.angles.size());
  RunSteps(static_cast<std::int64_t>(g.angles.size()), work, [&](std::int64_t a) {
    const auto angle = static_cast<std::size_t>(a);
    NoiseSaturation& counted = per_angle[angle];
    for (std::size_t ray = 0; ray < k; ++ray) {
      const std::size_t j = angle * k + ray;
      const double expected = noise.photons * std::exp(-(sinogram.values[j] * unit));
      const double drawn = NoisyCount(expected, noise.electronicNoise, noise.seed, angle, ray);
      // The floor keeps the logarithm finite when the count is zero or negative. With I0 = 1000
      // and unit 0.0390625, a count of 1 gives ln(1000) / 0.0390625, about 176.8. A count above I0
      // gives a negative sum, which is kept.
      const double count = std::max(drawn, kCountFloor);
      measured.values[j] = -std::log(count / noise.photons) / unit;
      if (sinogram.values[j] > 0) {
        ++counted.meeting;
        counted.floored += drawn <= kCountFloor ? 1 : 0;
      }
    }
  });
  if (saturation != nullptr) {
    *saturation = NoiseSaturation{};
    for (const NoiseSaturation& counted : per_angle) {
      saturation->floored += counted.floored;
      saturation->meeting += counted.meeting;
    }
    // The same expression as for a ray, with the count at the floor, so it equals the sum such
    // rays were given.
    saturation->heldSum = -std::log(kCountFloor / noise.photons) / unit;
  }
  return measured;
}

}  // namespace pelimor
