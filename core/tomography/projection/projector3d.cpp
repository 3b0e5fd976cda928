/*
 * Projects a voxel volume onto detector rays and spreads ray values back over the voxels, finding
 * each ray's chords afresh, and can also write those chords out as a sparse matrix. Every walk
 * hands pairs of voxel index and chord to a small sink, whose type decides whether they are
 * summed, scattered, counted or stored. Both products settle their ranges in Resolve, then cut the
 * work into steps that Run gives to the pool. Steps write disjoint parts of the result, so the
 * sums need no lock. Run and the products read the cancel pointer and progress callback unguarded,
 * so set both before a product starts.
 */
#include "tomography/projection/projector3d.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

#include "text/number_text.h"
#include "tomography/runtime/memory.h"
#include "tracing/voxel_walk.h"

namespace pelimor {
namespace {

// Rays between looks at the cancel flag: a few milliseconds of walking.
constexpr std::int64_t kRaysBetweenChecks = 2048;

// Called inside each step, so that no two threads share a walker.
VoxelWalker MakeWalker(const VolumeGeometry& g) {
  return VoxelWalker({g.volume.columns, g.volume.rows, g.volume.slices}, g.blockLength);
}

// Sums in double, product then sum, as Eigen's sparse row times a vector.
// values[index - offset]: a slab's array starts at its first slice.
struct ForwardSink {
  // The walk's indices count from the whole volume's first voxel. With 4 rows of 5 columns and a
  // slab starting at slice 2, offset is 40, so voxel 40 reads values[0].
  const double* values;
  std::int64_t offset;
  double sum = 0;
  void Take(std::int64_t index, double chord) { sum += chord * values[index - offset]; }
};

// Adds without a lock, which holds only while concurrent walks are confined to regions with no
// voxel in common, as Back's blocks are.
struct ScatterSink {
  double* values;
  std::int64_t offset;
  double weight;
  void Take(std::int64_t index, double chord) { values[index - offset] += chord * weight; }
};

// Sizes a row for EntrySink3, so both must be driven by the same walk of the same ray.
struct CountSink3 {
  std::int64_t count = 0;
  void Take(std::int64_t, double) { ++count; }
};

// Moves its own two pointers on and checks no end: the row's room comes from CountSink3's count.
// The cast to int is in range because BuildVolumeSystemMatrix refuses larger volumes first.
struct EntrySink3 {
  int* columns;
  double* values;
  void Take(std::int64_t index, double chord) {
    *columns++ = static_cast<int>(index);
    *values++ = chord;
  }
};

// std::to_chars writes the shortest text that reads back as the same double and no terminating
// null, so the string is cut at the returned pointer. 32 characters are enough for any double.
std::string ShortestText(double value) {
  char buffer[32];
  return {buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr};
}

// One NaN or infinity would spread to every sum it enters, so the scan stops at the first and
// reports its index. Forward and Back do not scan; ProjectVolume and BackprojectVolume do it for
// them.
void RequireFinite(std::span<const double> values, const std::string& what) {
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (!std::isfinite(values[j]))
      throw GeometryError("The " + what + " must be finite numbers (value " + std::to_string(j) +
                          " is " + ShortestText(values[j]) + ")");
  }
}

// Run ahead of the scan for finite values, so a wrong size is reported first and before any
// projector is made.
void RequireSize(std::span<const double> values, std::int64_t size, const std::string& what) {
  if (static_cast<std::int64_t>(values.size()) != size)
    throw GeometryError("The " + what + " must have " + std::to_string(size) + " values (it has " +
                        std::to_string(values.size()) + ")");
}

}  // namespace

// The check reads geometry_, since the argument has been moved from by then, and comes before the
// pool is made.
VolumeProjector::VolumeProjector(VolumeGeometry geometry, int threads)
    : geometry_(std::move(geometry)) {
  CheckVolumeGeometry(geometry_);
  pool_ = std::make_unique<StepPool>(ThreadCount({threads, nullptr, nullptr}));
}

