// A and its transpose applied to vectors, for the iterative methods: from the stored system
// matrix, or from the beam's half-open walk on the fly when the matrix would not fit.
//
// Results are the same bits for every thread count, and the same for both projectors:
// - A x: each row's entries summed in order in double, rows split over the threads;
// - A^T y: each cell's entries summed in row order in double, cells split over the threads
//   (with the matrix, from a transposed copy the projector keeps; without it, a group of rays
//   at a time, each band of cells on one thread). Both are Eigen's products bit for bit.
#pragma once

#include <Eigen/Core>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tomography/geometry/beam.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/runtime/step_pool.h"

namespace pelimor {

// Rows [first, first + count) in compressed form: row j's entries are
// columns/values[starts[j] .. starts[j + 1]).
struct RowBlock {
  std::span<const int> starts;  // count + 1 offsets, starts[0] need not be 0
  std::span<const int> columns;
  std::span<const double> values;
  // Row j's entries in band b of the projector's cells start at bandStarts[b * bandStride + j];
  // band `bands` holds each row's end. Band by band, so a band's thread reads its own run.
  std::span<const int> bandStarts;
  std::size_t bandStride = 0;
  std::int32_t bands = 0;
  // Where a computed block keeps its entries.
  std::vector<int> ownStarts, ownColumns, ownBandStarts;
  std::vector<double> ownValues;

  int BandBegin(std::size_t row, std::int32_t band) const {
    return bandStarts[std::size_t(band) * bandStride + row];
  }
  int BandEnd(std::size_t row, std::int32_t band) const { return BandBegin(row, band + 1); }
};

class Projector {
 public:
  virtual ~Projector() = default;
  Eigen::Index Rows() const { return rows_; }
  Eigen::Index Cols() const { return cols_; }
  std::int32_t CellCount() const { return cellCount_; }
  int Threads() const { return pool_->Threads(); }
  // step(i) for i in [0, count) on the projector's threads; one call at a time. Throws
  // WorkCancelled once the cancel flag is set, looked at before each step.
  void Parallel(std::int64_t count, const std::function<void(std::int64_t)>& step) const;
  // The flag the products look at (between steps and within long ones, which take well under
  // a tenth of a second each); null for none.
  void SetCancel(const std::atomic<bool>* cancel) const { cancel_ = cancel; }
  void CheckCancel() const;
  // The cells in bands of whole grid rows (at least 8 rows each), fixed by the grid alone so
  // that sums split by band do not depend on the threads: band b is the cells
  // [BandFirstRow(b) N, BandFirstRow(b + 1) N).
  std::int32_t Bands() const;
  std::int32_t BandFirstRow(std::int32_t band) const;

  // finish(first, count) for stretches of a product's result, each once it is complete, on
  // the product's threads: elementwise work after a product without a pass of its own. The
  // stretches start at multiples of 256.
  using Finish = std::function<void(Eigen::Index first, Eigen::Index count)>;
  // y = A x; y is resized.
  virtual void Forward(const Eigen::VectorXd& x, Eigen::VectorXd& y,
                       const Finish& finish = nullptr) const = 0;
  // x = A^T y; x is resized.
  virtual void Back(const Eigen::VectorXd& y, Eigen::VectorXd& x,
                    const Finish& finish = nullptr) const = 0;
  // y = A x, then back = A^T w: weigh(first, count) is called on the product's threads for
  // stretches of rows (of any length), each once its y is complete and before w's same stretch
  // is read, to form w from y; finish as for Back. The same bits as Forward(x, y, weigh) then
  // Back(w, back, finish), which it is by default; a projector that walks its rays walks them
  // once for both. y and back are resized; w must have a value per row.
  virtual void ForwardBack(const Eigen::VectorXd& x, Eigen::VectorXd& y, const Finish& weigh,
                           const Eigen::VectorXd& w, Eigen::VectorXd& back,
                           const Finish& finish = nullptr) const;
  // The K rows of one angle of the beam.
  virtual RowBlock AngleRows(std::int32_t angle) const = 0;
  std::int32_t RaysPerAngle() const { return rays_; }

 protected:
  Projector(Eigen::Index rows, Eigen::Index cols, std::int32_t rays, std::int32_t cell_count,
            int threads);

  Eigen::Index rows_, cols_;
  std::int32_t rays_;
  std::int32_t cellCount_;
  std::unique_ptr<StepPool> pool_;
  mutable const std::atomic<bool>* cancel_ = nullptr;
};

// Over a stored matrix, which must outlive the projector. threads 0: every core. Without a
// geometry the rows are one block (for ART) and the matrix must have N x N columns.
std::unique_ptr<Projector> MakeMatrixProjector(const SystemMatrix& a, int threads = 0);
// cancel, when given, is looked at while the projector makes its transposed copy (throwing
// WorkCancelled), and stays the products' flag.
std::unique_ptr<Projector> MakeMatrixProjector(const SystemMatrix& a, const BeamGeometry& geometry,
                                               int threads = 0,
                                               const std::atomic<bool>* cancel = nullptr);
// From the geometry alone: each product walks every ray again, and no matrix is stored.
std::unique_ptr<Projector> MakeMatrixFreeProjector(const BeamGeometry& geometry, int threads = 0);

// What MakeMatrixProjector keeps beside a matrix of `entries` entries for geometry: the
// transposed copy A^T y is gathered from, and where each row enters each band of cells.
std::uint64_t MatrixProjectorBytes(const BeamGeometry& geometry, std::uint64_t entries);

// What MakeMatrixFreeProjector keeps: each ray's ends and the grid rows it may meet.
std::uint64_t MatrixFreeProjectorBytes(const BeamGeometry& geometry);
// What an iterative method keeps besides its projector and the sums: a few vectors of a value
// per ray and per cell, and the rows walked at a time: SART's one angle, or the two groups of
// angles A^T y without the matrix holds (one walked while the other is scattered).
std::uint64_t IterationBytes(const BeamGeometry& geometry);
// A^T w on one band of cells over a block of rows: back[c] += value * weights[row] (and
// column_sums[c] += value, when given) for the block's entries in the band, rows in order.
void ScatterBand(const RowBlock& block, std::span<const double> weights, std::int32_t band,
                 double* back, double* column_sums);

}  // namespace pelimor
