#include "tomography/geometry/volume_slab.h"

#include <string>

namespace pelimor {

VolumeGeometry SlabGeometry(const VolumeGeometry& g, std::int32_t first, std::int32_t count) {
  if (first < 0 || count < 1 || first > g.volume.slices - count)
    throw GeometryError("The slab must lie within the volume's " + std::to_string(g.volume.slices) +
                        " slices (it is " + std::to_string(first) + " + " + std::to_string(count) +
                        ")");
  VolumeGeometry slab = g;
  slab.volume.slices = count;
  // The slab's centre from the volume's, formed in extended precision and rounded once.
  const long double shift = (static_cast<long double>(first) + static_cast<long double>(count) / 2 -
                             static_cast<long double>(g.volume.slices) / 2) *
                            g.blockLength;
  for (ViewVector& v : slab.vectors) {
    if (g.beam == VolumeBeam::kCone)
      v[2] = static_cast<double>(v[2] - shift);  // the source; a parallel beam's direction stays
    v[5] = static_cast<double>(v[5] - shift);
  }
  CheckVolumeGeometry(slab);
  return slab;
}

}  // namespace pelimor
