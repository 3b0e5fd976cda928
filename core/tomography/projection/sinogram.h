// The sinogram: every ray sum of a parallel beam at every angle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tomography/geometry/beam.h"
#include "tomography/runtime/work.h"

namespace pelimor {

struct Sinogram {
  BeamGeometry geometry;
  // Angle-major: the K sums of angle 0, then those of angle 1, ...
  std::vector<double> values;

  double At(std::size_t angle, std::int32_t ray) const {
    return values[angle * static_cast<std::size_t>(geometry.rayCount) +
                  static_cast<std::size_t>(ray)];
  }
};

// A sum beyond the double range (of values near its end), which no file or caller could use:
// what() names the ray, counted from 0, and its angle.
class SumBeyondRange : public GeometryError {
 public:
  SumBeyondRange(const BeamGeometry& geometry, std::size_t angle, std::int32_t ray, double sum);
  std::size_t angle;
  std::int32_t ray;
  double sum;
};

// Each ray's sum is HalfOpenSum over its cells: value x chord by the half-open rule, in
// visiting order, each addition in extended precision and rounded to double, as the pass sums.
// cell_values holds N x N values, row-major from the top row. One step of work is one angle.
Sinogram ComputeSinogram(const BeamGeometry& geometry, std::span<const long double> cell_values,
                         const WorkOptions& work = {});
// Both throw SumBeyondRange for a sum that is not finite.
Sinogram ComputeSinogram(const BeamGeometry& geometry, std::span<const double> cell_values,
                         const WorkOptions& work = {});

}  // namespace pelimor
