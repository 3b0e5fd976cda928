// The weighted filtered backprojection of a fan beam, without rebinning (Kak and Slaney,
// Principles of Computerized Tomographic Imaging, 3.4.1 and 3.4.2).
//
// With p a cell's centre relative to the grid's centre, at source angle b, a = D + p . u the
// distance along the central ray and e = p . n the distance across it:
// - equiangular: R'(g) = R(g) D cos g, filtered by 1/2 (g / sin g)^2 h(g), read at the cell's
//   fan angle atan2(e, a) and weighted 1 / (a^2 + e^2);
// - flat: the elements projected onto the line through the centre, s = t D / (D + E),
//   R'(s) = R(s) D / sqrt(D^2 + s^2), filtered by 1/2 h(s), read at s = D e / a and weighted
//   (D / a)^2;
// h the band-limited ramp at the elements' spacing, each angle weighing its share of the turn.
// A scan short of the whole turn must span 180 degrees plus the fan (2 max |g|); each line it
// measures twice is then weighed by Parker's weights (Med. Phys. 9, 1982), stretched to the
// span, and counted double.
#pragma once

#include <vector>

#include "tomography/projection/sinogram.h"
#include "tomography/runtime/work.h"

namespace pelimor {

// N x N values, row-major from the top row. Throws GeometryError for a parallel beam and for a
// short scan that does not span 180 degrees plus the fan, naming the span it needs. One step of
// work is one row of cells; the result does not depend on work.threads.
std::vector<double> FanFilteredBackprojection(const Sinogram& sinogram,
                                              const WorkOptions& work = {});

}  // namespace pelimor
