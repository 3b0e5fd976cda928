#include "trace_stand_in.h"

namespace pelimor {

// Every cell in row order through CellChord: slow, but the chords of the pass by construction.
std::vector<MetCell> TraceRay(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                              const ChordOverflow& on_overflow) {
  const SceneLayout layout = LayoutScene(block_length, cell_count);
  std::vector<MetCell> cells;
  for (std::int32_t r = 0; r < cell_count; ++r) {
    const double top = layout.gridOrigin + r * block_length;
    for (std::int32_t i = 0; i < cell_count; ++i) {
      const double left = layout.gridOrigin + i * block_length;
      const double chord = CellChord(ray.p1, ray.p2, left, top, left + block_length,
                                     top + block_length, on_overflow);
      if (chord != kChordMiss)
        cells.push_back({r, i, {}, {}, chord});
    }
  }
  return cells;
}

}  // namespace pelimor
