// Test objects sampled onto the N x N cells, row-major from the top row.
//
// The grid spans [-1, 1] in x (to the right) and y (upward: row 0 is y near 1); each cell's
// value is the mean over a 4 x 4 set of points at the centres of its sixteenths.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tomography/runtime/work.h"

namespace pelimor {

struct PhantomEllipse {
  int tenths;  // the value in tenths, so that 1 - 0.8 - 0.2 adds up to 0 exactly
  double a;    // half-axis along x before the turn
  double b;
  double x0;
  double y0;
  double degrees;  // counter-clockwise
};

// Shepp and Logan's head with the contrast Toft proposed (P. Toft, The Radon Transform,
// 1996), as MATLAB's phantom uses it: the ellipses' values add up where they overlap.
inline constexpr std::array<PhantomEllipse, 10> kSheppLoganEllipses{{
    {10, 0.69, 0.92, 0.0, 0.0, 0.0},
    {-8, 0.6624, 0.8740, 0.0, -0.0184, 0.0},
    {-2, 0.1100, 0.3100, 0.22, 0.0, -18.0},
    {-2, 0.1600, 0.4100, -0.22, 0.0, 18.0},
    {1, 0.2100, 0.2500, 0.0, 0.35, 0.0},
    {1, 0.0460, 0.0460, 0.0, 0.1, 0.0},
    {1, 0.0460, 0.0460, 0.0, -0.1, 0.0},
    {1, 0.0460, 0.0230, -0.08, -0.605, 0.0},
    {1, 0.0230, 0.0230, 0.0, -0.606, 0.0},
    {1, 0.0230, 0.0460, 0.06, -0.605, 0.0},
}};

enum class Phantom {
  kSheppLogan,  // the modified Shepp-Logan head (Toft's contrast), values from 0 to 1
  kDisc,        // 1 inside radius 0.8
  kSquare,      // 1 in [-0.5, 0.5] x [-0.5, 0.5]
  kCell,        // 1 in cell (N / 2, N / 2), 0 elsewhere
};

// "shepp-logan", "disc", "square", "cell"; nullopt for anything else.
std::optional<Phantom> PhantomFromName(std::string_view name);
// "shepp-logan, disc, square, cell", for messages.
std::string_view PhantomNames();

// One step of work is one row of cells; the result does not depend on work.threads.
std::vector<double> MakePhantom(Phantom phantom, std::int32_t cell_count,
                                const WorkOptions& work = {});

}  // namespace pelimor
