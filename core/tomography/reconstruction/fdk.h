// Feldkamp, Davis and Kress's cone-beam reconstruction (J. Opt. Soc. Am. A 1, 1984) for a
// circular orbit, in the weighted form of Kak and Slaney (Principles of Computerized
// Tomographic Imaging, 3.6).
//
// The orbit, in pixels relative to the volume's centre (x right, y down, z along the slices):
// at angle t, u = (-sin t, cos t, 0), n = (cos t, sin t, 0), w = (0, 0, 1); the source at -D u,
// the detector's centre at E u + dc n + dr w. A voxel's centre p lies a = D + p . u along the
// central ray and e = p . n across it.
// - flat detector: element (j, k) at E u + (dc + (k - (C - 1) / 2) pc) n + (dr + (j - (R - 1) / 2)
//   pr) w. Its sums are weighted by D / sqrt(D^2 + s^2 + z^2), (s, z) the element scaled onto
//   the plane through the axis by D / (D + E), filtered along the rows by 1/2 h(s), and read
//   back at s = D e / a, z = D p_z / a, weighted (D / a)^2;
// - cylindrical detector: an arc of radius D + E around the source, column k at the fan angle
//   g_k = dc + (k - (C - 1) / 2) pc (both in degrees), rows dr + (j - (R - 1) / 2) pr
//   up the cylinder. Sums weighted by D cos g / sqrt(D^2 + z^2), filtered by
//   1/2 (g / sin g)^2 h(g), read back at g = atan2(e, a), z = D p_z / sqrt(a^2 + e^2), weighted
//   1 / (a^2 + e^2);
// h the band-limited ramp (times the chosen window) at the elements' spacing on the axis.
// Each angle weighs its share of the turn. A short scan must span 180 degrees plus the fan;
// its lines measured twice are weighed by Parker's weights and counted double. A detector
// shifted off the central ray (|dc| above a hundredth of an element) that still covers it
// gets the displaced-detector weights of Wang (Med. Phys. 29, 2002) over the band both halves
// see, and a full scan.
//
// Scale: sums of values times chords in pixels come back as the values; a uniform ball comes
// back at its value in the central slice (to the cone's approximation off it).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tomography/geometry/volume_geometry.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tomography/runtime/work.h"

namespace pelimor {

enum class ConeDetector { kFlat, kCylindrical };

// A circular cone-beam scan: the volume, the detector and the orbit.
struct CircularScan {
  std::int32_t slices, rows, columns;  // the volume, Nz x Ny x Nx voxels
  std::int32_t blockLength;            // voxel side L, pixels
  std::int32_t detectorRows, detectorColumns;
  double sourceDistance;    // D
  double detectorDistance;  // E
  double rowPitch;          // pr, pixels
  double columnPitch;       // pc: pixels (flat) or degrees along the arc (cylindrical)
  double rowOffset = 0;     // dr, pixels
  double columnOffset = 0;  // dc, pixels (flat) or degrees along the arc (cylindrical)
  ConeDetector detector = ConeDetector::kFlat;
  std::vector<double> angles;  // degrees
  double orbitHeight = 0;      // the orbit's plane, z pixels; dr counts from it
};

// The volume, Nz x Ny x Nx values with x fastest, from projections laid views x detector rows
// x detector columns. Throws GeometryError for projections of another size or with a value
// that is not finite, a source inside the volume's circumcircle, a short scan below its span
// (naming the span it needs), and a displaced detector that does not cover the central ray.
// One step of work is one row of voxels (all slices); the result does not depend on
// work.threads; cancel is looked at once a view within a step.
std::vector<double> Fdk(const CircularScan& scan, std::span<const double> projections,
                        Filter filter = Filter::kRamp, const WorkOptions& work = {});

// The circular orbit a volume geometry's vectors describe: a cone beam whose every view has
// the source at the same distance and height, the detector at the same distance, offsets and
// pitches, turned about the z axis. Throws GeometryError naming what departs from it ("FDK
// needs a circular orbit: ..."): a parallel beam, a helix, a tilted or wandering detector.
CircularScan CircularScanOf(const VolumeGeometry& geometry);

// Fdk of the orbit CircularScanOf finds.
std::vector<double> Fdk(const VolumeGeometry& geometry, std::span<const double> projections,
                        Filter filter = Filter::kRamp, const WorkOptions& work = {});

// The same in single precision: projections, filtered views and volume stored as float, every
// sum formed in double.
std::vector<float> Fdk(const CircularScan& scan, std::span<const float> projections,
                       Filter filter = Filter::kRamp, const WorkOptions& work = {});
// The same, filtering in the projections' storage: a run holds them once.
std::vector<float> Fdk(const CircularScan& scan, std::vector<float>&& projections,
                       Filter filter = Filter::kRamp, const WorkOptions& work = {});
std::vector<double> Fdk(const VolumeGeometry& geometry, std::vector<double>&& projections,
                        Filter filter = Filter::kRamp, const WorkOptions& work = {});

// Fdk's two steps, for work split by views and by slabs of slices.
// The views weighted and filtered, each column's rows side by side: views x columns x rows.
template <typename T>
struct BasicFdkViews {
  std::vector<T> values;
  double deltaB = 0;  // the weight of each view, radians
  // The detector rows held: [firstRow, firstRow + rowCount); rowCount 0 holds them all.
  std::size_t firstRow = 0;
  std::size_t rowCount = 0;
  // The views held: [firstView, firstView + viewCount); viewCount 0 holds them all. A slab from
  // some views is their part of its sum; the parts add up to the slab to rounding.
  std::size_t firstView = 0;
  std::size_t viewCount = 0;
};
using FdkViews = BasicFdkViews<double>;
// Throws as Fdk. One step of work is one view.
FdkViews FilterViewsForFdk(const CircularScan& scan, std::span<const double> projections,
                           Filter filter = Filter::kRamp, const WorkOptions& work = {});
// Views [first_view, first_view + view_count) and detector rows [first_row, first_row +
// row_count) of the scan alone (row_count 0: every row), from their projections, filtered
// where they lie: each row of each view is filtered by itself, so that a slab backprojected
// from all views and the rows FdkRowsOfSlab names is Fdk's slab bit for bit.
FdkViews FilterPartForFdk(const CircularScan& scan, std::vector<double>&& projections,
                          std::size_t first_view, std::size_t view_count, std::size_t first_row,
                          std::size_t row_count, Filter filter = Filter::kRamp,
                          const WorkOptions& work = {});
// The detector rows that slices [first, first + count) read, [first row, end row): a slab
// backprojected from only these rows of the views is the same slab bit for bit.
std::pair<std::size_t, std::size_t> FdkRowsOfSlab(const CircularScan& scan, std::int32_t first,
                                                  std::int32_t count);
// Slices [first, first + count) of the volume, Nz' x Ny x Nx, from views FilterViewsForFdk
// made of the same scan; every slab's values equal Fdk's bit for bit.
std::vector<double> BackprojectForFdk(const CircularScan& scan, const FdkViews& views,
                                      std::int32_t first, std::int32_t count,
                                      const WorkOptions& work = {});

}  // namespace pelimor
