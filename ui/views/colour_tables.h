// The colour maps' tables, entry 0 for the low end of a range.
#pragma once

#include <array>

namespace pelimor::ui {

struct Rgb {
  double r;
  double g;
  double b;
};

using ColourTable = std::array<Rgb, 256>;

extern const ColourTable kViridis;
extern const ColourTable kMagma;
extern const ColourTable kCividis;
extern const ColourTable kDiverging;

}  // namespace pelimor::ui
