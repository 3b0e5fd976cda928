// A slab of a volume's slices as a geometry of its own, for work split along z (a cluster's
// tasks): the same rays, the volume cut to slices [first, first + count).
#pragma once

#include <cstdint>

#include "tomography/geometry/volume_geometry.h"

namespace pelimor {

// The slab's geometry: its own Nz, the vectors moved along z so that they stand where they
// stood from the slab's centre. Each ray's chords in the slab are the whole volume's in those
// slices (to rounding: the ends are formed again from the moved vectors), so that the slabs'
// projections add up to the volume's. Throws GeometryError for a slab outside the volume.
VolumeGeometry SlabGeometry(const VolumeGeometry& geometry, std::int32_t first, std::int32_t count);

}  // namespace pelimor
