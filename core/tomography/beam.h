// The parallel beam: K parallel rays at each angle, ray k at the offset
//   s_k = (k - (K - 1) / 2) * spacing
// across the beam. Two beams share this shape:
// - nominal (the default): the geometry a file states. At angle t ray k runs along
//   u = (-sin t, cos t) through c + s_k n, with n = (cos t, sin t) and c the grid's exact centre
//   (O + L N / 2 on both axes). t = 0 runs from top to bottom, and growing t turns the ray
//   clockwise on screen, as the pass's ray; positive s lies to the right at 0 degrees and below
//   at 90. The views at t and t + 180 are the same lines, so p(t + 180, -s) = p(t, s).
// - from the pass: the pass's central ray, whose ends are rounded up to whole pixels, translated
//   by s_k along the unit normal (dy, -dx) / |d| of d = P2 - P1; with K odd the middle ray is the
//   pass's ray. It ties a sinogram to the pass, at the cost of a direction off by up to a few
//   tenths of a degree and a centre off by up to a pixel.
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

enum class RaysFrom { kNominal, kPass };
// "nominal", "pass".
std::string_view RaysFromName(RaysFrom rays_from);
// The beam of a name; nullopt for any other text.
std::optional<RaysFrom> RaysFromFromName(std::string_view name);

struct BeamGeometry {
  std::int32_t blockLength;  // L
  std::int32_t cellCount;    // N
  std::int32_t rayCount;     // K
  double spacing;            // pixels between neighbouring rays
  std::vector<Angle> angles;
  RaysFrom raysFrom = RaysFrom::kNominal;
};

// The beam at one angle: ray k is the line through origin + s_k normal, running along
// direction (both unit vectors). A point p lies at the offset s = (p - origin) . normal, which
// is ray s / spacing + (K - 1) / 2.
struct BeamFrame {
  long double originX, originY;
  long double normalX, normalY;
  long double directionX, directionY;
};

// The beam of the given angles with the defaults spacing = L and K = 2 ceil(R / spacing) + 1
// (covering the grid's diagonal) for what is not given. Throws GeometryError for
// anything outside the limits above, for a spacing that is not finite and positive, and for
// an angle that is not finite.
BeamGeometry MakeBeamGeometry(std::int32_t block_length, std::int32_t cell_count,
                              std::vector<Angle> angles,
                              std::optional<std::int32_t> rays = std::nullopt,
                              std::optional<double> spacing = std::nullopt,
                              RaysFrom rays_from = RaysFrom::kNominal);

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

// sin and cos of an angle in degrees, in extended precision, reduced to [-45, 45] first so
// that multiples of 90 give exact 0 and +-1, and t + 180 (when that sum is exact) exactly the
// negated pair.
struct SinCos {
  long double sin;
  long double cos;
};
SinCos SinCosDegrees(long double degrees);

BeamFrame FrameAt(const BeamGeometry& geometry, double angle_degrees);

// The K rays at one angle. Nominal ends are c + s_k n -+ R u (R the pass's reach, at least the
// grid's half-diagonal), from-the-pass ends the pass's ends + s_k n; each formed in extended
// precision and rounded to double once.
std::vector<Ray> BeamRays(const BeamGeometry& geometry, double angle_degrees);

}  // namespace pelimor
