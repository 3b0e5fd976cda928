// Zingers: single pixels lit by a stray photon or particle, far off their neighbourhood.
#pragma once

#include <cstdint>
#include <span>

namespace pelimor {

// In place over a rows x columns image: a pixel that differs from the median of the size x size
// window around it (cut at the image's edges; an even count's median is the mean of the middle
// two) by more than threshold, in the image's units, is set to that median. Medians are taken
// from the image as given, so the result does not depend on the order of the pixels. Returns
// how many were set. Precondition: size odd and at least 3, threshold >= 0.
//   RemoveOutliers({1, 1, 1, 1, 9, 1, 1, 1, 1}, 3, 3, 3, 0.5) -> 1, the 9 becomes 1
std::int64_t RemoveOutliers(std::span<double> image, std::int64_t rows, std::int64_t columns,
                            std::int32_t size, double threshold);

}  // namespace pelimor
