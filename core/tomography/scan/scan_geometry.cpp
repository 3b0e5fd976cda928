/*
 * Builds the parallel beam of one detector row. The column count and the centre are checked before
 * any work, the beam is made, and a last step shifts it so that the chosen column sees the axis.
 */
#include "tomography/scan/scan_geometry.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pelimor {
namespace {

std::string ShortestText(double value) {
  // Without a precision, to_chars gives the shortest text that reads back as the same double, at
  // most 24 characters, so 32 hold it.
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return {buffer, end};
}

}  // namespace

BeamGeometry ScanGeometry(std::int64_t columns, std::span<const double> theta, double center) {
  if (columns < 1 || columns > kMaxCellCount)
    throw GeometryError("The detector's columns must be from 1 to " +
                        std::to_string(kMaxCellCount) + " (it has " + std::to_string(columns) +
                        ")");
  if (!std::isfinite(center))
    throw GeometryError("The centre must be a finite column (it is " + ShortestText(center) + ")");
  std::vector<Angle> angles;
  angles.reserve(theta.size());
  for (const double degrees : theta)
    angles.push_back({ShortestText(degrees), degrees});
  const auto n = static_cast<std::int32_t>(columns);
  BeamGeometry geometry = MakeBeamGeometry(1, n, std::move(angles), n, 1.0);
  return WithDetectorOffset(geometry, DetectorOffsetForColumn(geometry, center));
}

}  // namespace pelimor
