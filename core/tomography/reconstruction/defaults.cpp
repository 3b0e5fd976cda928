/*
 * Derives a regularisation weight from the block length, the angle count and the photon count, and
 * words the same weight as text. The text repeats the numeric function's photon test, so the two
 * must change together.
 */
#include "tomography/reconstruction/defaults.h"

#include <cmath>

namespace pelimor {
namespace {

constexpr double kLambdaPerAngle = 4.0 / 90.0;
// Below this many photons the noise, and with it the weight, grows.
constexpr double kQuietPhotons = 1e4;

}  // namespace

double DefaultTvLambda(const BeamGeometry& geometry, std::optional<double> photons) {
  const double length = geometry.blockLength;
  const double angles = double(geometry.angles.size());
  const double lambda = kLambdaPerAngle * (length * length) * angles;
  // Zero, negative and NaN counts are treated like no count at all.
  if (!photons || !(*photons > 0) || *photons >= kQuietPhotons)
    return lambda;
  // The fourth root softens the growth: 625 photons give a ratio of 16 and a factor of 2, so 64
  // becomes 128.
  return lambda * std::sqrt(std::sqrt(kQuietPhotons / *photons));
}

std::string DefaultTvLambdaText(const BeamGeometry& geometry, std::optional<double> photons,
                                const NumberFormat& format) {
  std::string text = "lambda " + FormatReal(DefaultTvLambda(geometry, photons), format) +
                     " (the default 4 L^2 M / 90";
  if (photons && *photons > 0 && *photons < kQuietPhotons)
    text += " (10^4 / I0)^(1/4)";
  text += " for L = " + std::to_string(geometry.blockLength) + " and " +
          std::to_string(geometry.angles.size()) + " angles";
  if (photons && *photons > 0 && *photons < kQuietPhotons)
    text += ", I0 = " + FormatReal(*photons, format);
  return text + ")";
}

}  // namespace pelimor
