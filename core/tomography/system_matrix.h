// The system matrix A of a parallel-beam geometry: A x = the sinogram of the cell values x.
#pragma once

#include <Eigen/SparseCore>
#include <cstdint>
#include <functional>
#include <string_view>

#include "beam.h"
#include "memory.h"
#include "work.h"

namespace pelimor {

// Row a * K + k is ray k at angle a; column r * N + i is cell (row r, column i); each entry is
// the exact chord of that ray in that cell. Cells a ray only touches (chord 0) are left out.
using SystemMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;

struct SystemMatrixResult {
  SystemMatrix matrix;
  std::int64_t overflowCount = 0;  // entries that are kChordOverflow
};

// An upper bound of the memory that BuildSystemMatrix needs for geometry: no ray meets more
// than 2N - 1 cells.
std::uint64_t SystemMatrixBytesBound(const BeamGeometry& geometry);
// The bytes the matrix holds: values, column indices and row starts.
std::uint64_t SystemMatrixBytes(const SystemMatrix& matrix);

// Throws GeometryError, naming the limit, when the bound passes available_bytes or the matrix
// would not fit Eigen's 32-bit indices. available_bytes 0 (not known) checks the indices only.
void CheckSystemMatrixFits(const BeamGeometry& geometry, std::uint64_t available_bytes);

// One step of work is one angle; the result does not depend on work.threads.
SystemMatrixResult BuildSystemMatrix(const BeamGeometry& geometry, const WorkOptions& work = {});

// Matrix Market coordinate format (1-based indices, 17 significant digits, so every chord
// reads back exactly), handed to sink in pieces. comment may be empty; it is one line.
void WriteMatrixMarket(const SystemMatrix& matrix, std::string_view comment,
                       const std::function<void(std::string_view)>& sink);

}  // namespace pelimor
