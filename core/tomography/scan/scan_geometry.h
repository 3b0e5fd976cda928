// The parallel beam of a measured slice: a grid of columns x columns cells of one pixel, one
// ray per detector column, the rotation axis at the grid's centre.
#pragma once

#include <cstdint>
#include <span>

#include "tomography/geometry/beam.h"

namespace pelimor {

// The beam whose ray k runs at the offset k - center from the axis: detector column `center`
// (from 0, fractional) sees the axis. theta in degrees, as the file gives them. Throws
// GeometryError for a centre or an angle that is not finite, or limits the beam has.
BeamGeometry ScanGeometry(std::int64_t columns, std::span<const double> theta, double center);

}  // namespace pelimor
