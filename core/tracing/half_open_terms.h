// The half-open walk (half_open_trace.h) for a beam's many rays: the same cells, chords and
// sums, bit for bit, found faster. The line's crossings with the row lines and with the column
// lines are formed in loops of their own and merged in order of x; the chords are found in a
// pass of their own, and four rays' sums are formed side by side, so that their chains of
// extended arithmetic overlap.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tracing/tracing.h"

namespace pelimor {

namespace half_open {
struct Piece;  // a stretch of the line between two neighbouring crossings, in one cell
}  // namespace half_open

// The walk of one grid's rays. Keeps its buffers between rays; one per thread.
class HalfOpenWalker {
 public:
  // L x N must stay below 2^30, as for the walk itself.
  HalfOpenWalker(std::int32_t block_length, std::int32_t cell_count);
  HalfOpenWalker(const HalfOpenWalker&) = delete;
  HalfOpenWalker& operator=(const HalfOpenWalker&) = delete;
  ~HalfOpenWalker();

  // Rays whose terms are held at once.
  static constexpr int kSlots = 4;

  // The memory a walker of an N x N grid holds.
  static std::uint64_t Bytes(std::int32_t cell_count);

  // The ray's met cells and chords in visiting order, as HalfOpenChords appends them, held in
  // the slot until its next use. Rays along a grid line, with an end that is not finite, or
  // whose crossings stray far from the grid go through the plain walk.
  std::span<const CellChordEntry> Terms(const Ray& ray, int slot = 0);

 private:
  bool Merges(const Ray& ray) const;
  // The ray's pieces in visiting order; nullopt when a crossing strays far from the grid.
  std::optional<std::span<const half_open::Piece>> Merge(const Ray& ray);

  std::int32_t block_length_;
  std::int32_t cell_count_;
  double origin_ = 0;
  bool merges_ = false;  // whether the grid's coordinates allow the merge
  std::vector<half_open::Piece> pieces_;
  std::vector<half_open::Piece> ordered_;
  std::vector<std::int32_t> row_starts_;
  std::vector<double> row_xs_;
  std::vector<double> column_ys_;
  std::vector<double> column_xs_;
  std::vector<CellChordEntry> terms_[kSlots];
};

// sums[k] = HalfOpenSum(L, N, rays[k], cell_values) bit for bit, for every k (sums.size() ==
// rays.size(), cell_values N x N).
void HalfOpenSums(HalfOpenWalker& walker, std::span<const Ray> rays,
                  std::span<const double> cell_values, std::span<double> sums);
void HalfOpenSums(HalfOpenWalker& walker, std::span<const Ray> rays,
                  std::span<const long double> cell_values, std::span<double> sums);

}  // namespace pelimor
