// Turning a plane of values into pixels through a colour map, over a range of values.
#pragma once

#include <QImage>
#include <QRgb>

#include "views/plane.h"

namespace pelimor::ui {

// kDiverging is white in its middle: for values around 0 over a Symmetric range.
enum class ColourMap { kGrey, kViridis, kMagma, kCividis, kDiverging };

// Entry 0 stands for the low end of a range, entry 255 for the high end.
inline constexpr int kColourCount = 256;
QRgb ColourAt(ColourMap map, int index);

// Values that are not finite (a cell of 1e400, a diverged reconstruction) get this colour,
// which no map contains.
inline constexpr QRgb kNotFiniteColour = 0xffff00ffu;

struct ValueRange {
  double low = 0;
  double high = 0;
};

// The least and greatest finite value; {0, 0} when there is none.
ValueRange RangeOf(const Plane& plane);
// [-m, m] with m the larger magnitude, so that 0 sits in the middle of the map.
ValueRange Symmetric(ValueRange range);

// The entry a value falls on: the range cut into kColourCount equal bins, values beyond
// it clamped to the end bins; the middle entry when the range is a single value.
int ColourIndex(double value, ValueRange range);

// One pixel per value, row 0 at the top.
QImage RenderPlane(const Plane& plane, ValueRange range, ColourMap map);

}  // namespace pelimor::ui
