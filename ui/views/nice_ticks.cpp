#include "views/nice_ticks.h"

#include <algorithm>
#include <cmath>

namespace pelimor::ui {

Ticks NiceTicks(double low, double high, int most) {
  Ticks ticks;
  const double span = high - low;
  if (!(span > 0) || !std::isfinite(span) || most < 1)
    return ticks;
  const double rough = span / most;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = 10 * power;
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough) {
      step = factor * power;
      break;
    }
  }
  // Two ticks at least, where the next smaller nice step gives at most one more than asked
  // for: one tick alone gives no scale.
  if (most >= 2) {
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double smaller = step / (mantissa < 1.5 ? 2 : (mantissa < 3 ? 2 : 2.5));
    const double count = std::floor(high / step + 1e-9) - std::ceil(low / step - 1e-9) + 1;
    const double finer = std::floor(high / smaller + 1e-9) - std::ceil(low / smaller - 1e-9) + 1;
    if (count < 2 && finer <= most + 1) {
      ticks.step = smaller;
      for (double k = std::ceil(low / smaller - 1e-9); k <= std::floor(high / smaller + 1e-9); ++k)
        ticks.values.push_back(k * smaller == 0 ? 0.0 : k * smaller);
      return ticks;
    }
  }
  // Rounding of rough can leave one tick too many; the next nice step has fewer.
  for (;;) {
    const double first = std::ceil(low / step - 1e-9);
    const double last = std::floor(high / step + 1e-9);
    if (last - first + 1 <= most || !std::isfinite(last - first)) {
      ticks.step = step;
      for (double k = first; k <= last; ++k)
        ticks.values.push_back(k * step == 0 ? 0.0 : k * step);
      return ticks;
    }
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    step *= mantissa < 1.5 ? 2 : (mantissa < 3 ? 2.5 : 2);
  }
}

QString TickText(double value, double step, const NumberFormat& format) {
  const int decimals =
      step > 0 ? std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 15) : 0;
  // A multiple of the step that ought to be 0 can come out as a tiny remainder or -0.
  if (std::fabs(value) < step * 1e-6)
    value = 0;
  QString text = QString::number(value, 'f', decimals);
  if (format.decimalSeparator != '.')
    text.replace(u'.', QChar::fromLatin1(format.decimalSeparator));
  return text.replace(u'-', QChar(0x2212));
}

}  // namespace pelimor::ui
