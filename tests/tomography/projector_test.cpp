/*
 * Checks the products of the matrix and matrix-free projectors, the iterative algorithms built on
 * them and the step pool, mostly by exact equality instead of a tolerance. A typical test builds a
 * geometry and its system matrix, takes the expected result from Eigen's products or a one-thread
 * run, and repeats the work over several thread counts and both projectors. Equality can hold only
 * while sums are added in the same order everywhere, so regrouping a sum fails here even if it is
 * just as accurate. Cancellation goes through an atomic flag that the tests raise, then lower to
 * use the same projector again.
 */
#include "tomography/projection/projector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "tomography/projection/phantom.h"
#include "tomography/projection/sinogram.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tomography/runtime/step_pool.h"

namespace pelimor {
namespace {

// Compares raw bytes, so unlike == it tells +0 from -0 and accepts a NaN only against the same
// pattern. The sizes come first, since memcmp reads a.size() doubles from both sides and would run
// past a shorter b.
bool SameBits(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), std::size_t(a.size()) * sizeof(double)) == 0;
}

// Reproducible values in [-1, 1): the same seed gives the same vector, so a failure repeats. Mixed
// signs and many significant digits make rounding depend on the order of addition, which lets the
// bit comparisons notice a reordered sum.
Eigen::VectorXd Random(Eigen::Index size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(-1, 1);
  Eigen::VectorXd v(size);
  for (double& e : v)
    e = value(random);
  return v;
}

// A x and A^T y are Eigen's bit for bit (each sum in row order), on any threads and for both
// projectors.
TEST(ProjectorTest, BothProjectorsGiveEigensProductsOnAnyThreads) {
  for (const RaysFrom beam : {RaysFrom::kNominal, RaysFrom::kPass}) {
    // The sweep gives 52 angles, 0, 7, ... 357, so AngleRows(5) below is the view at 35 degrees.
    const BeamGeometry g =
        MakeBeamGeometry(3, 37, SweepAngles("0", "7", "359"), std::nullopt, 1.3, beam);
    const SystemMatrix a = BuildSystemMatrix(g);
    const Eigen::VectorXd x = Random(a.cols(), 1), y = Random(a.rows(), 2);
    const Eigen::VectorXd ax = a * x;
    const Eigen::VectorXd aty = a.transpose() * y;
    Eigen::VectorXd first_back;
    MakeMatrixProjector(a, g, 1)->Back(y, first_back);
    EXPECT_TRUE(SameBits(first_back, aty));
    for (const int threads : {1, 3, 8}) {
      for (const auto& projector :
           {MakeMatrixProjector(a, g, threads), MakeMatrixFreeProjector(g, threads)}) {
        Eigen::VectorXd forward, back;
        projector->Forward(x, forward);
        projector->Back(y, back);
        EXPECT_TRUE(SameBits(forward, ax)) << threads << " threads";
        EXPECT_TRUE(SameBits(back, first_back)) << threads << " threads";
        // An angle's rows are the matrix's.
        const RowBlock rows = projector->AngleRows(5);
        const Eigen::Index first = 5 * g.rayCount;
        for (std::int32_t k = 0; k < g.rayCount; ++k) {
          // Pairs are collected in storage order, so a row with the right entries in another order
          // fails too.
          std::vector<std::pair<int, double>> want, got;
          for (SystemMatrix::InnerIterator it(a, first + k); it; ++it)
            want.emplace_back(int(it.col()), it.value());
          // Ray k owns the entries from starts[k] up to, not including, starts[k + 1]; equal
          // offsets mean a ray without entries.
          for (int p = rows.starts[std::size_t(k)]; p < rows.starts[std::size_t(k) + 1]; ++p)
            got.emplace_back(rows.columns[std::size_t(p)], rows.values[std::size_t(p)]);
          EXPECT_EQ(got, want) << "ray " << k;
        }
      }
    }
  }
}

