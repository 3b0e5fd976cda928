// A and its transpose for a volume geometry, matrix-free: each product walks the rays again.
//
// Row v Nr Nc + j Nc + k of A is view v's ray through detector pixel (row j, column k); column
// (k Ny + r) Nx + c is voxel (k, r, c); each entry is the voxel's chord by the half-open rule
// (tracing/voxel_walk.h). Results are the same bits for every thread count and equal Eigen's
// products with the stored matrix bit for bit:
// - A x: each ray's chord x value products summed in double in the volume's order; rays split
//   over the threads;
// - A^T y: each voxel's chord x y products summed in double in the rays' order; the volume
//   split over the threads in blocks of slices and rows, each block walking only the rays whose
//   pixels hold its shadow, and only within it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "tomography/geometry/volume_geometry.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/runtime/step_pool.h"
#include "tomography/runtime/work.h"

namespace pelimor {

// Views [first, first + count); count -1: to the last view.
struct ViewRange {
  std::int64_t first = 0;
  std::int64_t count = -1;
};

// Slices [first, first + count) of the volume, a slab; count -1: to the last slice.
struct SliceRange {
  std::int32_t first = 0;
  std::int32_t count = -1;
};

class VolumeProjector {
 public:
  // Checks the geometry (CheckVolumeGeometry). threads 0: every core.
  explicit VolumeProjector(VolumeGeometry geometry, int threads = 0);

  const VolumeGeometry& Geometry() const { return geometry_; }
  int Threads() const { return pool_->Threads(); }
  std::int64_t Voxels() const { return geometry_.volume.Voxels(); }
  // The flag the products look at between steps and within them (every few thousand rays);
  // once set, a product throws WorkCancelled. null for none.
  void SetCancel(const std::atomic<bool>* cancel) const { cancel_ = cancel; }
  // (done, total) steps of the product running, from its threads, one call at a time.
  void SetProgress(std::function<void(std::int64_t, std::int64_t)> progress) const {
    progress_ = std::move(progress);
  }

  // projections = A x over views: count x rows x columns values. volume holds the slab's
  // slices (all Nz by default) of Ny Nx values each, and the product is that of A's columns of
  // the slab, bit for bit: the slabs' projections add up to the whole volume's to rounding.
  void Forward(std::span<const double> volume, std::span<double> projections, ViewRange views = {},
               SliceRange slab = {}) const;
  // volume = A^T y over views (projections as Forward writes them), for the slab's voxels:
  // each the same bits as in the whole volume's backprojection.
  void Back(std::span<const double> projections, std::span<double> volume, ViewRange views = {},
            SliceRange slab = {}) const;

 private:
  // The ranges with their counts, checked with the sizes of the product's arrays.
  ViewRange Resolve(ViewRange views, SliceRange& slab, std::size_t voxels,
                    std::size_t projections) const;
  void Run(std::int64_t count, const std::function<void(std::int64_t)>& step) const;

  VolumeGeometry geometry_;
  std::unique_ptr<StepPool> pool_;
  mutable const std::atomic<bool>* cancel_ = nullptr;
  mutable std::function<void(std::int64_t, std::int64_t)> progress_;
};

// What one product holds besides its volume and projections: each thread's walker.
std::uint64_t VolumeProjectorBytes(const VolumeGeometry& geometry, int threads);
// The volume and the projections in doubles, and the projector's threads' buffers.
std::uint64_t ProjectionRunBytes(const VolumeGeometry& geometry, int threads);
// Throws GeometryError when bytes (plus other_bytes) passes available_bytes (0: not known):
// "The projection needs 1234 MiB, but 1000 MiB are available".
void CheckProjectionFits(std::uint64_t bytes, std::uint64_t available_bytes);

// With the work's threads, progress and cancel: the projections of a volume (Nz Ny Nx values,
// finite), and the backprojection of projections. Throws GeometryError for a wrong size or a
// value that is not finite, naming the first.
std::vector<double> ProjectVolume(const VolumeGeometry& geometry, std::span<const double> volume,
                                  const WorkOptions& work = {});
std::vector<double> BackprojectVolume(const VolumeGeometry& geometry,
                                      std::span<const double> projections,
                                      const WorkOptions& work = {});

// A as Eigen's compressed rows, in the volume's order within each row. Throws GeometryError
// when it would not fit Eigen's 32-bit indices or the memory (available_bytes; 0 not known).
// One step of work is one view, taken twice (count, then fill).
SystemMatrix BuildVolumeSystemMatrix(const VolumeGeometry& geometry, const WorkOptions& work = {},
                                     std::uint64_t available_bytes = 0);

}  // namespace pelimor
