// One projection pass: a ray through the centre of an N x N grid of cells, the chord in
// every cell, the picture, and the result line
//   "DEG = 0 ; X =  ( 1 * 30.0009155133743 ) + ( 1 * 30.0009155133743 ) + ... = 90.002746540123"
// A pass traces the met cells (tracing.h), draws them (drawing.h) and lists them in the line.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pass/cell_chord.h"
#include "pass/drawing_surface.h"
#include "text/number_text.h"
#include "tracing/tracing.h"

namespace pelimor {

struct ProjectionRequest {
  std::int32_t blockLength;  // L, pixels per cell side
  std::int32_t cellCount;    // N, cells per side
  std::string angleText;     // copied into the line verbatim
  double angle;              // the same angle in degrees
  NumberFormat format = {};  // for the cell texts and the reals written into the line
  // What the result carries besides the sum. Without the line no line length limit applies.
  bool withLine = true;
  bool withTerms = true;
  // Read before each met cell when set: a pass that meets billions of cells (the sum alone
  // has no length limit) ends with PassInterrupted once it is non-zero, as at a failing text.
  const volatile std::sig_atomic_t* interrupt = nullptr;
};

// A pass ended through ProjectionRequest::interrupt.
class PassInterrupted : public std::runtime_error {
 public:
  PassInterrupted() : std::runtime_error("Interrupted") {}
};

// Signed 32-bit values; the arithmetic wraps as two's complement, divisions by 2 truncate.
struct SceneLayout {
  std::int32_t gridSide;    // W = L * N
  std::int32_t rayReach;    // R = ceil(W / sqrt 2)
  std::int32_t sceneSide;   // D = 2R + 10
  std::int32_t centre;      // H = D / 2
  std::int32_t gridOrigin;  // O = H - W / 2
};

SceneLayout LayoutScene(std::int32_t block_length, std::int32_t cell_count);

// The two integral-valued ends of the ray, about R either side of the centre.
Ray PlaceRay(const SceneLayout& layout, double angle_degrees);

// a * pi * (1/180), multiplied in that order in extended precision, rounded to double.
double AngleToRadians(double degrees);

// Cell texts by (column, row), both counted from 1; a cell never written reads as "".
class ValueSource {
 public:
  virtual ~ValueSource() = default;
  virtual std::string CellText(std::int32_t column, std::int32_t row) const = 0;
};

// One met cell as the line lists it.
struct Term {
  Term() = default;
  // Every member, in order: a term can then be made in place in a vector.
  Term(std::int32_t row_index, std::int32_t column_index, Point entry_point, Point exit_point,
       double cell_chord, std::string&& cell_text, double cell_product, double running_sum)
      : row(row_index),
        column(column_index),
        entry(entry_point),
        exit(exit_point),
        chord(cell_chord),
        text(std::move(cell_text)),
        product(cell_product),
        runningSum(running_sum) {}

  std::int32_t row;     // from 0 at the top
  std::int32_t column;  // from 0 at the left
  Point entry;          // as MetCell has them
  Point exit;
  double chord;
  std::string text;   // the cell's text, as the line holds it
  double product;     // value x chord, formed in extended precision, rounded
  double runningSum;  // the sum after this term
};

struct ProjectionResult {
  std::string line;         // empty without withLine
  double sum;               //
  std::vector<Term> terms;  // in visiting order; empty without withTerms
};

// A pass whose line would grow past this many bytes (millions of met cells) fails instead
// of exhausting memory.
inline constexpr std::size_t kMaxLineLength = std::size_t{64} << 20;
// The most terms a pass keeps without its line: as many as the longest line can list, at
// 12 bytes for the shortest term that parses, " ( 1 * 0 ) +".
inline constexpr std::size_t kMaxTermCount = kMaxLineLength / 12;

// Throws NumberTextError when a met cell's text is not a number; what was drawn up to that
// cell stays on the surface. Throws std::domain_error ("Invalid floating point operation")
// when the angle is not finite, after the scene was cleared, and std::length_error at a met
// cell that would take the line past kMaxLineLength, naming the cell, its text's length and
// the line's length there (or, without the line, at a cell that would take the terms past
// kMaxTermCount), as a failing text would. on_overflow must return normally.
ProjectionResult ComputeProjection(const ProjectionRequest& request, const ValueSource& values,
                                   DrawingSurface& surface, const ChordOverflow& on_overflow);

}  // namespace pelimor
