/*
 * Works out slowly and directly what a ray meets in the grid: CellChord tests one cell at a time,
 * and the cell's crossing points are found again from its four edges. AddIfMet does this for one
 * cell, and the two tracers differ in which cells they hand it. ReferenceProjection has its own
 * loop, because drawing, text and sum advance together there. The loops go row by row with columns
 * rising, and callers compare by index, so the order matters.
 */
#include "test_support.h"
#include "text/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace pelimor::testing {
namespace {
// Keeps the low 32 bits as a signed number, so 2147483647 + 1 comes out as -2147483648. Callers
// add in 64 bits first, so the sum itself cannot overflow.
std::int32_t Wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}
// Drops the fraction toward zero, then wraps: -2.7 gives -2 and 4294967301.5 gives 5.
std::int32_t Trunc(double v) {
  return Wrap(static_cast<std::int64_t>(v));
}

// The kept crossings of a cell by the acceptance intervals, the one nearer p1 first.
std::vector<Point> Kept(const Ray& ray, double left, double top, double right, double bottom) {
  std::vector<Point> kept;
  const auto keep = [&](const Crossing& c, bool inside) {
    if (c.crosses && inside)
      kept.push_back({c.x, c.y});
  };
  // Each corner belongs to one edge: top-left to the top, top-right to the right, bottom-right to
  // the bottom, bottom-left to the left. With both ends closed, a line through a corner would be
  // kept twice.
  const Crossing t = EdgeCrossing(ray.p1, ray.p2, {left, top}, {right, top});
  keep(t, left <= t.x && t.x < right);
  const Crossing b = EdgeCrossing(ray.p1, ray.p2, {left, bottom}, {right, bottom});
  keep(b, left < b.x && b.x <= right);
  const Crossing l = EdgeCrossing(ray.p1, ray.p2, {left, top}, {left, bottom});
  keep(l, top < l.y && l.y <= bottom);
  const Crossing r = EdgeCrossing(ray.p1, ray.p2, {right, top}, {right, bottom});
  keep(r, top <= r.y && r.y < bottom);
  const auto distance = [&](Point p) {
    // Widened before subtracting, so the differences are not rounded to double first. Squares are
    // enough for ordering.
    const long double dx = p.x - static_cast<long double>(ray.p1.x);
    const long double dy = p.y - static_cast<long double>(ray.p1.y);
    return dx * dx + dy * dy;
  };
  // Stable, so crossings equally far from p1 stay in the order top, bottom, left, right, and front
  // and back are well defined.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](Point p, Point q) { return distance(p) < distance(q); });
  return kept;
}
// Bitwise, so 0.0 and -0.0 differ, while a NaN equals one with the same bits.
bool Same(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string Shown(Point p) {
  // Appended piece by piece: GCC 12 warns falsely on "(" + a temporary string.
  std::string shown = "(";
  shown += FormatReal(p.x, {});
  shown += ", ";
  shown += FormatReal(p.y, {});
  shown += ")";
  return shown;
}
}  // namespace

std::string Describe(const Ray& ray) {
  return Shown(ray.p1) + " to " + Shown(ray.p2);
}

namespace {
// Cell (r, i) through CellChord, appended when the line meets it.
void AddIfMet(std::int32_t block_length, std::int32_t o, const Ray& ray, std::int32_t r,
              std::int32_t i, const ChordOverflow& on_overflow, std::vector<MetCell>& cells) {
  const std::int32_t left = Wrap(std::int64_t{o} + std::int64_t{i} * block_length);
  const std::int32_t top = Wrap(std::int64_t{o} + std::int64_t{r} * block_length);
  // Built from the wrapped left, so the right bound wraps as well when it passes the 32-bit range.
  const std::int32_t right = Wrap(std::int64_t{left} + block_length);
  const std::int32_t bottom = Wrap(std::int64_t{top} + block_length);
  const double chord = CellChord(ray.p1, ray.p2, left, top, right, bottom, on_overflow);
  if (chord == kChordMiss)
    return;
  const std::vector<Point> kept = Kept(ray, left, top, right, bottom);
  // Relies on a chord that is no miss having at least one kept crossing; with a single one, entry
  // and exit are the same point.
  cells.push_back({r, i, kept.front(), kept.back(), chord});
}
}  // namespace