// Writes the settled count back into slab and returns the settled views, so callers must use both
// from here on. Any negative count means "to the end". A first past the end then gives a count
// below zero, which the range check rejects.
ViewRange VolumeProjector::Resolve(ViewRange views, SliceRange& slab, std::size_t voxels,
                                   std::size_t projections) const {
  const std::int32_t slices = geometry_.volume.slices;
  if (slab.count < 0)
    slab.count = slices - slab.first;
  if (slab.first < 0 || slab.count < 0 || std::int64_t{slab.first} + slab.count > slices)
    throw GeometryError("The slab must lie within the volume's " + std::to_string(slices) +
                        " slices (it is " + std::to_string(slab.first) + " to " +
                        std::to_string(std::int64_t{slab.first} + slab.count) + ")");
  const std::int64_t slab_voxels =
      std::int64_t{slab.count} * geometry_.volume.rows * geometry_.volume.columns;
  const std::int64_t total = geometry_.Views();
  const std::int64_t count = views.count < 0 ? total - views.first : views.count;
  if (views.first < 0 || count < 0 || views.first + count > total)
    throw GeometryError("The views must lie within the geometry's " + std::to_string(total) +
                        " (they are " + std::to_string(views.first) + " to " +
                        std::to_string(views.first + count) + ")");
  if (static_cast<std::int64_t>(voxels) != slab_voxels)
    throw GeometryError("The volume must have " + std::to_string(slab_voxels) + " values (it has " +
                        std::to_string(voxels) + ")");
  if (static_cast<std::int64_t>(projections) != count * geometry_.RaysPerView())
    throw GeometryError("The projections must have " +
                        std::to_string(count * geometry_.RaysPerView()) + " values (they have " +
                        std::to_string(projections) + ")");
  return {views.first, count};
}

// Cancellation is looked at before each step, and a step counts as done only after it returns. A
// step that throws is never reported.
void VolumeProjector::Run(std::int64_t count, const std::function<void(std::int64_t)>& step) const {
  std::mutex progress_mutex;
  std::int64_t done = 0;
  pool_->Run(count, [&](std::int64_t i) {
    if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed))
      throw WorkCancelled();
    step(i);
    if (progress_) {
      // The count goes up under the same lock as the callback, so progress sees 1, 2, 3 in order.
      // A slow callback holds up the other threads as they finish their steps.
      const std::lock_guard lock(progress_mutex);
      progress_(++done, count);
    }
  });
}

