// The tracer's ways through a grid, chosen by Trace (trace.cpp) in numbered steps.
#pragma once

#include <cstdint>

#include "tracing/tracing.h"

namespace pelimor::detail {

// The ray as given, whose p1 orders a cell's crossings, and a finite ray through the same
// crossings, on which the formulas are evaluated.
struct TracedLine {
  Ray ends;
  Ray line;
};

// Where a grid lies, found once for all the rays traced through it.
struct PlacedGrid {
  PlacedGrid(std::int32_t block_length, std::int32_t cell_count);

  std::int32_t blockLength;
  std::int32_t cellCount;
  std::int32_t origin;
  bool wraps;  // some 32-bit bound is not the exact value of its formula
};

// The step of Trace that takes a ray: 0 when nothing can be met. For tests.
int TraceStepFor(std::int32_t block_length, std::int32_t cell_count, const Ray& ray);

// Step 3's limit: the patches are every turn of rows against every turn of columns, and each
// row asks all of its own; past 32 turns (1024 patches) that outgrows the candidate search.
inline constexpr std::size_t kMaxTurns = 32;

// Whether the grid, whose bounds wrap, has L > 0 and at most kMaxTurns turns.
bool FewTurns(const PlacedGrid& grid);

// Step 3: a grid whose bounds wrap in few turns (FewTurns), by patches of exact bounds.
template <typename Sink>
void TraceTurns(const PlacedGrid& grid, const TracedLine& line, const ChordOverflow& on_overflow,
                Sink& sink);

// Step 4: any grid whose bounds wrap, by the rows and columns whose bounds come near the line.
template <typename Sink>
void TraceCandidates(const PlacedGrid& grid, const TracedLine& line,
                     const ChordOverflow& on_overflow, Sink& sink);

}  // namespace pelimor::detail
