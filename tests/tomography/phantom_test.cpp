#include "tomography/projection/phantom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <vector>

namespace pelimor {
namespace {

TEST(PhantomTest, EachCellIsTheMeanOfSixteenSamples) {
  // Cell width 1/3: the square's edges at +-0.5 cut the outer ring of cells in half.
  const std::vector<double> square = MakePhantom(Phantom::kSquare, 6);
  const std::vector<double> row0(square.begin(), square.begin() + 6);
  const std::vector<double> row1(square.begin() + 6, square.begin() + 12);
  const std::vector<double> row2(square.begin() + 12, square.begin() + 18);
  EXPECT_EQ(row0, std::vector<double>(6, 0.0));
  EXPECT_EQ(row1, (std::vector<double>{0, 0.25, 0.5, 0.5, 0.25, 0}));
  EXPECT_EQ(row2, (std::vector<double>{0, 0.5, 1, 1, 0.5, 0}));

  const std::vector<double> cell = MakePhantom(Phantom::kCell, 5);
  EXPECT_EQ(cell[2 * 5 + 2], 1.0);
  EXPECT_EQ(std::accumulate(cell.begin(), cell.end(), 0.0), 1.0);
}

TEST(PhantomTest, AreasMatchTheShapes) {
  const int n = 128;
  auto area = [n](Phantom p) {
    const std::vector<double> v = MakePhantom(p, n);
    return std::accumulate(v.begin(), v.end(), 0.0) * 4.0 / (n * n);
  };
  EXPECT_NEAR(area(Phantom::kDisc), 3.14159265 * 0.64, 2e-3);
  EXPECT_NEAR(area(Phantom::kSquare), 1.0, 1e-12);
  // The sum of value x pi a b over the ten ellipses.
  EXPECT_NEAR(area(Phantom::kSheppLogan), 0.495265, 2e-3);
}

TEST(PhantomTest, SheppLoganHasItsSkullOnTopAndSmallEllipsesBelow) {
  const int n = 64;
  const std::vector<double> v = MakePhantom(Phantom::kSheppLogan, n);
  // Row 3 spans y in [0.875, 0.906]: inside the skull ring above the brain; row 2 holds
  // its top at 0.92.
  EXPECT_EQ(v[3 * n + 31], 1.0);
  EXPECT_EQ(v[2 * n + 31], 0.5);
  EXPECT_EQ(v[0 * n + 31], 0.0);
  // The brain (0.2) at y about -0.4, away from every inner ellipse.
  EXPECT_EQ(v[45 * n + 31], 0.2);
  for (const double x : v) {
    EXPECT_GE(x, 0.0);
    EXPECT_LE(x, 1.0);
  }
  EXPECT_EQ(PhantomFromName("shepp-logan"), Phantom::kSheppLogan);
  EXPECT_EQ(PhantomFromName("Shepp"), std::nullopt);
}

TEST(PhantomTest, TheThreadsChangeNoBit) {
  for (const Phantom p : {Phantom::kSheppLogan, Phantom::kDisc, Phantom::kSquare}) {
    WorkOptions one;
    one.threads = 1;
    const std::vector<double> v = MakePhantom(p, 37, one);
    for (const int threads : {2, 7, 64}) {
      WorkOptions many;
      many.threads = threads;
      EXPECT_EQ(MakePhantom(p, 37, many), v) << threads;
    }
  }
  std::atomic<bool> cancel{true};
  WorkOptions cancelled;
  cancelled.cancel = &cancel;
  EXPECT_THROW(MakePhantom(Phantom::kSheppLogan, 8, cancelled), WorkCancelled);
}

}  // namespace
}  // namespace pelimor