// Each ray writes one slot of its own, so the cutting into steps affects speed but not a single
// bit of the result.
void VolumeProjector::Forward(std::span<const double> volume, std::span<double> projections,
                              ViewRange views, SliceRange slab) const {
  const VolumeGeometry& g = geometry_;
  views = Resolve(views, slab, volume.size(), projections.size());
  VoxelRegion region;
  region.firstSlice = slab.first;
  region.endSlice = slab.first + slab.count;
  const std::int64_t offset = std::int64_t{slab.first} * g.volume.rows * g.volume.columns;
  // Steps of whole detector rows, enough of them to keep every thread busy.
  const std::int64_t rows = g.detectorRows;
  // Aims at about 16 steps per thread over all views. With 4 threads and 10 views that is 64 / 10
  // = 6 bands a view; with 100 views it is 0, raised to 1. The inner max avoids dividing by zero
  // when there are no views.
  const std::int64_t wanted =
      std::max<std::int64_t>(1, 16 * Threads() / std::max<std::int64_t>(views.count, 1));
  const std::int64_t bands = std::min(rows, wanted);
  const std::int64_t per_band = (rows + bands - 1) / bands;
  // Counted again because rounding per_band up can leave fewer bands. 10 rows in 6 bands gives 2
  // rows each, hence 5 steps, and a sixth would be empty.
  const std::int64_t steps_per_view = (rows + per_band - 1) / per_band;
  Run(views.count * steps_per_view, [&](std::int64_t step) {
    VoxelWalker walker = MakeWalker(g);
    const std::int64_t at = step / steps_per_view;
    const std::int64_t view = views.first + at;
    const auto first_row = static_cast<std::int32_t>((step % steps_per_view) * per_band);
    const auto end_row = static_cast<std::int32_t>(std::min(rows, first_row + per_band));
    std::int64_t walked = 0;
    for (std::int32_t j = first_row; j < end_row; ++j) {
      for (std::int32_t k = 0; k < g.detectorColumns; ++k) {
        if (++walked % kRaysBetweenChecks == 0 && cancel_ != nullptr &&
            cancel_->load(std::memory_order_relaxed))
          throw WorkCancelled();
        const Ray3 ray = VolumeRay(g, view, j, k);
        ForwardSink sink{volume.data(), offset};
        walker.Walk(ray.p1, ray.p2, sink, region);
        // Indexed by at, not view, since the array begins at views.first. The slot is assigned
        // even when the ray meets no voxel, so the caller need not clear the array.
        projections[static_cast<std::size_t>((at * rows + j) * g.detectorColumns + k)] = sink.sum;
      }
    }
  });
}

void VolumeProjector::Back(std::span<const double> projections, std::span<double> volume,
                           ViewRange views, SliceRange slab) const {
  const VolumeGeometry& g = geometry_;
  views = Resolve(views, slab, volume.size(), projections.size());
  // Blocks only add to the volume, so it must start at zero. Doing this after Resolve leaves the
  // caller's array untouched when a check throws.
  std::fill(volume.begin(), volume.end(), 0.0);
  // An empty slab would make slice_bands zero and the divisions below fail.
  if (slab.count == 0)
    return;
  const std::int64_t offset = std::int64_t{slab.first} * g.volume.rows * g.volume.columns;
  // Each voxel sums its rays in their order whatever block holds it, so the blocks may follow
  // the thread count.
  const std::int64_t wanted = 8 * std::int64_t{Threads()};
  // Slices are split first, and rows only as far as needed to reach the wanted number. With 4
  // threads, 10 slices and 100 rows, 32 are wanted: 10 slice bands by 4 row bands of 25 rows, 40
  // blocks in all.
  const std::int64_t slice_bands = std::min<std::int64_t>(slab.count, wanted);
  const std::int64_t row_bands =
      std::min<std::int64_t>(g.volume.rows, (wanted + slice_bands - 1) / slice_bands);
  const std::int64_t slices_per = (slab.count + slice_bands - 1) / slice_bands;
  const std::int64_t rows_per = (g.volume.rows + row_bands - 1) / row_bands;
  const std::int64_t slice_blocks = (slab.count + slices_per - 1) / slices_per;
  const std::int64_t row_blocks = (g.volume.rows + rows_per - 1) / rows_per;
  const std::array<double, 3> origin = VolumeOrigin(g.volume, g.blockLength);
  const double side = g.blockLength;
  Run(slice_blocks * row_blocks, [&](std::int64_t block) {
    VoxelWalker walker = MakeWalker(g);
    VoxelRegion region;
    // Block numbers run through the row bands first. With 4 row blocks of 25 rows and one slice
    // each, block 6 is the slab's slice 1, rows 50 to 74.
    region.firstSlice = static_cast<std::int32_t>(slab.first + (block / row_blocks) * slices_per);
    region.endSlice = static_cast<std::int32_t>(
        std::min<std::int64_t>(slab.first + slab.count, region.firstSlice + slices_per));
    region.firstRow = static_cast<std::int32_t>((block % row_blocks) * rows_per);
    region.endRow = static_cast<std::int32_t>(
        std::min<std::int64_t>(g.volume.rows, region.firstRow + rows_per));
    // The block's box in the geometry's coordinates, spanning all columns. It must cover the same
    // voxels as region, or ShadowWindow could leave out rays that belong to the block.
    const std::array<double, 3> lo{origin[0], origin[1] + region.firstRow * side,
                                   origin[2] + region.firstSlice * side};
    const std::array<double, 3> hi{-origin[0], origin[1] + region.endRow * side,
                                   origin[2] + region.endSlice * side};
    std::int64_t walked = 0;
    for (std::int64_t at = 0; at < views.count; ++at) {
      const std::int64_t view = views.first + at;
      // A ray may fall in several blocks' windows and is walked once for each, but region keeps
      // each walk to its own voxels, so nothing is added twice. Views, rows and columns go up in
      // order, which fixes the order of each voxel's sum.
      const DetectorWindow window = ShadowWindow(g, view, lo, hi);
      for (std::int32_t j = window.firstRow; j < window.endRow; ++j) {
        for (std::int32_t k = window.firstColumn; k < window.endColumn; ++k) {
          // Counted before the zero test, so long runs of skipped rays still look at the flag.
          if (++walked % kRaysBetweenChecks == 0 && cancel_ != nullptr &&
              cancel_->load(std::memory_order_relaxed))
            throw WorkCancelled();
          const double weight = projections[static_cast<std::size_t>(
              (at * g.detectorRows + j) * g.detectorColumns + k)];
          if (weight == 0)
            continue;  // adds nothing but zeros, which change no sum
          const Ray3 ray = VolumeRay(g, view, j, k);
          ScatterSink sink{volume.data(), offset, weight};
          walker.Walk(ray.p1, ray.p2, sink, region);
        }
      }
    }
  });
}

