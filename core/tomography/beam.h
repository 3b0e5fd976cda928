// The parallel beam: K rays parallel to the pass's central ray, one beam per angle.
//
// Ray k at an angle is the central ray of PlaceRay translated by
//   s_k = (k - (K - 1) / 2) * spacing
// along the unit normal n = (dy, -dx) / |d| of d = P2 - P1. In screen coordinates (y down)
// positive s lies to the right at 0 degrees (+x) and below at 90 degrees (+y): the side
// the ray turns towards as the angle grows. With K odd the middle ray is the central ray.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "number_text.h"
#include "projection.h"

namespace pelimor {

// A geometry that cannot work; what() names the limit, e.g.
// "The ray count must be at least 1 (it is 0)".
class GeometryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Angle {
  std::string text;  // as a sweep would log it
  double degrees;
};

inline constexpr std::int32_t kMaxCellCount = 65536;
inline constexpr std::int64_t kMaxGridSide = 1 << 22;  // L * N, pixels
inline constexpr std::int32_t kMaxRayCount = 1 << 22;
inline constexpr std::int32_t kMaxAngleCount = 1 << 20;
inline constexpr std::int64_t kMaxSinogramSize = std::int64_t{1} << 28;  // angles * rays

struct BeamGeometry {
  std::int32_t blockLength;  // L
  std::int32_t cellCount;    // N
  std::int32_t rayCount;     // K
  double spacing;            // pixels between neighbouring rays
  std::vector<Angle> angles;
};

// The beam of the given angles with the defaults spacing = L and K = 2 ceil(R / spacing) + 1
// (covering the grid's diagonal) for what is not given. Throws GeometryError for
// anything outside the limits above, for a spacing that is not finite and positive, and for
// an angle that is not finite.
BeamGeometry MakeBeamGeometry(std::int32_t block_length, std::int32_t cell_count,
                              std::vector<Angle> angles,
                              std::optional<std::int32_t> rays = std::nullopt,
                              std::optional<double> spacing = std::nullopt);

// count angles spread evenly over [0, 180): j * 180 / count, formed in extended precision.
//   EvenAngles(4) -> "0", "45", "90", "135"
std::vector<Angle> EvenAngles(std::int32_t count, const NumberFormat& format = {});

// Exactly the angles a sweep logs: the start text, then NextSweepAngle until SweepPassedEnd.
// Throws NumberTextError for a text that is not a number, GeometryError when the sweep would
// pass kMaxAngleCount angles (a step of 0, or one that walks away from the end).
std::vector<Angle> SweepAngles(std::string_view start, std::string_view step, std::string_view end,
                               const NumberFormat& format = {});

// s_k, formed in extended precision.
long double RayOffset(const BeamGeometry& geometry, std::int32_t k);

// The K rays at one angle; each end is formed in extended precision and rounded to double.
std::vector<Ray> ParallelBeam(const BeamGeometry& geometry, double angle_degrees);

}  // namespace pelimor
