#include "sinogram.h"

#include <atomic>
#include <cassert>
#include <stdexcept>

#include "tracing.h"

namespace pelimor {

double RaySum(const BeamGeometry& geometry, const Ray& ray,
              std::span<const long double> cell_values, std::int64_t& overflows) {
  return SumAlongRay(geometry.blockLength, geometry.cellCount, ray, cell_values,
                     [&overflows] { ++overflows; });
}

Sinogram ComputeSinogram(const BeamGeometry& geometry, std::span<const long double> cell_values,
                         const WorkOptions& work) {
  const auto n = static_cast<std::size_t>(geometry.cellCount);
  if (cell_values.size() != n * n)
    throw std::invalid_argument("The sinogram needs N x N cell values");
  const auto k = static_cast<std::size_t>(geometry.rayCount);
  Sinogram sinogram{geometry, std::vector<double>(geometry.angles.size() * k), 0};
  std::atomic<std::int64_t> overflows{0};

  RunSteps(static_cast<std::int64_t>(geometry.angles.size()), work, [&](std::int64_t a) {
    const auto angle = static_cast<std::size_t>(a);
    const std::vector<Ray> rays = ParallelBeam(geometry, geometry.angles[angle].degrees);
    std::int64_t angle_overflows = 0;
    SumAlongRays(
        geometry.blockLength, geometry.cellCount, rays, cell_values,
        [&angle_overflows] { ++angle_overflows; },
        std::span<double>(sinogram.values).subspan(angle * k, k));
    overflows += angle_overflows;
  });
  sinogram.overflowCount = overflows.load();
  return sinogram;
}

Sinogram ComputeSinogram(const BeamGeometry& geometry, std::span<const double> cell_values,
                         const WorkOptions& work) {
  const std::vector<long double> extended(cell_values.begin(), cell_values.end());
  return ComputeSinogram(geometry, extended, work);
}

}  // namespace pelimor
