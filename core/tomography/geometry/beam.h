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
//
// The fan beam: at angle t the source S = c - D u, with u, n and c as in the nominal beam and D
// the source distance; ray k runs from S to the centre of detector element k, which lies
// - on a flat detector, the line c + E u + t n, at t_k = (k - (K - 1) / 2) * pitch;
// - on an equiangular detector, the arc of radius D + E around S, at the fan angle
//   g_k = (k - (K - 1) / 2) * step from u: S + (D + E) (cos g_k u + sin g_k n).
// spacing is the pitch in pixels or the step in degrees. As D grows, the ray through the
// centre's offset s = t D / (D + E) (flat) or D sin g (equiangular) turns into the parallel
// ray at s.
//
// The detector offset T (pixels along n) moves the rotation axis off the detector's middle, as
// on a measured scan: the axis projects onto the detector T pixels from its middle, so element
// k lies at s_k - T (parallel; flat fan: t_k - T; equiangular: g_k - T / (D + E), T measured
// along the arc), and the axis meets the fractional column
//   centre = (K - 1) / 2 + T / spacing         (equiangular: T / (D + E) radians over the step)
// counted from 0, TomoPy's `center`. A whole spacing of T moves every ray one column on:
// p_T(t, k) = p_0(t, k - 1).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pass/projection.h"
#include "text/number_text.h"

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

enum class Detector { kFlat, kEquiangular };
// "flat", "equiangular".
std::string_view DetectorName(Detector detector);
// The detector of a name; nullopt for any other text.
std::optional<Detector> DetectorFromName(std::string_view name);

// The source and detector of a fan beam, in pixels.
struct FanBeam {
  double sourceDistance;    // D, from the source to the grid's centre
  double detectorDistance;  // E, from the centre on to the detector
  Detector detector = Detector::kFlat;
};

inline constexpr double kMaxFanDistance = 1e9;  // D and E, pixels

// What a detector element measures: the line integral along its ray, or the mean over its
// strip (tomography/projection/strip.h).
enum class DetectorModel { kLine, kStrip };

// A beam given view by view, as a measured scan states it (ASTRA's parallel_vec and
// fanflat_vec): six numbers a view, in pixels relative to the grid's centre (x right, y
// down). A parallel view's ray direction, a fan view's source; the detector's centre; the step
// from one element to the next. Element k lies at centre + (k - (K - 1) / 2) step. A parallel
// ray runs along the direction through its element, a fan's from the source through it.
struct ViewVectors {
  double rayX, rayY;  // direction (parallel) or source (fan)
  double centreX, centreY;
  double stepX, stepY;
};

enum class VectorKind { kParallel, kFan };

struct VectorBeam {
  VectorKind kind;
  std::vector<ViewVectors> views;
};

struct BeamGeometry {
  std::int32_t blockLength;  // L
  std::int32_t cellCount;    // N
  std::int32_t rayCount;     // K
  double spacing;            // pixels between neighbouring rays (a fan's: see above)
  std::vector<Angle> angles;
  RaysFrom raysFrom = RaysFrom::kNominal;     // parallel beams only
  std::optional<FanBeam> fan = std::nullopt;  // nullopt: the parallel beam
  double detectorOffset = 0.0;                // T, pixels along n (see above)
  // A vector beam (vector_beam.h): its views, one an angle (the angle its middle ray runs at);
  // the other fields above then say nothing.
  std::optional<VectorBeam> vectors = std::nullopt;
  DetectorModel detectorModel = DetectorModel::kLine;
};

// The beam at one angle: ray k is the line through origin + s_k normal, running along
// direction (both unit vectors). A point p lies at the offset s = (p - origin) . normal, which
// is ray s / spacing + (K - 1) / 2.
struct BeamFrame {
  long double originX, originY;
  long double normalX, normalY;
  long double directionX, directionY;
};

// The beam of the given angles with the defaults spacing = L and K the least count with
// (K - 1) / 2 spacing >= R (covering the grid's diagonal) of the grid's parity for the nominal
// beam, odd for the pass's: 2 ceil(R / spacing) + 1 for odd N, 2 ceil(R / spacing + 1/2) for
// even N, so that on an even grid no ray runs along a grid line at 0, 90, 180 or 270 degrees
// (N = 128, L = 1: R = 91, K = 184). A file states its K, so it reads as it was written. Throws
// GeometryError for anything outside the limits above, for a spacing that is not finite and
// positive, and for an angle that is not finite.
BeamGeometry MakeBeamGeometry(std::int32_t block_length, std::int32_t cell_count,
                              std::vector<Angle> angles,
                              std::optional<std::int32_t> rays = std::nullopt,
                              std::optional<double> spacing = std::nullopt,
                              RaysFrom rays_from = RaysFrom::kNominal);

