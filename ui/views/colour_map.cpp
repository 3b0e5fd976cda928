/*
 * Maps plane values to pixels in two steps: ColourIndex places a value in one of 256 bins of a
 * range, and ColourAt turns the bin into a colour. RenderPlane joins them for a whole plane, while
 * RangeOf and Symmetric supply ranges for it.
 */
#include "views/colour_map.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "views/colour_tables.h"

namespace pelimor::ui {

namespace {

// Expects 0 to 1 and rounds to the nearest step, so 0.5 gives 128.
int Channel(double fraction) {
  return static_cast<int>(std::lround(fraction * 255.0));
}

}  // namespace

QRgb ColourAt(ColourMap map, int index) {
  const int i = std::clamp(index, 0, kColourCount - 1);
  const ColourTable* table = nullptr;
  // Without a case of its own here, a new map would leave table null for the lookup below.
  switch (map) {
    case ColourMap::kGrey:
      return qRgb(i, i, i);
    case ColourMap::kViridis:
      table = &kViridis;
      break;
    case ColourMap::kMagma:
      table = &kMagma;
      break;
    case ColourMap::kCividis:
      table = &kCividis;
      break;
    case ColourMap::kDiverging:
      table = &kDiverging;
      break;
  }
  const Rgb& c = (*table)[static_cast<std::size_t>(i)];
  return qRgb(Channel(c.r), Channel(c.g), Channel(c.b));
}

ValueRange RangeOf(const Plane& plane) {
  bool any = false;
  ValueRange range;
  for (const double v : plane.values) {
    if (!std::isfinite(v))
      continue;
    // The first finite value sets both ends. Starting from the default zeros would turn the values
    // 5 and 7 into the range 0 to 7.
    if (!any) {
      range = {v, v};
      any = true;
    }
    range.low = std::min(range.low, v);
    range.high = std::max(range.high, v);
  }
  return range;
}

ValueRange Symmetric(ValueRange range) {
  const double m = std::max(std::abs(range.low), std::abs(range.high));
  return {-m, m};
}

int ColourIndex(double value, ValueRange range) {
  // The width is formed as a difference first: for ranges near the double limit it can be
  // infinite, and then every value falls in the middle.
  const double width = range.high - range.low;
  if (!(width > 0) || !std::isfinite(width))
    return kColourCount / 2;
  // In the range 0 to 4, the value 1 falls at 64. The ends are tested before the cast, because
  // converting a double too large for int is undefined; the negated test also catches NaN.
  const double position = (value - range.low) / width * kColourCount;
  if (!(position >= 0))
    return 0;
  if (position >= kColourCount - 1)
    return kColourCount - 1;
  return static_cast<int>(position);
}

QImage RenderPlane(const Plane& plane, ValueRange range, ColourMap map) {
  QImage image(plane.columns, plane.rows, QImage::Format_RGB32);
  // The colours are worked out once, leaving one lookup per pixel.
  std::array<QRgb, kColourCount> palette{};
  for (int i = 0; i < kColourCount; ++i)
    palette[static_cast<std::size_t>(i)] = ColourAt(map, i);
  for (int row = 0; row < plane.rows; ++row) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
    for (int column = 0; column < plane.columns; ++column) {
      const double v = plane.At(row, column);
      line[column] = std::isfinite(v) ? palette[static_cast<std::size_t>(ColourIndex(v, range))]
                                      : kNotFiniteColour;
    }
  }
  return image;
}

}  // namespace pelimor::ui
