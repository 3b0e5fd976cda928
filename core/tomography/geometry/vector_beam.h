// Beams given view by view (ViewVectors in beam.h), and the vectors of the named beams.
//
//   MakeVectorGeometry(1, 8, VectorKind::kParallel, {{0, 1, 0, 0, 1, 0}}, 11)
//     -> one view whose rays run down the screen, elements one pixel apart from left to right:
//        the nominal parallel beam at 0 degrees with spacing 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tomography/geometry/beam.h"

namespace pelimor {

// "parallel", "fan".
std::string_view VectorKindName(VectorKind kind);
std::optional<VectorKind> VectorKindFromName(std::string_view name);

// The names of a view's six numbers, as the files and messages give them: "ray-x", "ray-y"
// (a fan's "source-x", "source-y"), "centre-x", "centre-y", "step-x", "step-y".
std::string_view VectorFieldName(VectorKind kind, int field);

inline constexpr double kMaxVectorLength = 1e9;  // any of the six numbers, pixels

// The beam of the views. Each view's angle is the one its rays run at (a parallel view's
// direction, a fan's from the source to the grid's centre) as the nominal beam's
// t: u = (-sin t, cos t), its text the shortest that reads back. Throws GeometryError naming
// the view and the field, e.g. "The step of view 3 must not be zero (it is 0, 0)", for what
// MakeBeamGeometry refuses of the grid and the rays, for a number that is not finite or past
// kMaxVectorLength, a zero direction or step, a step along the rays, and a source inside
// the grid (or on its edge) or on the detector's line.
BeamGeometry MakeVectorGeometry(std::int32_t block_length, std::int32_t cell_count, VectorKind kind,
                                std::vector<ViewVectors> views, std::int32_t rays);

// The rays of view j of a vector beam, each element formed in extended precision and rounded
// to double once: a parallel ray's ends lie on either side of its element beyond the grid,
// a fan ray runs from the source to the element.
std::vector<Ray> VectorViewRays(const BeamGeometry& geometry, std::size_t view);

// Every view as six numbers, for any beam with a flat detector: a vector beam's own, the
// nominal beam's (direction u, centre -T n, step spacing n), the pass's beam (its central
// ray's direction and first end), a flat fan's (source -D u, centre E u - T n, step pitch n).
// nullopt for an equiangular fan, whose elements lie on an arc.
std::optional<VectorBeam> VectorsOf(const BeamGeometry& geometry);

}  // namespace pelimor
