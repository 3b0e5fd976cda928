// Test objects sampled onto the N x N cells, row-major from the top row.
//
// The grid spans [-1, 1] in x (to the right) and y (upward: row 0 is y near 1); each cell's
// value is the mean over a 4 x 4 set of points at the centres of its sixteenths.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "work.h"

namespace pelimor {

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