// A cell met again only 70000 rows on needs the transposed copy's wide steps.
TEST(ProjectorTest, ACellMetAgainFarDownStillSumsInRowOrder) {
  SystemMatrix a(70000, 4);
  std::vector<Eigen::Triplet<double>> entries{{0, 0, 0.5}, {69999, 0, 0.25}};
  // Rows 0, 7, 14 go to columns 1, 2, 3 and so on round, so column 0 keeps just its two entries,
  // 69999 rows apart. Values such as 1/3 at row 35 are inexact in binary and make the order of the
  // sum show.
  for (int row = 0; row < 70000; row += 7)
    entries.emplace_back(row, 1 + row % 3, 1.0 / (1 + row % 11));
  a.setFromTriplets(entries.begin(), entries.end());
  const Eigen::VectorXd y = Random(a.rows(), 3);
  const Eigen::VectorXd aty = a.transpose() * y;
  for (const int threads : {1, 3}) {
    Eigen::VectorXd back;
    // This matrix belongs to no beam, hence the overload without a geometry.
    MakeMatrixProjector(a, threads)->Back(y, back);
    EXPECT_TRUE(SameBits(back, aty)) << threads << " threads";
  }
}

// For each method, three iterations over the bare matrix on one thread are the reference for both
// projectors on 1, 2 and 7 threads. Several iterations are run because a differing bit in one
// product is carried into the next.
TEST(ProjectorTest, IterationsGiveTheSameBitsOnAnyThreadsWithOrWithoutTheMatrix) {
  const std::int32_t n = 40;
  const BeamGeometry g = MakeBeamGeometry(1, n, EvenAngles(45));
  const Sinogram sinogram = ComputeSinogram(g, MakePhantom(Phantom::kSheppLogan, n));
  const SystemMatrix a = BuildSystemMatrix(g);
  IterativeOptions options;
  options.nonNegative = true;
  // One subset is MLEM; 4 of 45 angles leave the subsets uneven.
  const auto SubsetsOf = [](Method method) {
    // Starts from fresh options, so the nonNegative set above does not reach MLEM and OSEM.
    IterativeOptions osem;
    osem.threads = 1;
    osem.subsets = method == Method::kOsem ? 4 : 1;
    return osem;
  };
  auto run = [&](Method method, const Projector& projector) {
    const bool statistical = method == Method::kMlem || method == Method::kOsem;
    const std::unique_ptr<IterativeAlgorithm> algorithm = MakeAlgorithm(
        method, projector, sinogram.values, g, statistical ? SubsetsOf(method) : options);
    for (int i = 0; i < 3; ++i)
      algorithm->Iterate();
    // The pair holds copies, so the results outlive the algorithm, which is destroyed on return.
    return std::pair{algorithm->Values(), algorithm->Residual()};
  };
  for (const Method method :
       {Method::kSirt, Method::kSart, Method::kArt, Method::kCgls, Method::kMlem, Method::kOsem}) {
    // The matrix on one thread, as the algorithm makes its own projector for a matrix.
    IterativeOptions one = options;
    one.threads = 1;
    const bool statistical = method == Method::kMlem || method == Method::kOsem;
    const std::unique_ptr<IterativeAlgorithm> reference =
        MakeAlgorithm(method, a, sinogram.values, g, statistical ? SubsetsOf(method) : one);
    for (int i = 0; i < 3; ++i)
      reference->Iterate();
    for (const int threads : {1, 2, 7}) {
      // The temporary projector lives until the end of this full expression, so it outlasts the
      // algorithm that run builds on it.
      const auto with_matrix = run(method, *MakeMatrixProjector(a, g, threads));
      const auto matrix_free = run(method, *MakeMatrixFreeProjector(g, threads));
      EXPECT_TRUE(SameBits(with_matrix.first, reference->Values()))
          << int(method) << " on " << threads << " threads";
      EXPECT_TRUE(SameBits(matrix_free.first, reference->Values()))
          << int(method) << " on " << threads << " threads, matrix-free";
      EXPECT_EQ(with_matrix.second, reference->Residual());
      EXPECT_EQ(matrix_free.second, reference->Residual());
    }
  }
}

