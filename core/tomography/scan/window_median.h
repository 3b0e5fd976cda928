// The median that the scan's filters share.
#pragma once

#include <algorithm>
#include <cassert>
#include <vector>

namespace pelimor {

// The median of values, reordering them; of an even count, the mean of the middle two.
// Precondition: not empty.
inline double Median(std::vector<double>& values) {
  assert(!values.empty());
  const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1)
    return *middle;
  const double below = *std::max_element(values.begin(), middle);
  return 0.5 * below + 0.5 * *middle;
}

}  // namespace pelimor
