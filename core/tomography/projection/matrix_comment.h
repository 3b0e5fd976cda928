// The comment line of a system matrix's Matrix Market file: how its rows and columns map to
// rays and cells, the same wherever the matrix is saved.
#pragma once

#include <string>

#include "tomography/geometry/beam.h"

namespace pelimor {

// "rows: angle * K + ray; columns: row * N + column; entries: chords"
inline std::string MatrixMarketComment(const BeamGeometry& geometry) {
  return "rows: angle * " + std::to_string(geometry.rayCount) + " + ray; columns: row * " +
         std::to_string(geometry.cellCount) + " + column; entries: chords";
}

}  // namespace pelimor
