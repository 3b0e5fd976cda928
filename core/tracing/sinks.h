// What the walks hand their met cells to: the tracer's row walk (row_walk.h) and the beam's
// half-open walk (half_open_walk.h), the latter also into the beams' walk's own sink
// (half_open_terms.cpp).
//
// A sink takes one ray's met cells in visiting order (rows from the top, left to right within
// a row), row and column counted in the whole grid, and says at compile time what it needs:
//   kNeedsEnds     true:  Take(row, column, entry, exit, chord), entry the kept crossing nearer
//                         the ray's p1 (the first kept when both are as near), exit the
//                         farthest; for a touch both are the one crossing.
//                  false: Take(row, column, chord).
//   kChordsFirst   true:  a batch's chords of two crossings are found in a loop of their own
//                         before its cells are handed on, so that their chains of extended
//                         arithmetic overlap: it pays unless Take is a plain store.
//                  false: each chord is found as its cell is handed on.
// Either way a chord that reports an overflow is found just before its cell is handed on, so
// an exception from Take leaves every later cell unseen and no later overflow reported.
// The half-open walk finds each chord as its cell is handed on, whatever kChordsFirst says (it
// reuses the last two chords when a cell's differences repeat them), and has no overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pass/chord_rules.h"
#include "tracing/extended_sum.h"
#include "tracing/tracing.h"

namespace pelimor::detail {

// The cells of TraceMetCells, handed to its visitor.
struct MetCellSink {
  static constexpr bool kNeedsEnds = true;
  static constexpr bool kChordsFirst = true;
  const MetCellVisitor& visit;
  void Take(std::int64_t row, std::int64_t column, Point entry, Point exit, double chord) {
    visit({static_cast<std::int32_t>(row), static_cast<std::int32_t>(column), entry, exit, chord});
  }
};

// Where EntrySink puts its entries: appended to a vector (TraceChords), or written from a
// pointer on into a buffer that holds every cell a ray can meet (the beams' walker).
struct AppendEntries {
  std::vector<CellChordEntry>& out;
  void operator()(const CellChordEntry& entry) { out.push_back(entry); }
};
struct WriteEntries {
  CellChordEntry* out;
  std::size_t count = 0;
  void operator()(const CellChordEntry& entry) { out[count++] = entry; }
};

// The met cells as entries: row x N + column, and the chord.
template <typename Store = AppendEntries>
struct EntrySink {
  static constexpr bool kNeedsEnds = false;
  static constexpr bool kChordsFirst = false;
  Store store;
  std::int64_t columns;
  void Take(std::int64_t row, std::int64_t column, double chord) {
    store({row * columns + column, chord});
  }
};

// The sum of value x chord over the met cells, each term and addition in extended precision
// and the sum rounded to double after each, as the pass forms its X.
struct SumSink {
  static constexpr bool kNeedsEnds = false;
  static constexpr bool kChordsFirst = true;
  std::span<const long double> values;  // N x N, row-major from the top
  std::int64_t columns;
  double sum = 0.0;
  void Take(std::int64_t row, std::int64_t column, double chord) {
    const long double value = values[static_cast<std::size_t>(row * columns + column)];
    sum = AddRounded(sum, value * static_cast<long double>(chord));
  }
};

// How many cells a walk meets.
struct CountSink {
  static constexpr bool kNeedsEnds = false;
  static constexpr bool kChordsFirst = false;
  std::size_t count = 0;
  void Take(std::int64_t, std::int64_t, double) { ++count; }
};

// The entry and exit of kept crossings as the sink contract orders them.
MetCell MakeMetCell(std::int64_t row, std::int64_t column, const KeptCrossings& kept, double chord,
                    Point start);

// A cell of any number of kept crossings, handed to a sink.
template <typename Sink>
void TakeKept(Sink& sink, std::int64_t row, std::int64_t column, const KeptCrossings& kept,
              double chord, Point start) {
  if constexpr (Sink::kNeedsEnds) {
    const MetCell cell = MakeMetCell(row, column, kept, chord, start);
    sink.Take(row, column, cell.entry, cell.exit, chord);
  } else {
    sink.Take(row, column, chord);
  }
}

}  // namespace pelimor::detail
