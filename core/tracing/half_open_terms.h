// The half-open walk (half_open_trace.h) for a beam's many rays: the same cells, chords and
// sums, bit for bit, found faster. The line's crossings with the row lines and with the column
// lines are formed in loops of their own; each row's stretches of the line (its pieces) are
// then laid out in visiting order, the differences of their ends ready for the chord. A ray's
// chords are found in a pass of their own, and four rays' chords and sums are formed side by
// side, so that their chains of extended arithmetic overlap.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tracing/tracing.h"

namespace pelimor {

namespace half_open {
struct Piece;     // a stretch of the line between two neighbouring crossings, in one cell
struct RowEvent;  // a row line's crossing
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
  // The ray's pieces laid out in the slot in visiting order, and how many; nullopt when the
  // plain walk must take the ray.
  std::optional<std::size_t> Lay(const Ray& ray, int slot);
  template <typename Value>
  void Sum(std::span<const Ray> rays, const Value* values, double* sums);

  friend void HalfOpenSums(HalfOpenWalker& walker, std::span<const Ray> rays,
                           std::span<const double> cell_values, std::span<double> sums);
  friend void HalfOpenSums(HalfOpenWalker& walker, std::span<const Ray> rays,
                           std::span<const long double> cell_values, std::span<double> sums);

  std::int32_t block_length_;
  std::int32_t cell_count_;
  double origin_ = 0;
  bool merges_ = false;                      // whether the grid's coordinates allow the merge
  bool exact_lines_ = false;                 // whether the side is a power of two
  std::vector<double> column_xs_;            // the column lines' places, and one beyond
  std::vector<double> column_ys_;            // the line's crossings with them
  std::vector<half_open::RowEvent> events_;  // in order of x
  std::vector<half_open::Piece> pieces_[kSlots];
  std::vector<CellChordEntry> terms_[kSlots];
};

// sums[k] = HalfOpenSum(L, N, rays[k], cell_values) bit for bit, for every k (sums.size() ==
// rays.size(), cell_values N x N).
void HalfOpenSums(HalfOpenWalker& walker, std::span<const Ray> rays,
                  std::span<const double> cell_values, std::span<double> sums);
void HalfOpenSums(HalfOpenWalker& walker, std::span<const Ray> rays,
                  std::span<const long double> cell_values, std::span<double> sums);

}  // namespace pelimor
