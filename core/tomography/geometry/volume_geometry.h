// Beams through a volume of Nz x Ny x Nx voxels, as per-view vectors.
//
// Coordinates are pixels relative to the volume's centre: x right, y down, z along the slices.
// The volume's array order is (slice, row, column); voxel (k, r, c) is the half-open box
// [x0 + cL, x0 + (c + 1)L) x [y0 + rL, ...) x [z0 + kL, ...) with (x0, y0, z0) = -L (Nx, Ny, Nz)
// / 2.
//
// Every geometry is a list of views, 12 numbers each: the source (a parallel beam: the ray
// direction), the detector's centre C, its column step U and its row step V. Detector pixel
// (row j, column k) lies at C + (k - (Nc - 1) / 2) U + (j - (Nr - 1) / 2) V on a flat detector.
// On a cylindrical one (cone beams only) the columns lie on the arc around the source through
// C, perpendicular to V: with R the distance from the source to C across V, column k sits at the
// angle (k - (Nc - 1) / 2) |U| / R from C, turned towards U.
//
// The named kinds only make vectors. The circular cone at angle t (degrees), with
// u = (-sin t, cos t, 0), n = (cos t, sin t, 0), w = (0, 0, 1) and h = H t / 360:
//   S = -D u + h w,  C = E u + dc n + (dr + h) w,  U = pc n,  V = pr w
// (a cylindrical detector: C on the arc of radius D + E around S, dc degrees along it, and |U|
// the arc's step pc degrees at that radius). The parallel beam: direction u, C = dc n + dr w.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tomography/geometry/beam.h"

namespace pelimor {

struct VolumeShape {
  std::int32_t slices = 1;   // Nz
  std::int32_t rows = 1;     // Ny
  std::int32_t columns = 1;  // Nx
  std::int64_t Voxels() const { return std::int64_t{slices} * rows * columns; }
  bool operator==(const VolumeShape&) const = default;
};

enum class VolumeBeam { kCone, kParallel };
enum class VolumeDetector { kFlat, kCylindrical };

// "cone", "parallel"; "flat", "cylindrical".
std::string_view VolumeBeamName(VolumeBeam beam);
std::optional<VolumeBeam> VolumeBeamFromName(std::string_view name);
std::string_view VolumeDetectorName(VolumeDetector detector);
std::optional<VolumeDetector> VolumeDetectorFromName(std::string_view name);

// source or direction x, y, z; detector centre x, y, z; U x, y, z; V x, y, z.
using ViewVector = std::array<double, 12>;

inline constexpr std::int32_t kMaxDetectorSide = 65536;  // rows or columns
inline constexpr std::int64_t kMaxVoxelCount = std::int64_t{1} << 34;
inline constexpr std::int64_t kMaxProjectionSize = std::int64_t{1} << 34;  // views x rows x columns
inline constexpr double kMaxVectorMagnitude = 1e9;                         // any coordinate, pixels

struct VolumeGeometry {
  VolumeShape volume;
  std::int32_t blockLength = 1;  // L
  std::int32_t detectorRows = 1;
  std::int32_t detectorColumns = 1;
  VolumeBeam beam = VolumeBeam::kCone;
  VolumeDetector detector = VolumeDetector::kFlat;
  std::vector<ViewVector> vectors;

  std::int64_t Views() const { return static_cast<std::int64_t>(vectors.size()); }
  std::int64_t RaysPerView() const { return std::int64_t{detectorRows} * detectorColumns; }
  std::int64_t Rays() const { return Views() * RaysPerView(); }
  bool operator==(const VolumeGeometry&) const = default;
};

// What a circular or helical cone is asked for; nullopt takes the default: D = 2 L max(Nx, Ny),
// E = D, pitches of one voxel at the centre (L (D + E) / D pixels; across a cylindrical
// detector's columns L / D radians in degrees), and the least odd counts whose cone covers the
// volume's circumscribed cylinder.
struct ConeRequest {
  std::vector<double> angles;  // degrees
  std::optional<double> sourceDistance;
  std::optional<double> detectorDistance;
  std::optional<std::pair<std::int32_t, std::int32_t>> detectorShape;  // rows, columns
  std::optional<std::pair<double, double>> pitch;                      // row, column
  std::pair<double, double> detectorOffset{0, 0};                      // dr, dc
  double helicalPitch = 0;                                             // H, pixels of z per turn
  VolumeDetector detector = VolumeDetector::kFlat;
};

// A parallel beam's defaults: pitches of L, columns the least odd count that covers the
// volume's circumscribed cylinder, rows the least count that covers its height.
struct ParallelRequest3D {
  std::vector<double> angles;  // degrees
  std::optional<std::pair<std::int32_t, std::int32_t>> detectorShape;
  std::optional<std::pair<double, double>> pitch;
  std::pair<double, double> detectorOffset{0, 0};
};

// Each throws GeometryError naming the limit, as CheckVolumeGeometry does, and for a source
// distance not beyond the volume's circumscribed cylinder.
VolumeGeometry MakeConeGeometry(VolumeShape shape, std::int32_t block_length,
                                const ConeRequest& request);
VolumeGeometry MakeParallelGeometry3D(VolumeShape shape, std::int32_t block_length,
                                      const ParallelRequest3D& request);
VolumeGeometry MakeVectorGeometry(VolumeShape shape, std::int32_t block_length,
                                  std::vector<ViewVector> vectors, std::int32_t detector_rows,
                                  std::int32_t detector_columns, VolumeBeam beam,
                                  VolumeDetector detector = VolumeDetector::kFlat);

// Throws GeometryError naming the limit: counts past the limits above, a vector number that is
// not finite or past kMaxVectorMagnitude, a zero column or row step or a parallel pair, a zero
// direction, a source inside the volume (its closed box), a cylindrical detector on a parallel
// beam or with steps not square to the source's line.
//   "The volume's columns Nx must be from 1 to 65536 (it is 0)"
void CheckVolumeGeometry(const VolumeGeometry& geometry);

// nullopt when every view's detector holds the shadow of the whole volume; otherwise a
// sentence for the user, as FanCoverageWarning's.
std::optional<std::string> VolumeCoverageWarning(const VolumeGeometry& geometry);

// The volume's corner (x0, y0, z0).
std::array<double, 3> VolumeOrigin(const VolumeShape& shape, std::int32_t block_length);

// A ray: the line through p1 and p2. For a cone p1 is the source and p2 the pixel's centre;
// for a parallel beam they lie either side of the pixel, past the volume. Each end is formed
// from the view's vectors in extended precision and rounded to double once.
struct Ray3 {
  std::array<double, 3> p1, p2;
};
Ray3 VolumeRay(const VolumeGeometry& geometry, std::int64_t view, std::int32_t row,
               std::int32_t column);

// The detector pixels whose rays may meet the box [lo, hi] (pixels) at one view: rows
// [firstRow, endRow), columns [firstColumn, endColumn), a little wider than the box's shadow;
// the whole detector when the box is not wholly in front of the source.
struct DetectorWindow {
  std::int32_t firstRow, endRow, firstColumn, endColumn;
};
DetectorWindow ShadowWindow(const VolumeGeometry& geometry, std::int64_t view,
                            const std::array<double, 3>& lo, const std::array<double, 3>& hi);

// The geometry as JSON: kind, detector, volume shape and block length, detector shape and the
// vectors, every number in the shortest text that reads back as the same double.
std::string VolumeGeometryJson(const VolumeGeometry& geometry);

}  // namespace pelimor
