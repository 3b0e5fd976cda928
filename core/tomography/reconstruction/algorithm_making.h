// How a method made over a matrix given alone is made: over a projector of its own, which the
// method keeps for as long as it lives.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "tomography/projection/projector.h"
#include "tomography/reconstruction/reconstruction.h"

namespace pelimor::detail {

// Algorithm's constructor takes (projector, sums, arguments..., owned projector).
template <typename Algorithm, typename... Arguments>
std::unique_ptr<IterativeAlgorithm> OverOwnProjector(std::unique_ptr<Projector> projector,
                                                     std::span<const double> sums,
                                                     const Arguments&... arguments) {
  const Projector& a = *projector;
  return std::make_unique<Algorithm>(a, sums, arguments..., std::move(projector));
}

}  // namespace pelimor::detail
