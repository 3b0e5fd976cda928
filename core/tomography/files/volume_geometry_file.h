// The volume geometry's JSON file, as VolumeGeometryJson writes it:
//   {"kind": "cone", "detector": "flat", "volume_shape": [Nz, Ny, Nx], "block_length": L,
//    "detector_shape": [rows, columns], "vectors": [[12 numbers], ...]}
#pragma once

#include <string_view>

#include "tomography/geometry/volume_geometry.h"

namespace pelimor {

// Throws GeometryError naming the field: a text that is not JSON ("The geometry file is not
// JSON: ..."), a field missing or of the wrong type, and whatever CheckVolumeGeometry refuses.
VolumeGeometry ParseVolumeGeometryJson(std::string_view text);

}  // namespace pelimor
