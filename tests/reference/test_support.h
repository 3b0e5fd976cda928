// Fixtures shared by the core tests: a surface that records, a value grid in a map, and
// the straightforward cell-by-cell pass the fast one is checked against.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pass/drawing_surface.h"
#include "pass/projection.h"
#include "text/number_text.h"
#include "tracing/tracing.h"

namespace pelimor::testing {

class RecordingSurface final : public DrawingSurface {
 public:
  void SetPenColour(Colour c) override { ops.push_back("pen " + Name(c)); }
  void SetBrushColour(Colour c) override { ops.push_back("brush " + Name(c)); }
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override {
    ops.push_back("rect " + std::to_string(x1) + " " + std::to_string(y1) + " " +
                  std::to_string(x2) + " " + std::to_string(y2));
  }
  void MoveTo(std::int32_t x, std::int32_t y) override {
    ops.push_back("move " + std::to_string(x) + " " + std::to_string(y));
  }
  void LineTo(std::int32_t x, std::int32_t y) override {
    ops.push_back("line " + std::to_string(x) + " " + std::to_string(y));
  }
  std::vector<std::string> ops;

 private:
  static std::string Name(Colour c) {
    if (c == clWhite)
      return "white";
    if (c == clBlack)
      return "black";
    if (c == clYellow)
      return "yellow";
    return "other";
  }
};

// Cells by (column, row) from 1; unset cells read "", or `fill` when given.
class MapValues final : public ValueSource {
 public:
  explicit MapValues(std::string fill = "") : fill_(std::move(fill)) {}
  void Set(std::int32_t column, std::int32_t row, std::string text) {
    cells_[{column, row}] = std::move(text);
  }
  std::string CellText(std::int32_t column, std::int32_t row) const override {
    const auto it = cells_.find({column, row});
    return it == cells_.end() ? fill_ : it->second;
  }

 private:
  std::string fill_;
  std::map<std::pair<std::int32_t, std::int32_t>, std::string> cells_;
};

// What one pass came to: its line and sum, or the message it failed with.
struct PassOutcome {
  std::string line;
  double sum = 0;
  std::vector<Term> terms;
  std::string error;
  bool unexpected = false;  // failed with something other than its own errors
  int overflows = 0;
};

template <typename PassFn>
PassOutcome RunPass(PassFn pass, const ProjectionRequest& request, const ValueSource& values,
                    DrawingSurface& surface) {
  PassOutcome out;
  try {
    const ProjectionResult r = pass(request, values, surface, [&] { ++out.overflows; });
    out.line = r.line;
    out.sum = r.sum;
    out.terms = r.terms;
  } catch (const NumberTextError& e) {
    out.error = e.Message();
  } catch (const std::domain_error& e) {
    out.error = e.what();
  } catch (const std::exception& e) {
    out.error = e.what();
    out.unexpected = true;
  }
  return out;
}

// "(x1, y1) to (x2, y2)", for traces.
std::string Describe(const Ray& ray);

// The first difference between two lists of terms, every double compared bit for bit, or
// "" when they agree.
std::string TermsDiffer(const std::vector<Term>& a, const std::vector<Term>& b);

// Every cell in visiting order through CellChord, its kept crossings ordered by their
// distance from p1.
std::vector<MetCell> ReferenceTrace(std::int32_t block_length, std::int32_t cell_count,
                                    const Ray& ray, const ChordOverflow& on_overflow);

// ReferenceTrace over the cells within two columns of the line in each row (every column of
// the rows a horizontal line runs in or beside), for grids whose bounds are exact and too
// large to visit whole. A finite ray whose crossings within the grid are good to a cell.
std::vector<MetCell> ReferenceTraceNearLine(std::int32_t block_length, std::int32_t cell_count,
                                            const Ray& ray, const ChordOverflow& on_overflow);

// Every cell in visiting order, CellChord for each, every drawing operation issued.
ProjectionResult ReferenceProjection(const ProjectionRequest& request, const ValueSource& values,
                                     DrawingSurface& surface, const ChordOverflow& on_overflow);

}  // namespace pelimor::testing
