// The cells a ray meets: the first stage of a pass, also usable on its own for rays other
// than the pass's central one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pass/cell_chord.h"

namespace pelimor {

// The two ends of a ray; the cells are those of the infinite line through them.
struct Ray {
  Point p1;
  Point p2;
};

struct MetCell {
  std::int32_t row;     // from 0 at the top
  std::int32_t column;  // from 0 at the left
  // The kept crossings, entry the one nearer p1 (the first kept when both are as near); the
  // same point for a touch. With three or four crossings: the nearest and the farthest.
  Point entry;
  Point exit;
  double chord;  // kChordTouch, the length, or kChordOverflow
};

// Every cell of the N x N grid of cells of side L placed as LayoutScene(L, N) places it that
// the line through ray.p1 and ray.p2 meets by CellChord's rules, in visiting order: rows from
// the top, left to right within a row. Calls on_overflow (may be empty) for each
// kChordOverflow cell as its chord is found. Any doubles are accepted (with an infinite end a
// zero coordinate of a crossing may differ from CellChord's in sign). The work grows with the
// met cells, not with N², except on grids whose 32-bit bounds wrap more than 32 times or
// whose L is negative, where it may grow with the rows the line passes.
//   TraceRay(30, 3, PlaceRay(LayoutScene(30, 3), 45), {}) -> 7 cells, 3 of them 30 sqrt 2
std::vector<MetCell> TraceRay(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                              const ChordOverflow& on_overflow);

// The same cells, handed to `visit` one by one as they are found. An exception from `visit`
// ends the tracing: no later cell's chord is computed, so no later overflow is reported.
using MetCellVisitor = std::function<void(const MetCell&)>;
void TraceMetCells(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                   const ChordOverflow& on_overflow, const MetCellVisitor& visit);

// The sum of cell_values[row * N + column] x chord over the cells TraceMetCells meets, in its
// order: each product and addition in extended precision, the sum rounded to double after
// each. Calls on_overflow as TraceMetCells does. cell_values holds N x N values (N =
// cell_count), row-major from the top.
double SumAlongRay(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                   std::span<const long double> cell_values, const ChordOverflow& on_overflow);

// A met cell by its place in row-major order (row x N + column), and its chord.
struct CellChordEntry {
  std::int64_t cell;
  double chord;
};

// The cells and chords TraceMetCells finds, appended to `out` in its order; on_overflow is
// called as there.
void TraceChords(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                 const ChordOverflow& on_overflow, std::vector<CellChordEntry>& out);

// SumAlongRay for each of `rays` into the same place of `sums`, bit for bit as it: the rays'
// sums are formed side by side, since one sum's chain of rounded additions would leave the
// processor mostly waiting.
void SumAlongRays(std::int32_t block_length, std::int32_t cell_count, std::span<const Ray> rays,
                  std::span<const long double> cell_values, const ChordOverflow& on_overflow,
                  std::span<double> sums);

}  // namespace pelimor
