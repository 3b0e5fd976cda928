/*
 * Compares each pixel with the median of the window around it and overwrites those too far off.
 * Windows are read from a copy of the image, so a replaced pixel does not affect its neighbours'
 * medians.
 */
#include "tomography/scan/outliers.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "tomography/scan/window_median.h"

namespace pelimor {

std::int64_t RemoveOutliers(std::span<double> image, std::int64_t rows, std::int64_t columns,
                            std::int32_t size, double threshold) {
  assert(size >= 3 && size % 2 == 1 && threshold >= 0);
  assert(image.size() == std::size_t(rows * columns));
  const std::vector<double> given(image.begin(), image.end());
  const std::int64_t half = size / 2;
  std::vector<double> window;
  std::int64_t changed = 0;
  for (std::int64_t r = 0; r < rows; ++r) {
    // Bounds are half-open and cut at the edges: with size 3, a corner pixel of a larger image has
    // a window of 4 values.
    const std::int64_t r0 = std::max<std::int64_t>(0, r - half);
    const std::int64_t r1 = std::min(rows, r + half + 1);
    for (std::int64_t c = 0; c < columns; ++c) {
      const std::int64_t c0 = std::max<std::int64_t>(0, c - half);
      const std::int64_t c1 = std::min(columns, c + half + 1);
      window.clear();
      for (std::int64_t i = r0; i < r1; ++i)
        window.insert(window.end(), given.begin() + i * columns + c0,
                      given.begin() + i * columns + c1);
      const double median = Median(window);
      double& pixel = image[std::size_t(r * columns + c)];
      // A NaN difference compares false, so such a pixel is left as it is and not counted.
      if (std::fabs(pixel - median) > threshold) {
        pixel = median;
        ++changed;
      }
    }
  }
  return changed;
}

}  // namespace pelimor
