/*
 * Offers one walk of a ray over the grid in several forms: a visitor call per met cell, a list of
 * cells, chords by cell index, a count and a weighted sum. Walk finds the cells and chords and
 * hands each to a lambda here, which only converts or accumulates.
 */
#include "half_open_trace.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "half_open_walk.h"

namespace pelimor {
using half_open::Walk;

void TraceHalfOpen(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                   const std::function<void(const MetCell&)>& visit) {
  Walk(block_length, cell_count, ray,
       [&](std::int32_t row, std::int32_t column, Point entry, Point exit, double chord) {
         visit(MetCell{row, column, entry, exit, chord});
       });
}

std::vector<MetCell> HalfOpenCells(std::int32_t block_length, std::int32_t cell_count,
                                   const Ray& ray) {
  std::vector<MetCell> cells;
  TraceHalfOpen(block_length, cell_count, ray,
                [&cells](const MetCell& cell) { cells.push_back(cell); });
  return cells;
}

// Appends to out without clearing it, so entries already there stay in front.
void HalfOpenChords(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                    std::vector<CellChordEntry>& out) {
  // In 64 bits the index cannot overflow: row 49999 of a 50000-cell grid starts at 2499950000,
  // past the 32-bit limit.
  const std::int64_t n = cell_count;
  Walk(block_length, cell_count, ray,
       [&](std::int32_t row, std::int32_t column, Point, Point, double chord) {
         out.emplace_back(row * n + column, chord);
       });
}

std::size_t HalfOpenCount(std::int32_t block_length, std::int32_t cell_count, const Ray& ray) {
  std::size_t count = 0;
  Walk(block_length, cell_count, ray,
       [&count](std::int32_t, std::int32_t, Point, Point, double) { ++count; });
  return count;
}

double HalfOpenSum(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                   std::span<const long double> cell_values) {
  const auto n = static_cast<std::size_t>(std::max(cell_count, 0));
  assert(cell_values.size() == n * n);
  double sum = 0;
  Walk(block_length, cell_count, ray,
       [&](std::int32_t row, std::int32_t column, Point, Point, double chord) {
         const long double value =
             cell_values[static_cast<std::size_t>(row) * n + static_cast<std::size_t>(column)];
         // The product and the addition run in long double, but the sum is rounded to double after
         // each cell, so the result depends on the order of the walk.
         sum = static_cast<double>(sum + value * chord);
       });
  return sum;
}

}  // namespace pelimor