std::vector<MetCell> ReferenceTrace(std::int32_t block_length, std::int32_t cell_count,
                                    const Ray& ray, const ChordOverflow& on_overflow) {
  const std::int32_t o = LayoutScene(block_length, cell_count).gridOrigin;
  std::vector<MetCell> cells;
  for (std::int32_t r = 0; r < cell_count; ++r) {
    for (std::int32_t i = 0; i < cell_count; ++i)
      AddIfMet(block_length, o, ray, r, i, on_overflow, cells);
  }
  return cells;
}

std::vector<MetCell> ReferenceTraceNearLine(std::int32_t block_length, std::int32_t cell_count,
                                            const Ray& ray, const ChordOverflow& on_overflow) {
  using ld = long double;
  const std::int32_t o = LayoutScene(block_length, cell_count).gridOrigin;
  if (std::int64_t{o} + std::int64_t{block_length} * cell_count > INT32_MAX)
    throw std::invalid_argument("ReferenceTraceNearLine: bounds that wrap");
  const ld side = block_length;
  std::vector<MetCell> cells;
  for (std::int32_t r = 0; r < cell_count; ++r) {
    const ld top = o + r * side, bottom = top + side;
    ld lo = -INFINITY, hi = INFINITY;
    // A horizontal line has no x to solve for, and x_at would divide by zero. Rows more than one
    // side away are skipped; in the others lo and hi stay infinite and are clamped to all columns.
    if (ray.p1.y == ray.p2.y) {
      if (ray.p1.y < top - side || ray.p1.y > bottom + side)
        continue;
    } else {
      const auto x_at = [&](ld y) {
        return ray.p2.x + (y - ray.p2.y) * (ld{ray.p1.x} - ray.p2.x) / (ld{ray.p1.y} - ray.p2.y);
      };
      // The margin absorbs rounding in x_at. With o = 10, side = 5 and x running from 31 to 32 in
      // the row, lo = 21 and hi = 42 give columns 2 to 7 around column 4.
      lo = std::min(x_at(top), x_at(bottom)) - 2 * side;
      hi = std::max(x_at(top), x_at(bottom)) + 2 * side;
    }
    // Clamped while still long double, so infinities never reach the integer cast. A range outside
    // the grid leaves first above last, and the row adds nothing.
    const ld first = std::max<ld>(0, std::floor((lo - o) / side));
    const ld last = std::min<ld>(cell_count - 1, std::ceil((hi - o) / side));
    for (ld i = first; i <= last; ++i)
      AddIfMet(block_length, o, ray, r, static_cast<std::int32_t>(i), on_overflow, cells);
  }
  return cells;
}

std::string TermsDiffer(const std::vector<Term>& a, const std::vector<Term>& b) {
  if (a.size() != b.size())
    return std::to_string(a.size()) + " terms against " + std::to_string(b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    const Term &x = a[k], &y = b[k];
    const bool same = x.row == y.row && x.column == y.column && Same(x.entry.x, y.entry.x) &&
                      Same(x.entry.y, y.entry.y) && Same(x.exit.x, y.exit.x) &&
                      Same(x.exit.y, y.exit.y) && Same(x.chord, y.chord) && x.text == y.text &&
                      Same(x.product, y.product) && Same(x.runningSum, y.runningSum);
    // If both sides print alike, the difference is in text, product or digits that FormatReal
    // rounds away.
    if (!same) {
      return "term " + std::to_string(k) + ": cell (" + std::to_string(x.row) + ", " +
             std::to_string(x.column) + ") " + Shown(x.entry) + "-" + Shown(x.exit) + " chord " +
             FormatReal(x.chord, {}) + " sum " + FormatReal(x.runningSum, {}) + " against (" +
             std::to_string(y.row) + ", " + std::to_string(y.column) + ") " + Shown(y.entry) + "-" +
             Shown(y.exit) + " chord " + FormatReal(y.chord, {}) + " sum " +
             FormatReal(y.runningSum, {});
    }
  }
  return "";
}

