// Requests for the volume geometries' tests: angles spread evenly, the rest left to defaults.
#pragma once

#include <cstdint>
#include <vector>

#include "tomography/geometry/volume_geometry.h"
#include "tomography/runtime/work.h"

namespace pelimor::testing {

inline std::vector<double> Even(std::int32_t count, double turn) {
  std::vector<double> angles;
  for (std::int32_t j = 0; j < count; ++j)
    angles.push_back(turn * j / count);
  return angles;
}

inline ConeRequest Cone(std::vector<double> angles) {
  ConeRequest request;
  request.angles = std::move(angles);
  return request;
}

inline ParallelRequest3D Parallel(std::vector<double> angles) {
  ParallelRequest3D request;
  request.angles = std::move(angles);
  return request;
}

inline WorkOptions Threads(int threads) {
  WorkOptions work;
  work.threads = threads;
  return work;
}

}  // namespace pelimor::testing
