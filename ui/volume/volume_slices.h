// The volume window's geometry of display: the three orthogonal slices through a voxel, a
// ray's trace over each, and a ray's voxels with their chords (the 3D cell table).
#pragma once

#include <QLineF>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tomography/geometry/volume_geometry.h"
#include "views/plane.h"
#include "volume/volume_files.h"

namespace pelimor::ui {

// Which way a slice cuts: axial at a slice (rows x columns), coronal at a row (slices x
// columns), sagittal at a column (slices x rows).
enum class SliceAxis { kAxial, kCoronal, kSagittal };

// The crosshair's voxel: slice, row, column.
using VoxelIndex = std::array<std::int32_t, 3>;

Plane SliceOf(const VolumeData& volume, SliceAxis axis, std::int32_t at);

// The stretch of the ray inside the volume seen in a slice's plane, in its pixels: (0, 0) the
// plane's top-left corner, one pixel a voxel; nullopt for a ray that misses the volume.
std::optional<QLineF> RayInSlice(const Ray3& ray, const VolumeShape& shape,
                                 std::int32_t block_length, SliceAxis axis);

// One voxel a ray meets, as the cell table lists a cell: its chord, the volume's value there,
// value x chord, and the sum so far, formed as the projector forms a ray's sum (in double, in
// the volume's order), so that the last one is the projection's value.
struct VoxelTerm {
  std::int32_t slice, row, column;
  std::int64_t index;  // (slice Ny + row) Nx + column
  double chord;
  double value;
  double product;
  double sum;
};

// The voxels of the ray through detector pixel (row, column) at view, in the volume's order;
// values, when of the geometry's volume shape, give the values (else they read 0).
std::vector<VoxelTerm> RayVoxels(const VolumeGeometry& geometry, const std::vector<double>* values,
                                 std::int64_t view, std::int32_t row, std::int32_t column);

}  // namespace pelimor::ui
