#include "tomography/projection/system_matrix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "text/number_text.h"
#include "tomography/projection/phantom.h"
#include "tomography/projection/sinogram.h"

namespace pelimor {
namespace {

WorkOptions OnThreads(int threads) {
  WorkOptions work;
  work.threads = threads;
  return work;
}

TEST(SystemMatrixTest, ProductWithTheValuesIsTheSinogram) {
  const std::int32_t n = 9;
  const BeamGeometry g = MakeBeamGeometry(4, n, SweepAngles("0", "13.5", "360"), std::nullopt, 1.5);
  std::vector<long double> values;
  for (std::int32_t c = 0; c < n * n; ++c)
    values.push_back(ParseReal(std::to_string(c % 5) + ".3", {}));
  const Sinogram sinogram = ComputeSinogram(g, values);
  const SystemMatrix a = BuildSystemMatrix(g);
  ASSERT_EQ(a.rows(), Eigen::Index(sinogram.values.size()));
  ASSERT_EQ(a.cols(), n * n);

  // A row holds its cells in column order, which is the visiting order, so the pass's own
  // accumulation over the stored entries gives every sum bit for bit.
  Eigen::VectorXd x(n * n);
  for (std::int32_t c = 0; c < n * n; ++c)
    x[c] = static_cast<double>(values[static_cast<std::size_t>(c)]);
  const Eigen::VectorXd product = a * x;
  for (Eigen::Index row = 0; row < a.rows(); ++row) {
    double sum = 0.0;
    for (SystemMatrix::InnerIterator it(a, row); it; ++it)
      sum = static_cast<double>(static_cast<long double>(sum) +
                                values[static_cast<std::size_t>(it.col())] * it.value());
    const double expected = sinogram.values[static_cast<std::size_t>(row)];
    EXPECT_EQ(std::memcmp(&sum, &expected, sizeof sum), 0) << "row " << row;
    // Eigen rounds each product and the values to double: equal within those roundings.
    EXPECT_NEAR(product[row], expected, 1e-12 * (1 + std::fabs(expected))) << "row " << row;
  }
}

TEST(SystemMatrixTest, EachAngleCoversEveryCellItsAreaOverTheSpacingTimes) {
  const std::int32_t l = 8;
  const std::int32_t n = 6;
  const double spacing = 0.5;
  const BeamGeometry g = MakeBeamGeometry(l, n, EvenAngles(36), std::nullopt, spacing);
  const SystemMatrix a = BuildSystemMatrix(g);
  const Eigen::VectorXd column_sums = a.transpose() * Eigen::VectorXd::Ones(a.rows());
  // Parallel lines spaced s apart cut chords summing to area / s, up to the sampling of the
  // chord's trapezoid profile.
  const double predicted = 36 * l * l / spacing;
  for (Eigen::Index c = 0; c < a.cols(); ++c)
    EXPECT_NEAR(column_sums[c], predicted, 0.01 * predicted) << "cell " << c;
}

TEST(SystemMatrixTest, ResultDoesNotDependOnTheThreadCount) {
  const BeamGeometry g = MakeBeamGeometry(3, 20, EvenAngles(25), std::nullopt, 0.9);
  const SystemMatrix one = BuildSystemMatrix(g, OnThreads(1));
  const SystemMatrix many = BuildSystemMatrix(g, OnThreads(7));
  ASSERT_EQ(one.nonZeros(), many.nonZeros());
  ASSERT_EQ(one.rows(), many.rows());
  const auto nnz = static_cast<std::size_t>(one.nonZeros());
  EXPECT_EQ(std::memcmp(one.valuePtr(), many.valuePtr(), nnz * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(one.innerIndexPtr(), many.innerIndexPtr(), nnz * sizeof(int)), 0);
  EXPECT_EQ(std::memcmp(one.outerIndexPtr(), many.outerIndexPtr(),
                        static_cast<std::size_t>(one.rows() + 1) * sizeof(int)),
            0);
  EXPECT_EQ(SystemMatrixBytes(one), nnz * 12 + static_cast<std::size_t>(one.rows() + 1) * 4);
  EXPECT_LE(SystemMatrixBytes(one), SystemMatrixBytesBound(g));
}

TEST(SystemMatrixTest, MatrixMarketTextReadsBackExactly) {
  // L = 30, N = 3 at 60 degrees, one ray: the central ray's five chords, which the pass
  // writes as 21.7922132810829, 13.579067572132, 34.4952119775935, 12.7029986965106 and
  // 20.9161444054614.
  // From the pass, so the ray is the pass's and so are its chords.
  const BeamGeometry g = MakeBeamGeometry(30, 3, {{"60", 60.0}}, 1, std::nullopt, RaysFrom::kPass);
  const SystemMatrix a = BuildSystemMatrix(g);
  std::string text;
  WriteMatrixMarket(a, "L=30 N=3", [&](std::string_view piece) { text += piece; });
  EXPECT_EQ(text,
            "%%MatrixMarket matrix coordinate real general\n"
            "% L=30 N=3\n"
            "1 9 5\n"
            "1 3 21.792213281082866\n"
            "1 4 13.579067572132042\n"
            "1 5 34.495211977593478\n"
            "1 6 12.702998696510621\n"
            "1 7 20.916144405461441\n");
  std::istringstream in(text.substr(text.rfind("1 9 5\n") + 6));
  for (SystemMatrix::InnerIterator it(a, 0); it; ++it) {
    long row = 0;
    long column = 0;
    double value = 0;
    in >> row >> column >> value;
    EXPECT_EQ(value, it.value());
  }
}

TEST(SystemMatrixTest, MatrixBeyondMemoryIsRefusedBeforeAnyWork) {
  const BeamGeometry g = MakeBeamGeometry(1, 256, EvenAngles(180));
  EXPECT_NO_THROW(CheckSystemMatrixFits(g, std::uint64_t{1} << 30));
  try {
    CheckSystemMatrixFits(g, std::uint64_t{100} << 20, std::uint64_t{20} << 20);
    FAIL();
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(),
                 "The run with its system matrix may need 194 MiB, more than the 100 MiB of "
                 "memory available");
  }
  // The bound follows the rays' lengths: within a few per cent of the entries there are.
  const SystemMatrix a = BuildSystemMatrix(g);
  EXPECT_GE(SystemMatrixEntriesBound(g), std::uint64_t(a.nonZeros()));
  EXPECT_LE(SystemMatrixEntriesBound(g), std::uint64_t(a.nonZeros()) * 105 / 100);
  EXPECT_THROW(CheckSystemMatrixFits(MakeBeamGeometry(1, 50000, EvenAngles(2)), ~0ull),
               GeometryError);
}

}  // namespace
}  // namespace pelimor