// What a fan beam is asked for; nullopt takes the default: D = 2 L N, E = D, the pitch one
// cell at the centre, L (D + E) / D, or the step L / D radians in degrees, and K the least odd
// count whose fan covers the grid's circumcircle.
struct FanRequest {
  std::optional<double> sourceDistance;
  std::optional<double> detectorDistance;
  Detector detector = Detector::kFlat;
};

// The fan beam of the given angles. Throws GeometryError, naming the limit, for what
// MakeBeamGeometry refuses and for D not beyond the grid's half-diagonal L N / sqrt 2, D or E
// past kMaxFanDistance, E < 0, and an equiangular fan of 180 degrees or more.
BeamGeometry MakeFanGeometry(std::int32_t block_length, std::int32_t cell_count,
                             std::vector<Angle> angles, const FanRequest& fan,
                             std::optional<std::int32_t> rays = std::nullopt,
                             std::optional<double> spacing = std::nullopt);

inline constexpr double kMaxDetectorOffset = 1e9;  // |T|, pixels

// The geometry with detector offset T. Throws GeometryError for a T that is not finite or
// past kMaxDetectorOffset, and for any but 0 on a vector beam.
BeamGeometry WithDetectorOffset(BeamGeometry geometry, double offset);

// The offset T that puts the rotation axis on the fractional column centre (from 0), the
// inverse of AxisColumn. Throws GeometryError for a centre that is not finite.
double DetectorOffsetForColumn(const BeamGeometry& geometry, double centre);

// The fractional column onto which the rotation axis projects, (K - 1) / 2 + T / spacing,
// formed in extended precision.
long double AxisColumn(const BeamGeometry& geometry);

// The fan angle of ray k from u, in radians, formed in extended precision.
long double FanAngle(const BeamGeometry& geometry, std::int32_t k);

// nullopt when the fan covers the grid at every angle; otherwise a sentence for the user:
// "The fan reaches 20.1 degrees either side; the grid's corners lie up to 26.6 degrees off
// the centre, so the outer cells miss rays at some angles".
std::optional<std::string> FanCoverageWarning(const BeamGeometry& geometry);

// count angles spread evenly over [0, turn): j * turn / count, formed in extended precision.
//   EvenAngles(4) -> "0", "45", "90", "135"
std::vector<Angle> EvenAngles(std::int32_t count, const NumberFormat& format = {},
                              long double turn = 180);

// Exactly the angles a sweep logs: the start text, then NextSweepAngle until SweepPassedEnd.
// Throws NumberTextError for a text that is not a number, GeometryError when the sweep would
// pass kMaxAngleCount angles (a step of 0, or one that walks away from the end).
std::vector<Angle> SweepAngles(std::string_view start, std::string_view step, std::string_view end,
                               const NumberFormat& format = {});

// s_k less the detector offset (in the spacing's unit), formed in extended precision.
long double RayOffset(const BeamGeometry& geometry, std::int32_t k);

// sin and cos of an angle in degrees, in extended precision, reduced to [-45, 45] first so
// that multiples of 90 give exact 0 and +-1, and t + 180 (when that sum is exact) exactly the
// negated pair.
struct SinCos {
  long double sin;
  long double cos;
};
SinCos SinCosDegrees(long double degrees);

// A fan beam's frame is its central ray's: origin c, normal n, direction u. Throws
// GeometryError for a vector beam, whose views each have their own.
BeamFrame FrameAt(const BeamGeometry& geometry, double angle_degrees);

// The K rays at one angle. Nominal ends are c + s_k n -+ R u (R the pass's reach, at least the
// grid's half-diagonal), from-the-pass ends the pass's ends + s_k n, a fan's the source and the
// element; each formed in extended precision and rounded to double once.
std::vector<Ray> BeamRays(const BeamGeometry& geometry, double angle_degrees);

// The K rays of view j (j < angles.size()): BeamRays at its angle, or a vector beam's view.
std::vector<Ray> ViewRays(const BeamGeometry& geometry, std::size_t view);

}  // namespace pelimor
