// The rotation axis: the detector column (from 0, fractional) onto which it projects, TomoPy's
// convention for `center`. A scan's axis is rarely on the detector's middle, (columns - 1) / 2;
// half a pixel off already doubles edges in the reconstruction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tomography/runtime/work.h"

namespace pelimor {

// The view pairs registration looks at lie 180 degrees apart within this many degrees.
inline constexpr double kOppositeViewTolerance = 1.0;

// By registration of opposite views: the view at theta + 180 is the one at theta mirrored about
// the axis, so the mirrored view matches the first shifted by 2 (center - (columns - 1) / 2).
// The shift maximises the cross-correlation of the two profiles (each less its mean), summed
// over up to 16 pairs of views 180 degrees apart (within kOppositeViewTolerance), to a fraction
// of a pixel by the parabola through the peak and its neighbours. The axis is looked for within
// the middle half of the detector. sinogram holds views x columns line integrals, theta each
// view's angle in degrees. Throws ScanError when no two views lie 180 degrees apart.
double FindCenterByRegistration(std::span<const double> sinogram, std::int64_t views,
                                std::int64_t columns, std::span<const double> theta);

struct CenterSearchOptions {
  std::optional<double> start;  // nullopt: by registration where it can, else the middle
  double radius = 5;            // pixels either side of the start, in whole steps
};

// By a search that scores FBP reconstructions (ramp filter) of the slice: the entropy of the
// histogram of the values inside the inscribed circle (Donath, Marone and Stampanoni, "Automated
// determination of the center of rotation in tomography data", J. Opt. Soc. Am. A 23(5), 1048,
// 2006), lowest where the edges are sharp and no arcs are smeared around them. Every whole
// pixel within radius of the start is scored, then tenths of a pixel within one pixel of the
// best, and the parabola through the best tenth and its neighbours gives the result. One step
// of work is one reconstruction. Throws ScanError for a start or radius that is not finite,
// WorkCancelled.
double FindCenterBySearch(std::span<const double> sinogram, std::int64_t views,
                          std::int64_t columns, std::span<const double> theta,
                          const CenterSearchOptions& options = {}, const WorkOptions& work = {});

}  // namespace pelimor
