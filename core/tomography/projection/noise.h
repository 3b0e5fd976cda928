// Photon noise on a sinogram, as a transmission scanner measures it.
//
// Each ray's sum p (cell values x pixels) is scaled into an attenuation, a = p x unit (unit:
// pixels per unit length, DefaultAttenuationUnit unless given). The detector
// counts N ~ Poisson(I0 e^-a), plus Gaussian electronic noise of deviation sigma, and the
// measured sum is -ln(N / I0) / unit. A count below kCountFloor (a zero, or a negative after the
// electronic noise) reads as kCountFloor, so a measured attenuation is at most ln(I0 / floor).
//
// Each ray draws from its own generator, seeded from (seed, angle, ray): the result does not
// depend on the threads, nor on which rays are drawn before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tomography/projection/sinogram.h"
#include "tomography/runtime/work.h"

namespace pelimor {

inline constexpr double kCountFloor = 1.0;
inline constexpr double kMaxPhotons = 1e15;

struct PhotonNoise {
  double photons;              // I0, per ray, from above 0 to kMaxPhotons
  double electronicNoise = 0;  // sigma, in counts, 0 or more
  std::uint64_t seed = 0;
  std::optional<double> attenuationUnit;  // positive; nullopt: DefaultAttenuationUnit
};

// The unit a run takes when none is given: 10 / (N L), so that the head's longest ray, whose
// sum is about 0.295 N L, is attenuated by about 3 and lets e^-3 (5 %) of the photons through,
// as through a head; DefaultAttenuationUnit(64, 4) -> 0.0390625. (1 / L, which made every
// count through a large grid's head read 1, is given explicitly to get it back.)
double DefaultAttenuationUnit(std::int32_t cell_count, std::int32_t block_length);
// The unit given, else the default for the geometry's grid.
double AttenuationUnitOf(const PhotonNoise& noise, const BeamGeometry& geometry);

// How many of the rays that meet the object (their sum above 0) counted at most kCountFloor,
// so that their sums are held at ln(I0 / floor) / unit, whatever the object holds.
struct NoiseSaturation {
  std::int64_t floored = 0;
  std::int64_t meeting = 0;
  double heldSum = 0;
};
// When more than half of the rays that meet the object saturate:
// "3109 of 4668 rays through the object (66.6 %) counted at most 1 photon, their sums held at
// 36.84; give more photons or a smaller attenuation unit"; nullopt otherwise.
std::optional<std::string> SaturationWarning(const NoiseSaturation& saturation);

// Throws GeometryError naming the limit:
// "The photon count I0 must be above 0 and at most 1E15 (it is 0)".
void CheckPhotonNoise(const PhotonNoise& noise);

// One ray's count: Poisson(expected) plus Gaussian(0, sigma), from the ray's own generator.
// expected 0 (or less) counts 0 photons. Not clamped to the floor.
double NoisyCount(double expected, double sigma, std::uint64_t seed, std::uint64_t angle,
                  std::uint64_t ray);

// The sinogram as measured. One step of work is one angle. Checks noise first.
// saturation, when given, is filled in.
Sinogram WithPhotonNoise(const Sinogram& sinogram, const PhotonNoise& noise,
                         const WorkOptions& work = {}, NoiseSaturation* saturation = nullptr);

}  // namespace pelimor
