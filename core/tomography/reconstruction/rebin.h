// A fan beam's sums rebinned onto a parallel beam, so that bp and fbp take a fan.
//
// The fan ray from the source at angle b with fan angle g (from u) is the parallel ray at angle
// b - g and offset D sin g: each parallel sum (t, s) is read at g = asin(s / D), b = t + g, and
// the same line again as (t + 180, -s), at b' = t + 180 - g with -g; each reading linear between
// the two nearest source angles and the two nearest elements. Where both readings are measured they
// are averaged; where the scan covers one (a short scan of 180 degrees plus the fan), that one
// is taken, so that no Parker weights are needed; where neither is, the sum is 0. A source
// angle counts as measured between two scan angles no further apart than 1.5 times the median
// step of the scan.
#pragma once

#include "tomography/projection/sinogram.h"

namespace pelimor {

// The parallel beam has the nominal geometry of the fan's grid, angles evenly over [0, 180) at
// about the fan's angle step, the offsets spaced as the fan's elements are at the centre
// (pitch D / (D + E), or D times the step in radians), and enough of them to reach the fan's
// outermost rays. A parallel sinogram is returned as it is.
Sinogram RebinToParallel(const Sinogram& sinogram);

}  // namespace pelimor