// ForwardBack is Forward, then Back of what the weighing made of Forward's result, bit for bit:
// over one group of angles and over several (the last short), and after a cancel midway.
TEST(ProjectorTest, ForwardBackIsForwardThenBackBitForBit) {
  BeamGeometry strip = MakeBeamGeometry(2, 11, EvenAngles(9));
  strip.detectorModel = DetectorModel::kStrip;
  const BeamGeometry geometries[] = {
      MakeBeamGeometry(3, 37, SweepAngles("0", "7", "359"), std::nullopt, 1.3),
      MakeBeamGeometry(1, 37, EvenAngles(600)),
      strip,
  };
  for (const BeamGeometry& g : geometries) {
    const SystemMatrix a = BuildSystemMatrix(g);
    const Eigen::VectorXd x = Random(a.cols(), 4), b = Random(a.rows(), 5);
    // The weights depend on each row's forward value and on the row itself.
    const auto weights_of = [&](const Eigen::VectorXd& y, Eigen::VectorXd& w, Eigen::Index first,
                                Eigen::Index count) {
      // Row by row w = (b - y) * b, so b = 0.5 and y = 0.2 give 0.15. Only rows first to first +
      // count - 1 are touched, so calls on separate ranges can overlap in time. A range weighed
      // before its forward sums are complete would get other weights and spoil the back product.
      w.segment(first, count) =
          (b.segment(first, count) - y.segment(first, count)).cwiseProduct(b.segment(first, count));
    };
    Eigen::VectorXd want_y, want_w(a.rows()), want_back;
    MakeMatrixProjector(a, g, 1)->Forward(x, want_y);
    weights_of(want_y, want_w, 0, a.rows());
    MakeMatrixProjector(a, g, 1)->Back(want_w, want_back);
    for (const int threads : {1, 3, 8}) {
      for (const auto& projector :
           {MakeMatrixProjector(a, g, threads), MakeMatrixFreeProjector(g, threads)}) {
        // w is sized here because the weighing writes into segments of it; y and back start empty
        // and are left to ForwardBack to size.
        Eigen::VectorXd y, w(a.rows()), back;
        std::vector<std::atomic<int>> weighed(std::size_t(a.rows()));
        std::vector<std::atomic<int>> finished(std::size_t(a.cols()));
        const auto weigh = [&](Eigen::Index first, Eigen::Index count) {
          weights_of(y, w, first, count);
          for (Eigen::Index row = first; row < first + count; ++row)
            ++weighed[std::size_t(row)];
        };
        const auto finish = [&](Eigen::Index first, Eigen::Index count) {
          for (Eigen::Index c = first; c < first + count; ++c)
            ++finished[std::size_t(c)];
        };
        // Cancelled after the first weighing: nothing left over spoils the next product.
        std::atomic<bool> cancel{false};
        projector->SetCancel(&cancel);
        EXPECT_THROW(projector->ForwardBack(
                         x, y, [&](Eigen::Index, Eigen::Index) { cancel = true; }, w, back),
                     WorkCancelled);
        // Lowering the flag is enough, as the projector still has the pointer from SetCancel. The
        // same y, w and back go in again with whatever the cancelled call left, so the result is
        // right only if they are overwritten and not added to.
        cancel = false;
        projector->ForwardBack(x, y, weigh, w, back, finish);
        EXPECT_TRUE(SameBits(y, want_y)) << g.cellCount << " cells on " << threads << " threads";
        EXPECT_TRUE(SameBits(back, want_back))
            << g.cellCount << " cells on " << threads << " threads";
        // A count of 0 is a row left out, 2 a row handed over twice. The cancelled call had its
        // own callback and adds nothing here.
        EXPECT_TRUE(std::all_of(weighed.begin(), weighed.end(), [](auto& n) { return n == 1; }));
        EXPECT_TRUE(std::all_of(finished.begin(), finished.end(), [](auto& n) { return n == 1; }));
      }
    }
  }
}

