// Stand-in for the tracing stage until the core provides it: the same declaration.
#pragma once

#include <cstdint>
#include <vector>

#include "cell_chord.h"
#include "projection.h"

namespace pelimor {

struct MetCell {
  std::int32_t row;
  std::int32_t column;
  Point entry;
  Point exit;
  double chord;
};

std::vector<MetCell> TraceRay(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                              const ChordOverflow& on_overflow);

}  // namespace pelimor
