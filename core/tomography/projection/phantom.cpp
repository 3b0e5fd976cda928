/*
 * Samples the flat test objects onto a square grid of cells. MakePhantom sets the single cell
 * directly; for the other shapes it visits 16 points per cell, asks TenthsAt for the value at
 * each, and divides the total once at the end. Values stay whole tenths until that division, so
 * overlapping ellipses cancel exactly. The ellipses' sines and cosines are worked out before the
 * rows run and are only read by them.
 */
#include "tomography/projection/phantom.h"

#include <array>
#include <cmath>
#include <numbers>

namespace pelimor {
namespace {

using Ellipse = PhantomEllipse;
constexpr const auto& kSheppLogan = kSheppLoganEllipses;

// Each ellipse's turn, worked out once instead of at every sample.
struct Turn {
  double cos;
  double sin;
};
using Turns = std::array<Turn, kSheppLogan.size()>;

Turns SheppLoganTurns() {
  Turns turns{};
  for (std::size_t j = 0; j < kSheppLogan.size(); ++j) {
    const double phi = kSheppLogan[j].degrees * std::numbers::pi / 180.0;
    turns[j] = {std::cos(phi), std::sin(phi)};
  }
  return turns;
}

int SheppLoganTenths(const Turns& turns, double x, double y) {
  int tenths = 0;
  for (std::size_t j = 0; j < kSheppLogan.size(); ++j) {
    const Ellipse& e = kSheppLogan[j];
    const Turn& turn = turns[j];
    // The offset from the centre is turned by minus the ellipse's angle, which brings it into the
    // ellipse's own axes.
    const double u = (x - e.x0) * turn.cos + (y - e.y0) * turn.sin;
    const double v = -(x - e.x0) * turn.sin + (y - e.y0) * turn.cos;
    if ((u * u) / (e.a * e.a) + (v * v) / (e.b * e.b) <= 1.0)
      tenths += e.tenths;
  }
  return tenths;
}

int TenthsAt(Phantom phantom, const Turns& turns, double x, double y) {
  switch (phantom) {
    case Phantom::kSheppLogan:
      return SheppLoganTenths(turns, x, y);
    case Phantom::kDisc:
      // 0.64 is the radius 0.8 squared, which saves a root; the edge counts as inside.
      return x * x + y * y <= 0.64 ? 10 : 0;
    case Phantom::kSquare:
      return std::fabs(x) <= 0.5 && std::fabs(y) <= 0.5 ? 10 : 0;
    case Phantom::kCell:
      break;
  }
  return 0;
}

constexpr int kSamples = 4;

}  // namespace

std::optional<Phantom> PhantomFromName(std::string_view name) {
  if (name == "shepp-logan")
    return Phantom::kSheppLogan;
  if (name == "disc")
    return Phantom::kDisc;
  if (name == "square")
    return Phantom::kSquare;
  if (name == "cell")
    return Phantom::kCell;
  return std::nullopt;
}

// This list is separate from the comparisons in PhantomFromName, so a new name has to go into
// both.
std::string_view PhantomNames() {
  return "shepp-logan, disc, square, cell";
}

std::vector<double> MakePhantom(Phantom phantom, std::int32_t cell_count, const WorkOptions& work) {
  // A negative count is taken as 0 before the cast, which would otherwise turn it into a huge
  // size.
  const auto n = static_cast<std::size_t>(cell_count > 0 ? cell_count : 0);
  std::vector<double> values(n * n, 0.0);
  if (phantom == Phantom::kCell) {
    if (n > 0)
      values[(n / 2) * n + n / 2] = 1.0;
    return values;
  }
  const Turns turns = SheppLoganTurns();
  const double cell = 2.0 / static_cast<double>(n);
  // Each row is its own, so the threads share nothing but the read-only inputs.
  RunSteps(static_cast<std::int64_t>(n), work, [&](std::int64_t row) {
    const auto r = static_cast<std::size_t>(row);
    for (std::size_t i = 0; i < n; ++i) {
      int tenths = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        // With 4 cells a side, cell is 0.5 and the first point of row 0 lies at 1 - 0.125 * 0.5 =
        // 0.9375.
        const double y = 1.0 - (static_cast<double>(r) + (sy + 0.5) / kSamples) * cell;
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = -1.0 + (static_cast<double>(i) + (sx + 0.5) / kSamples) * cell;
          tenths += TenthsAt(phantom, turns, x, y);
        }
      }
      // The divisor is 160: a cell with 8 of its 16 points in the disc totals 80 and gets 0.5.
      values[r * n + i] = tenths / (10.0 * kSamples * kSamples);
    }
  });
  return values;
}

}  // namespace pelimor
