// Photon noise on a volume's projections, as WithPhotonNoise puts it on a sinogram: each ray's
// count from its own generator, seeded from (seed, view, row x columns + column), so the result
// does not depend on the threads.
#pragma once

#include <span>
#include <vector>

#include "tomography/geometry/volume_geometry.h"
#include "tomography/projection/noise.h"
#include "tomography/runtime/work.h"

namespace pelimor {

// The projections as measured (unit: 1 / L unless the noise names one). One step of work is
// one view. Checks noise first; throws GeometryError for projections of the wrong size.
std::vector<double> ProjectionsWithPhotonNoise(const VolumeGeometry& geometry,
                                               std::span<const double> projections,
                                               const PhotonNoise& noise,
                                               const WorkOptions& work = {});

}  // namespace pelimor
