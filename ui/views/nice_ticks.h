// Axis ticks at round numbers, as a reader of a plot expects them: 0, 50, 100 rather than
// 46.25, 92.5.
#pragma once

#include <QString>

#include <vector>

#include "text/number_text.h"

namespace pelimor::ui {

struct Ticks {
  double step = 0;             // 1, 2 or 5 times a power of ten; 0 when there are none
  std::vector<double> values;  // the multiples of step inside [low, high], ascending
};

// At most `most` ticks over [low, high], and two at least where one more than `most` gives
// them (one tick alone gives no scale):
//   NiceTicks(0, 360, 8) -> step 50: 0, 50, ... 350
//   NiceTicks(-0.37, 0.41, 5) -> step 0.2: -0.2, 0, 0.2, 0.4
//   NiceTicks(-1395, 1395, 2) -> step 1000: -1000, 0, 1000
// A range that is empty, reversed or not finite has no ticks.
Ticks NiceTicks(double low, double high, int most);

// A tick's text with as many decimals as the step needs, in the format's separator:
//   TickText(0.30000000000000004, 0.1, {}) -> "0.3"; TickText(-0.0, 1, {}) -> "0";
//   TickText(-2.5, 0.5, {}) -> "−2.5", with the minus sign U+2212 as typeset axes have it.
QString TickText(double value, double step, const NumberFormat& format);

}  // namespace pelimor::ui