// Per thread, 8 bytes for each column, row and slice and three more, plus 256. A 512 x 512 x 512
// volume gives 8 x 1539 + 256 = 12568 bytes.
std::uint64_t VolumeProjectorBytes(const VolumeGeometry& g, int threads) {
  const std::uint64_t walker = 8 * (std::uint64_t(g.volume.columns) + std::uint64_t(g.volume.rows) +
                                    std::uint64_t(g.volume.slices) + 3) +
                               256;
  return std::uint64_t(std::max(threads, 1)) * walker;
}

std::uint64_t ProjectionRunBytes(const VolumeGeometry& g, int threads) {
  return 8 * std::uint64_t(g.volume.Voxels()) + 8 * std::uint64_t(g.Rays()) +
         VolumeProjectorBytes(g, threads);
}

// Needing exactly what is available passes.
void CheckProjectionFits(std::uint64_t bytes, std::uint64_t available_bytes) {
  if (available_bytes != 0 && bytes > available_bytes)
    throw GeometryError("The projection needs " + MebibyteText(bytes) + ", but " +
                        MebibyteText(available_bytes) + " are available");
}

std::vector<double> ProjectVolume(const VolumeGeometry& geometry, std::span<const double> volume,
                                  const WorkOptions& work) {
  CheckVolumeGeometry(geometry);
  RequireSize(volume, geometry.volume.Voxels(), "volume");
  RequireFinite(volume, "volume's values");
  VolumeProjector projector(geometry, work.threads);
  projector.SetCancel(work.cancel);
  projector.SetProgress(work.progress);
  std::vector<double> projections(static_cast<std::size_t>(geometry.Rays()));
  projector.Forward(volume, projections);
  return projections;
}

std::vector<double> BackprojectVolume(const VolumeGeometry& geometry,
                                      std::span<const double> projections,
                                      const WorkOptions& work) {
  CheckVolumeGeometry(geometry);
  RequireSize(projections, geometry.Rays(), "projections");
  RequireFinite(projections, "projections' values");
  VolumeProjector projector(geometry, work.threads);
  projector.SetCancel(work.cancel);
  projector.SetProgress(work.progress);
  std::vector<double> volume(static_cast<std::size_t>(geometry.volume.Voxels()));
  projector.Back(projections, volume);
  return volume;
}

