/*
 * Projects one ray over a square grid by brute force: it asks CellChord about every cell, row by
 * row, instead of tracing. The same loop paints the cells, appends a term to the text line and
 * adds to the sum, so all three follow one order. Cell bounds are formed in 64 bits and cut to 32
 * by Wrap.
 */
#include "number_text.h"
#include "test_support.h"

#include <cmath>
#include <stdexcept>

namespace pelimor::testing {
namespace {
// Keeps the low 32 bits, so 2147483648 becomes -2147483648 without signed overflow.
std::int32_t Wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}
std::int32_t Trunc(double v) {
  return Wrap(static_cast<std::int64_t>(v));
}
}  // namespace

ProjectionResult ReferenceProjection(const ProjectionRequest& request, const ValueSource& values,
                                     DrawingSurface& surface, const ChordOverflow& on_overflow) {
  const SceneLayout s = LayoutScene(request.blockLength, request.cellCount);
  const std::int32_t l = request.blockLength;
  std::string line = "DEG = " + request.angleText + " ; X = ";
  double sum = 0;
  surface.SetPenColour(clWhite);
  surface.SetBrushColour(clWhite);
  surface.Rectangle(0, 0, s.sceneSide, s.sceneSide);
  const Ray ray = PlaceRay(s, request.angle);
  // One infinite or NaN coordinate is enough to make this sum non-finite. The background is
  // already painted when this throws.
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
      // Only -1 means a miss; a touched corner with chord 0 still gets its term.
      if (chord != -1) {
        surface.SetBrushColour(clYellow);
        draw_ray();
        const std::string t = values.CellText(i + 1, r + 1);
        line += " ( " + t + " * " + FormatReal(chord, request.format) + " ) +";
        // Rounding to double after every term makes the result depend on cell order.
        sum = static_cast<double>(static_cast<long double>(sum) +
                                  ParseReal(t, request.format) * static_cast<long double>(chord));
      }
      surface.Rectangle(left, top, Wrap(std::int64_t{right} + 1), Wrap(std::int64_t{bottom} + 1));
    }
  }
  // The cell rectangles were painted over the earlier strokes, so the ray is drawn once more.
  draw_ray();
  // Overwrites the last '+', or the blank after "X =" when no cell was met.
  line.back() = '=';
  line += " " + FormatReal(sum, request.format);
  return {line, sum};
}

}  // namespace pelimor::testing
