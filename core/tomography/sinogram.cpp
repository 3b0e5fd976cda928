/*
 * Sums cell values along every ray of a parallel beam, one step of work per angle, into a sinogram
 * of angles x rays. Values given as double are first copied to long double and then take the same
 * path.
 */
#include "sinogram.h"

#include <stdexcept>

#include "half_open_trace.h"

namespace pelimor {

Sinogram ComputeSinogram(const BeamGeometry& geometry, std::span<const long double> cell_values,
                         const WorkOptions& work) {
  const auto n = static_cast<std::size_t>(geometry.cellCount);
  if (cell_values.size() != n * n)
    throw std::invalid_argument("The sinogram needs N x N cell values");
  const auto k = static_cast<std::size_t>(geometry.rayCount);
  Sinogram sinogram{geometry, std::vector<double>(geometry.angles.size() * k)};

  // Each step writes only the k sums of its own angle, so steps can run side by side without a
  // lock.
  RunSteps(static_cast<std::int64_t>(geometry.angles.size()), work, [&](std::int64_t a) {
    const auto angle = static_cast<std::size_t>(a);
    const std::vector<Ray> rays = BeamRays(geometry, geometry.angles[angle].degrees);
    double* sums = sinogram.values.data() + angle * k;
    const std::size_t check = RaysBetweenChecks(geometry.cellCount);
    for (std::size_t ray = 0; ray < k; ++ray) {
      // Cancellation is also polled within an angle: with check 4, before rays 3, 7 and so on.
      if (ray % check == check - 1 && Cancelled(work))
        throw WorkCancelled();
      sums[ray] = HalfOpenSum(geometry.blockLength, geometry.cellCount, rays[ray], cell_values);
    }
  });
  return sinogram;
}

Sinogram ComputeSinogram(const BeamGeometry& geometry, std::span<const double> cell_values,
                         const WorkOptions& work) {
  const std::vector<long double> extended(cell_values.begin(), cell_values.end());
  return ComputeSinogram(geometry, extended, work);
}

}  // namespace pelimor
