// Photon noise on a sinogram, as a transmission scanner measures it.
//
// Each ray's sum p (cell values x pixels) is scaled into an attenuation, a = p x unit (unit:
// pixels per unit length, 1 / L by default, so that a is in cell values x cells). The detector
// counts N ~ Poisson(I0 e^-a), plus Gaussian electronic noise of deviation sigma, and the
// measured sum is -ln(N / I0) / unit. A count below kCountFloor (a zero, or a negative after the
// electronic noise) reads as kCountFloor, so a measured attenuation is at most ln(I0 / floor).
//
// Each ray draws from its own generator, seeded from (seed, angle, ray): the result does not
// depend on the threads, nor on which rays are drawn before it.
#pragma once

#include <cstdint>
#include <optional>

#include "tomography/projection/sinogram.h"
#include "tomography/runtime/work.h"

namespace pelimor {

inline constexpr double kCountFloor = 1.0;
inline constexpr double kMaxPhotons = 1e15;

struct PhotonNoise {
  double photons;              // I0, per ray, from above 0 to kMaxPhotons
  double electronicNoise = 0;  // sigma, in counts, 0 or more
  std::uint64_t seed = 0;
  std::optional<double> attenuationUnit;  // positive; nullopt: 1 / L
};

// Throws GeometryError naming the limit:
// "The photon count I0 must be above 0 and at most 1E15 (it is 0)".
void CheckPhotonNoise(const PhotonNoise& noise);

// One ray's count: Poisson(expected) plus Gaussian(0, sigma), from the ray's own generator.
// expected 0 (or less) counts 0 photons. Not clamped to the floor.
double NoisyCount(double expected, double sigma, std::uint64_t seed, std::uint64_t angle,
                  std::uint64_t ray);

// The sinogram as measured. One step of work is one angle. Checks noise first.
Sinogram WithPhotonNoise(const Sinogram& sinogram, const PhotonNoise& noise,
                         const WorkOptions& work = {});

}  // namespace pelimor
