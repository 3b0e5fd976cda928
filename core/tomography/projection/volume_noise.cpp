/*
 * Turns ideal ray sums into sums as a photon count would give them: each sum becomes an expected
 * count, NoisyCount disturbs it, and the logarithm brings it back to the input's scale. A view
 * writes its own stretch of the result and no other.
 */
#include "tomography/projection/volume_noise.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace pelimor {

std::vector<double> ProjectionsWithPhotonNoise(const VolumeGeometry& g,
                                               std::span<const double> projections,
                                               const PhotonNoise& noise, const WorkOptions& work) {
  CheckPhotonNoise(noise);
  if (static_cast<std::int64_t>(projections.size()) != g.Rays())
    throw GeometryError("The projections must have " + std::to_string(g.Rays()) +
                        " values (they have " + std::to_string(projections.size()) + ")");
  const double unit = noise.attenuationUnit.value_or(1.0 / double(g.blockLength));
  const auto per_view = static_cast<std::size_t>(g.RaysPerView());
  std::vector<double> measured(projections.size());
  RunSteps(g.Views(), work, [&](std::int64_t v) {
    const auto view = static_cast<std::size_t>(v);
    for (std::size_t ray = 0; ray < per_view; ++ray) {
      const std::size_t j = view * per_view + ray;
      // With a block length of 4 and no unit named, a sum of 8 is an attenuation of 2, so about
      // 13.5 % of the photons are expected.
      const double expected = noise.photons * std::exp(-(projections[j] * unit));
      const double count =
          std::max(NoisyCount(expected, noise.electronicNoise, noise.seed, view, ray), kCountFloor);
      // A noisy count above noise.photons gives a negative sum, which is kept.
      measured[j] = -std::log(count / noise.photons) / unit;
    }
  });
  return measured;
}

}  // namespace pelimor