// SIRT is its formula over Eigen's products, bit for bit, values and residual, with either
// projector: x <- x + relaxation C A^T R (b - A x), held in its bounds.
TEST(ProjectorTest, SirtIsItsFormulaBitForBit) {
  const std::int32_t n = 24;
  const BeamGeometry g = MakeBeamGeometry(1, n, EvenAngles(30));
  const Sinogram sinogram = ComputeSinogram(g, MakePhantom(Phantom::kSheppLogan, n));
  const SystemMatrix a = BuildSystemMatrix(g);
  // A view of the sinogram's own storage, so sinogram must stay alive and unchanged while b is
  // used.
  const Eigen::Map<const Eigen::VectorXd> b(sinogram.values.data(), a.rows());
  // A sum of 0, from a ray that meets no cell or a cell that no ray meets, gives 0 instead of
  // infinity, so that row or column takes no part in the update.
  const auto inverses = [](const Eigen::VectorXd& v) {
    return v.unaryExpr([](double e) { return e > 0.0 ? 1.0 / e : 0.0; }).eval();
  };
  const Eigen::VectorXd r = inverses(a * Eigen::VectorXd::Ones(a.cols()));
  const Eigen::VectorXd c = inverses(a.transpose() * Eigen::VectorXd::Ones(a.rows()));
  IterativeOptions options;
  options.relaxation = 1.3;
  options.clip = ValueRange{0.0, 0.9};
  options.initial.assign(std::size_t(a.cols()), 0.25);
  Eigen::VectorXd x = Eigen::VectorXd::Constant(a.cols(), 0.25);
  std::vector<std::pair<Eigen::VectorXd, double>> want;
  for (int i = 0; i < 4; ++i) {
    const Eigen::VectorXd back = a.transpose() * Eigen::VectorXd(r.cwiseProduct(b - a * x));
    // Evaluated as 1.3 * (c * back) in each cell. (1.3 * c) * back is equal on paper but can round
    // to another last bit, and the comparison below is of bits.
    x += *options.relaxation * c.cwiseProduct(back);
    // The bounds apply after the step: 0.95 becomes 0.9 and -0.1 becomes 0. The clamped x feeds
    // both the residual below and the next iteration.
    x = x.cwiseMax(0.0).cwiseMin(0.9);
    want.emplace_back(x, SafeNorm(b - a * x));
  }
  for (const int threads : {1, 3}) {
    for (const auto& projector :
         {MakeMatrixProjector(a, g, threads), MakeMatrixFreeProjector(g, threads)}) {
      const auto sirt = MakeAlgorithm(Method::kSirt, *projector, sinogram.values, g, options);
      // sirt keeps its state from step to step, so its k-th Iterate answers to the k-th entry of
      // want, and a failure shows the iteration where the two part.
      for (const auto& [values, residual] : want) {
        sirt->Iterate();
        EXPECT_TRUE(SameBits(sirt->Values(), values)) << threads << " threads";
        EXPECT_EQ(sirt->Residual(), residual) << threads << " threads";
      }
    }
  }
}

TEST(ProjectorTest, ACancelStopsTheProductsThemselves) {
  const BeamGeometry g = MakeBeamGeometry(1, 24, EvenAngles(10));
  const Sinogram sinogram = ComputeSinogram(g, MakePhantom(Phantom::kDisc, 24));
  const auto projector = MakeMatrixFreeProjector(g, 3);
  // Raised before any work starts, so the throws below do not depend on timing.
  std::atomic<bool> cancel{true};
  ReconstructionOptions options;
  options.iterations = 5;
  options.work.cancel = &cancel;
  EXPECT_THROW(Reconstruct(Method::kSirt, *projector, sinogram, options), WorkCancelled);
  Eigen::VectorXd y;
  projector->SetCancel(&cancel);
  EXPECT_THROW(projector->Forward(Eigen::VectorXd::Ones(24 * 24), y), WorkCancelled);
  cancel = false;
  projector->Forward(Eigen::VectorXd::Ones(24 * 24), y);
  EXPECT_EQ(y.size(), projector->Rows());
  // The matrix projector's copy of the matrix is made under the same flag, and so is the copy
  // a reconstruction over a bare matrix makes.
  const SystemMatrix a = BuildSystemMatrix(g);
  cancel = true;
  EXPECT_THROW(MakeMatrixProjector(a, g, 3, &cancel), WorkCancelled);
  EXPECT_THROW(Reconstruct(Method::kSirt, a, sinogram, options), WorkCancelled);
}

TEST(ProjectorTest, PoolRunsEveryStepOnceAndHandsOnAFailure) {
  StepPool pool(6);
  // 0 must call nothing, 1 and 5 are fewer steps than the pool's 6, and 1000 is far more.
  for (const std::int64_t count : {0, 1, 5, 1000}) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
    pool.Run(count, [&](std::int64_t i) { ++runs[static_cast<std::size_t>(i)]; });
    for (const std::atomic<int>& r : runs)
      EXPECT_EQ(r.load(), 1);
  }
  // Whichever thread runs step 37, its exception must come out of Run in the caller with its type
  // kept.
  EXPECT_THROW(pool.Run(100,
                        [](std::int64_t i) {
                          if (i == 37)
                            throw std::runtime_error("step 37");
                        }),
               std::runtime_error);
  // Still usable after a failure.
  std::atomic<int> total{0};
  pool.Run(10, [&](std::int64_t) { ++total; });
  EXPECT_EQ(total.load(), 10);
}

}  // namespace
}  // namespace pelimor