ProjectionResult ReferenceProjection(const ProjectionRequest& request, const ValueSource& values,
                                     DrawingSurface& surface, const ChordOverflow& on_overflow) {
  const SceneLayout s = LayoutScene(request.blockLength, request.cellCount);
  const std::int32_t l = request.blockLength;
  std::string line = "DEG = " + request.angleText + " ; X = ";
  double sum = 0;
  std::vector<Term> terms;
  surface.SetPenColour(clWhite);
  surface.SetBrushColour(clWhite);
  surface.Rectangle(0, 0, s.sceneSide, s.sceneSide);
  const Ray ray = PlaceRay(s, request.angle);
  // A NaN or infinity in any coordinate survives the addition, so one test covers all four. The
  // background is already drawn by then.
  if (!std::isfinite(ray.p1.x + ray.p1.y + ray.p2.x + ray.p2.y)) {
    throw std::domain_error("Invalid floating point operation");
  }
  auto draw_ray = [&] {
    surface.MoveTo(Trunc(ray.p1.x), Trunc(ray.p1.y));
    surface.LineTo(Trunc(ray.p2.x), Trunc(ray.p2.y));
  };
  for (std::int32_t r = 0; r < request.cellCount; ++r) {
    for (std::int32_t i = 0; i < request.cellCount; ++i) {
      const std::int32_t left = Wrap(std::int64_t{s.gridOrigin} + std::int64_t{i} * l);
      const std::int32_t top = Wrap(std::int64_t{s.gridOrigin} + std::int64_t{r} * l);
      const std::int32_t right = Wrap(std::int64_t{left} + l);
      const std::int32_t bottom = Wrap(std::int64_t{top} + l);
      surface.SetPenColour(clBlack);
      surface.SetBrushColour(clWhite);
      const double chord = CellChord(ray.p1, ray.p2, left, top, right, bottom, on_overflow);
      if (chord != -1) {
        surface.SetBrushColour(clYellow);
        // Drawn before the cell's own rectangle, which then covers it; the call after the loops
        // puts the ray on top.
        draw_ray();
        // CellText takes the column first and counts from 1: r = 0, i = 2 reads (3, 1).
        const std::string t = values.CellText(i + 1, r + 1);
        line += " ( " + t + " * " + FormatReal(chord, request.format) + " ) +";
        const long double product = ParseReal(t, request.format) * static_cast<long double>(chord);
        // Rounded to double after each term, from the unrounded product. Summing in long double
        // throughout could change the last bits.
        sum = static_cast<double>(static_cast<long double>(sum) + product);
        const std::vector<Point> kept = Kept(ray, left, top, right, bottom);
        terms.push_back({r, i, kept.front(), kept.back(), chord, std::string(t),
                         static_cast<double>(product), sum});
      }
      // The extra 1 makes neighbours share a border: with l = 10, a cell from 20 to 30 is drawn to
      // 31 and the next starts at 30.
      surface.Rectangle(left, top, Wrap(std::int64_t{right} + 1), Wrap(std::int64_t{bottom} + 1));
    }
  }
  draw_ray();
  // Turns the last term's '+' into '='. When no cell was met, it replaces the blank after "X ="
  // instead.
  line.back() = '=';
  line += ' ';
  line += FormatReal(sum, request.format);
  return {line, sum, terms};
}

}  // namespace pelimor::testing