// Walks every ray twice: first to count its entries, then to fill them in place. This lets the
// arrays be allocated once at their exact size, and the limits be checked before that.
SystemMatrix BuildVolumeSystemMatrix(const VolumeGeometry& g, const WorkOptions& work,
                                     std::uint64_t available_bytes) {
  CheckVolumeGeometry(g);
  constexpr std::int64_t kMaxIndex = 0x7fffffff;
  if (g.volume.Voxels() > kMaxIndex || g.Rays() >= kMaxIndex)
    throw GeometryError("The system matrix must have fewer than 2^31 rows and columns (it has " +
                        std::to_string(g.Rays()) + " x " + std::to_string(g.volume.Voxels()) + ")");
  const std::int64_t per_view = g.RaysPerView();
  std::vector<std::int64_t> counts(static_cast<std::size_t>(g.Rays()));
  RunSteps(g.Views(), work, [&](std::int64_t view) {
    VoxelWalker walker = MakeWalker(g);
    for (std::int32_t j = 0; j < g.detectorRows; ++j) {
      for (std::int32_t k = 0; k < g.detectorColumns; ++k) {
        const Ray3 ray = VolumeRay(g, view, j, k);
        CountSink3 sink;
        walker.Walk(ray.p1, ray.p2, sink);
        counts[static_cast<std::size_t>(view * per_view + j * g.detectorColumns + k)] = sink.count;
      }
    }
  });
  // Summed in 64 bits so the total cannot wrap before it is compared with the 32-bit limit.
  std::int64_t entries = 0;
  for (const std::int64_t count : counts)
    entries += count;
  if (entries > kMaxIndex)
    throw GeometryError("The system matrix must have fewer than 2^31 entries (it has " +
                        std::to_string(entries) + ")");
  // 12 bytes per entry (a 4-byte column and an 8-byte value), 4 per row start, and the counts,
  // which are still held when the matrix is allocated.
  const std::uint64_t bytes =
      12 * std::uint64_t(entries) + 4 * (std::uint64_t(g.Rays()) + 1) + 8 * counts.size();
  if (available_bytes != 0 && bytes > available_bytes)
    throw GeometryError("The system matrix needs " + MebibyteText(bytes) + ", but " +
                        MebibyteText(available_bytes) + " are available");
  SystemMatrix a(static_cast<Eigen::Index>(g.Rays()), static_cast<Eigen::Index>(g.volume.Voxels()));
  a.resizeNonZeros(static_cast<Eigen::Index>(entries));
  int* starts = a.outerIndexPtr();
  starts[0] = 0;
  // A running sum: counts 3, 0, 2 give starts 0, 3, 3, 5, and a ray that meets nothing has equal
  // starts. The casts fit because entries was checked above.
  for (std::size_t row = 0; row < counts.size(); ++row)
    starts[row + 1] = starts[row] + static_cast<int>(counts[row]);
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<std::int64_t>().swap(counts);
  // Rows fill separate stretches, so views run in parallel without locks. The walk must repeat the
  // counting pass exactly, since one extra entry would overwrite the next row's first.
  RunSteps(g.Views(), work, [&](std::int64_t view) {
    VoxelWalker walker = MakeWalker(g);
    for (std::int32_t j = 0; j < g.detectorRows; ++j) {
      for (std::int32_t k = 0; k < g.detectorColumns; ++k) {
        const Ray3 ray = VolumeRay(g, view, j, k);
        const std::int64_t row = view * per_view + j * g.detectorColumns + k;
        EntrySink3 sink{a.innerIndexPtr() + starts[row], a.valuePtr() + starts[row]};
        walker.Walk(ray.p1, ray.p2, sink);
      }
    }
  });
  return a;
}

}  // namespace pelimor
