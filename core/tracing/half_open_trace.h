// The cells of a beam's ray by the half-open rule, beside the pass's own rules.
//
// Each cell is [left, right) x [top, bottom) in scene pixels, so every point of the plane
// inside the grid belongs to exactly one cell: a ray along a grid line is counted once, in the
// cell on the side of increasing coordinate (none on the grid's right and bottom edges), and a
// ray through a corner loses nothing. A cell is met when the line runs a positive length inside
// it; there is no sentinel (no miss, touch or overflow value), and the chords of a ray add up to
// its length inside the grid.
//
// The chord of a cell is the distance between its two crossings, each formed by the pass's
// crossing formulas and the distance as the pass forms it: where the pass keeps two crossings
// of a cell, the chord is the pass's bit for bit, so a sum in visiting order is the pass's sum.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tracing/tracing.h"

namespace pelimor {

// The met cells of the line through ray.p1 and ray.p2 in the N x N grid of cells of side L
// placed as LayoutScene(L, N) places it, in visiting order (rows from the top, left to right
// within a row); entry is the crossing nearer p1. L < 1 or N < 1 gives no cells; L x N must
// stay below 2^30. A ray with an end that is not finite meets nothing.
//   HalfOpenCells(30, 2, PlaceRay(LayoutScene(30, 2), 270)) -> the two cells of row 1, 30 each
void TraceHalfOpen(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                   const std::function<void(const MetCell&)>& visit);
std::vector<MetCell> HalfOpenCells(std::int32_t block_length, std::int32_t cell_count,
                                   const Ray& ray);

// Appends each met cell as (row x N + column, chord), in visiting order.
void HalfOpenChords(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                    std::vector<CellChordEntry>& out);

// How many cells HalfOpenChords would append.
std::size_t HalfOpenCount(std::int32_t block_length, std::int32_t cell_count, const Ray& ray);

// The sum of cell_values[row x N + column] x chord in visiting order, each product and addition
// in extended precision and the sum rounded to double after each, as the pass sums.
double HalfOpenSum(std::int32_t block_length, std::int32_t cell_count, const Ray& ray,
                   std::span<const long double> cell_values);

}  // namespace pelimor
