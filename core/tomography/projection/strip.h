// The strip model of a parallel beam: detector element k, of width w equal to the ray spacing,
// integrates the values over its strip, the points p whose offset s = (p - c) . n lies in
//   [s_k - w / 2, s_k + w / 2]
// (c and n the beam's frame at the angle, s_k the ray's offset). Its sum is
//   sum over the cells of value x area(strip and cell) / w,
// the mean of the line integrals across the element, in the units of the line model's sums.
// Where the strips cover the grid, one angle's elements add up to sum(values) L^2 / w.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tomography/geometry/beam.h"

namespace pelimor {

// "line", "strip".
std::string_view DetectorModelName(DetectorModel model);
// The model of a name; nullopt for any other text.
std::optional<DetectorModel> DetectorModelFromName(std::string_view name);
// "line, strip", for messages.
std::string_view DetectorModelNames();

// geometry with the model. Throws GeometryError for the strip model of a fan ("The strip model
// is the parallel beam's ...") and for strips wider than the grid:
// "The strip width (the ray spacing) must be at most the grid's side L N = 90 pixels (it is 91)".
BeamGeometry WithDetectorModel(BeamGeometry geometry, DetectorModel model);

// The area of the square [x0, x0 + side] x [y0, y0 + side] where low <= p . n <= high, n any
// nonzero vector: p . n over the square is spread as the sum of two uniform spreads of widths
// side |nx| and side |ny|, whose cumulative area is quadratic, linear, then quadratic. Formed
// in extended precision; 0 when low >= high.
long double StripCellArea(long double x0, long double y0, long double side, long double nx,
                          long double ny, long double low, long double high);

// Element k's strip, [low, high] in offsets from the beam's frame origin along its normal:
// [(k - K / 2) w, (k + 1 - K / 2) w] moved by shift less the detector offset T.
inline std::pair<long double, long double> StripElementBounds(const BeamGeometry& geometry,
                                                              long double k,
                                                              long double shift = 0) {
  shift -= static_cast<long double>(geometry.detectorOffset);
  const long double half_count = static_cast<long double>(geometry.rayCount) / 2;
  const long double w = geometry.spacing;
  return {(k - half_count) * w + shift, (k + 1 - half_count) * w + shift};
}

// The weights of one angle's strips: row k (element k) holds its cells in cell order,
// columns/values[starts[k] .. starts[k + 1]), each weight area / w formed in extended
// precision and rounded to double once.
struct StripRows {
  std::vector<int> starts;
  std::vector<int> columns;
  std::vector<double> values;
};
// shift moves every element that many pixels along the beam's offsets (scikit-image's
// projection_shifts).
// cancel, when given, is looked at before each row of cells (throwing WorkCancelled), here and
// below.
void StripAngleRows(const BeamGeometry& geometry, double angle_degrees, StripRows& rows,
                    long double shift = 0, const std::atomic<bool>* cancel = nullptr);

// One angle's K sums of the values, each element's weights (the matrix's entries) times the
// values summed in cell order in extended precision and rounded once, holding no table of
// weights.
void StripAngleSinogram(const BeamGeometry& geometry, double angle_degrees, const double* values,
                        double* sums, const std::atomic<bool>* cancel = nullptr);
void StripAngleSinogram(const BeamGeometry& geometry, double angle_degrees,
                        const long double* values, double* sums,
                        const std::atomic<bool>* cancel = nullptr);
// y = A_a x for the angle's K rows, each row's terms summed in cell order in double, as the
// matrix's product sums them.
void StripAngleProduct(const BeamGeometry& geometry, double angle_degrees, const double* x,
                       double* y, const std::atomic<bool>* cancel = nullptr);

// An upper bound of one angle's entries.
std::uint64_t StripAngleEntriesBound(const BeamGeometry& geometry);

}  // namespace pelimor
