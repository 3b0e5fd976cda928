// What the fan-beam reconstructions (the 2D fan's FBP and FDK) share of a scan: its span from
// the first angle, whether it makes the whole turn, and Parker's weights for a short scan.
#pragma once

#include <span>
#include <vector>

namespace pelimor::detail {

// The scan from its first angle on.
struct FanScan {
  std::vector<double> fromFirst;  // degrees, in [0, 360)
  bool full;                      // the whole turn, else a short scan with Parker's weights
  double halfSpan;                // radians, half of what the span has beyond 180 degrees
  double deltaB;                  // radians each angle weighs
};

// The scan of `degrees` (at least one), whose rays reach `widest` radians either side of the
// central ray. Its step is the median gap. Throws GeometryError for a short scan that does not
// span 180 degrees plus the fan, naming the span it needs.
FanScan ScanOf(std::span<const double> degrees, double widest);

// Parker's weight (Med. Phys. 9, 1982) of the ray at fan angle g (radians, towards n) at
// b radians from the first angle, stretched to a span of 180 degrees + 2 half.
double Parker(double b, double g, double half);

}  // namespace pelimor::detail
