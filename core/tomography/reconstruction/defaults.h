// The defaults a run takes from its scene when the user gives none, one function each, so that
// the tool, Python and the window take the same.
#pragma once

#include <optional>
#include <string>

#include "tomography/geometry/beam.h"

namespace pelimor {

// TV's weight for a scene: lambda = 4 L^2 M / 90 for M angles, times (10^4 / I0)^(1/4) when
// noise of fewer than 10^4 photons per ray was added. The data term grows as L^2 (the chords
// are in pixels) and as the number of rays, the total variation does not; the constant is the
// best one found for the head at N = 32 to 128, whose best lambda moves little with N and
// with the noise. DefaultTvLambda(L = 4, 90 angles) -> 64.
double DefaultTvLambda(const BeamGeometry& geometry, std::optional<double> photons = std::nullopt);

// How a run says which weight it took: "lambda 64 (the default 4 L^2 M / 90 for L = 4 and 90
// angles)".
std::string DefaultTvLambdaText(const BeamGeometry& geometry,
                                std::optional<double> photons = std::nullopt,
                                const NumberFormat& format = {});

}  // namespace pelimor
