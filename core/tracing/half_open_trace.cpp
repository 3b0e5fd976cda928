/*
 * Each entry point runs the one half-open walk, directly or through TraceHalfOpen, and differs
 * only in the sink that takes the cells, so the callback, list, count and sum agree on cells and
 * order.
 */
#include "tracing/half_open_trace.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "tracing/half_open_walk.h"

namespace pelimor {
using half_open::Walk;

void TraceHalfOpen(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                   const std::function<void(const MetCell&)>& visit) {
  detail::MetCellSink sink{visit};
  Walk(block_length, cell_count, ray, sink);
}

std::vector<MetCell> HalfOpenCells(std::int32_t block_length, std::int32_t cell_count,
                                   const Ray& ray) {
  std::vector<MetCell> cells;
  TraceHalfOpen(block_length, cell_count, ray,
                [&cells](const MetCell& cell) { cells.push_back(cell); });
  return cells;
}

void HalfOpenChords(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                    std::vector<CellChordEntry>& out) {
  detail::EntrySink<> sink{{out}, cell_count};
  Walk(block_length, cell_count, ray, sink);
}

// Costs a full walk, chords included: a sliver whose chord comes to zero is left out, which only
// its chord can tell.
std::size_t HalfOpenCount(std::int32_t block_length, std::int32_t cell_count, const Ray& ray) {
  detail::CountSink sink;
  Walk(block_length, cell_count, ray, sink);
  return sink.count;
}

double HalfOpenSum(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                   std::span<const long double> cell_values) {
  // A negative cell_count is raised to 0 before the cast, which would otherwise wrap to a huge
  // size; -1 thus expects an empty cell_values. Only the assert reads n.
  [[maybe_unused]] const auto n = static_cast<std::size_t>(std::max(cell_count, 0));
  assert(cell_values.size() == n * n);
  detail::SumSink sink{cell_values, cell_count};
  Walk(block_length, cell_count, ray, sink);
  return sink.sum;
}

}  // namespace pelimor
