// The two enumerators behind TraceMetCells: grids whose bounds are exact, and grids whose
// 32-bit bounds wrap around.
#pragma once

#include <cstdint>

#include "chord_rules.h"
#include "tracing.h"

namespace pelimor::detail {

// The ray as given, whose p1 orders a cell's crossings, and a finite ray through the same
// crossings, on which the formulas are evaluated.
struct TracedLine {
  Ray ends;
  Ray line;
};

// The met cell of kept crossings with the given chord.
MetCell MakeMetCell(std::int64_t row, std::int64_t column, const KeptCrossings& kept, double chord,
                    const Ray& ends);

void TraceExactGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                    const TracedLine& ray, const ChordOverflow& on_overflow,
                    const MetCellVisitor& visit);

void TraceWrappedGrid(std::int32_t block_length, std::int32_t cell_count, std::int32_t origin,
                      const TracedLine& ray, const ChordOverflow& on_overflow,
                      const MetCellVisitor& visit);

}  // namespace pelimor::detail
