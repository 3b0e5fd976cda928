#include "tomography/projection/sinogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "tomography/projection/strip.h"
#include "tracing/half_open_terms.h"

namespace pelimor {

namespace {

template <typename Value>
Sinogram SinogramOf(const BeamGeometry& geometry, std::span<const Value> cell_values,
                    const WorkOptions& work) {
  const auto n = static_cast<std::size_t>(geometry.cellCount);
  if (cell_values.size() != n * n)
    throw std::invalid_argument("The sinogram needs N x N cell values");
  const auto k = static_cast<std::size_t>(geometry.rayCount);
  Sinogram sinogram{geometry, std::vector<double>(geometry.angles.size() * k)};

  if (geometry.detectorModel == DetectorModel::kStrip) {
    // Each element's weights (the matrix's entries) times the values, summed in cell order in
    // extended precision and rounded once.
    RunSteps(static_cast<std::int64_t>(geometry.angles.size()), work, [&](std::int64_t a) {
      const auto angle = static_cast<std::size_t>(a);
      StripAngleSinogram(geometry, geometry.angles[angle].degrees, cell_values.data(),
                         sinogram.values.data() + angle * k, work.cancel);
    });
    return sinogram;
  }

  RunSteps(static_cast<std::int64_t>(geometry.angles.size()), work, [&](std::int64_t a) {
    const auto angle = static_cast<std::size_t>(a);
    const std::vector<Ray> rays = ViewRays(geometry, angle);
    const std::span<double> sums(sinogram.values.data() + angle * k, k);
    HalfOpenWalker walker(geometry.blockLength, geometry.cellCount);
    // Whole fours of rays between the checks, so that their sums go side by side.
    const std::size_t check = (RaysBetweenChecks(geometry.cellCount) + 3) / 4 * 4;
    for (std::size_t first = 0; first < k; first += check) {
      if (first > 0 && Cancelled(work))
        throw WorkCancelled();
      const std::size_t count = std::min(check, k - first);
      HalfOpenSums(walker, std::span(rays).subspan(first, count), cell_values,
                   sums.subspan(first, count));
    }
  });
  for (std::size_t j = 0; j < sinogram.values.size(); ++j) {
    if (!std::isfinite(sinogram.values[j]))
      throw SumBeyondRange(geometry, j / k, static_cast<std::int32_t>(j % k), sinogram.values[j]);
  }
  return sinogram;
}

}  // namespace

SumBeyondRange::SumBeyondRange(const BeamGeometry& geometry, std::size_t angle_index,
                               std::int32_t ray_index, double sum_value)
    : GeometryError("The sum of ray " + std::to_string(ray_index) + " at angle " +
                    geometry.angles[angle_index].text + " is beyond the range of a double"),
      angle(angle_index),
      ray(ray_index),
      sum(sum_value) {}

Sinogram ComputeSinogram(const BeamGeometry& geometry, std::span<const long double> cell_values,
                         const WorkOptions& work) {
  return SinogramOf(geometry, cell_values, work);
}

// The values stay doubles: each widens exactly in its product, as it would in the table of
// extended values, and a double is cheaper to load.
Sinogram ComputeSinogram(const BeamGeometry& geometry, std::span<const double> cell_values,
                         const WorkOptions& work) {
  return SinogramOf(geometry, cell_values, work);
}

}  // namespace pelimor
