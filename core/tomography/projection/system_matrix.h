// The system matrix A of a parallel-beam geometry: A x = the sinogram of the cell values x.
#pragma once

#include <Eigen/SparseCore>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "tomography/geometry/beam.h"
#include "tomography/runtime/memory.h"
#include "tomography/runtime/work.h"

namespace pelimor {

// Row a * K + k is ray k at angle a; column r * N + i is cell (row r, column i); each entry is
// the chord of that ray in that cell by the half-open rule. Cells a ray misses are left out.
using SystemMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;

// An upper bound of the matrix's entries, from each ray's length inside the grid: a line
// running a length l at direction u meets at most l (|u_x| + |u_y|) / L + 2 cells.
std::uint64_t SystemMatrixEntriesBound(const BeamGeometry& geometry);
// An upper bound of the memory that BuildSystemMatrix needs for geometry.
std::uint64_t SystemMatrixBytesBound(const BeamGeometry& geometry);
// The bytes the matrix holds: values, column indices and row starts.
std::uint64_t SystemMatrixBytes(const SystemMatrix& matrix);

// How a run holds the matrix: alone (to save it), or for the iterative methods' products,
// whose projector keeps a transposed copy beside it (MatrixProjectorBytes).
enum class MatrixUse { kAlone, kProducts };

// Throws GeometryError, naming the limit, when the matrix would not fit Eigen's 32-bit indices,
// or when its bound (with the projector's copy, for kProducts) plus other_bytes (what the rest
// of the run holds at the same time) passes available_bytes, naming both figures.
// available_bytes 0 (not known) checks the indices only. Returns the bound of what the matrix
// (and, for kProducts, the projector's copy) takes, which it works out on the way.
std::uint64_t CheckSystemMatrixFits(const BeamGeometry& geometry, std::uint64_t available_bytes,
                                    std::uint64_t other_bytes = 0,
                                    MatrixUse use = MatrixUse::kAlone);

// One step of work is one angle, taken twice: once to count each ray's cells, once to write
// them into their place, so the matrix is allocated once at its size. The result does not
// depend on work.threads.
SystemMatrix BuildSystemMatrix(const BeamGeometry& geometry, const WorkOptions& work = {});
// The strip model's matrix with each angle's elements moved along by shifts[a] pixels (one an
// angle). Throws std::invalid_argument for the line model or shifts of the wrong count.
SystemMatrix BuildShiftedStripMatrix(const BeamGeometry& geometry, std::span<const double> shifts,
                                     const WorkOptions& work = {});

// Matrix Market coordinate format (1-based indices, 17 significant digits, so every chord
// reads back exactly), handed to sink row by row in pieces of about a MiB. comment may be
// empty; it is one line. work.cancel is looked at between pieces.
void WriteMatrixMarket(const SystemMatrix& matrix, std::string_view comment,
                       const std::function<void(std::string_view)>& sink,
                       const WorkOptions& work = {});

}  // namespace pelimor
