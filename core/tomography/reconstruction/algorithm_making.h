// The algorithms' own makers, behind MakeAlgorithm, and how one made over a matrix given alone
// is made: over a projector of its own, which the algorithm keeps for as long as it lives.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "tomography/projection/projector.h"
#include "tomography/reconstruction/reconstruction.h"

namespace pelimor {

// What MakeAlgorithm makes, as reconstruction.h describes each method.
std::unique_ptr<IterativeAlgorithm> MakeSirt(const SystemMatrix& a, std::span<const double> sums,
                                             const IterativeOptions& options = {});
// The projector comes by reference, so its ownership stays with the caller; an algorithm made over
// a matrix alone holds its own projector instead.
std::unique_ptr<IterativeAlgorithm> MakeSirt(const Projector& a, std::span<const double> sums,
                                             const IterativeOptions& options = {});
// Rows act one after another, each on the values the previous row left, so their order affects the
// result. A row (1, 1) with sum 4 and relaxation 1 takes values (0, 0) to (2, 2).
std::unique_ptr<IterativeAlgorithm> MakeArt(const SystemMatrix& a, std::span<const double> sums,
                                            const IterativeOptions& options = {});
std::unique_ptr<IterativeAlgorithm> MakeArt(const Projector& a, std::span<const double> sums,
                                            const IterativeOptions& options = {});
// The geometry tells which rows form one angle: with 100 rays per angle, ray 5 at angle 2 is row
// 205.
std::unique_ptr<IterativeAlgorithm> MakeSart(const SystemMatrix& a, std::span<const double> sums,
                                             const BeamGeometry& geometry,
                                             const IterativeOptions& options = {});
// The geometry must describe the same rays, in the same order, as the projector and the sums, or
// rows of different angles would be updated together.
std::unique_ptr<IterativeAlgorithm> MakeSart(const Projector& a, std::span<const double> sums,
                                             const BeamGeometry& geometry,
                                             const IterativeOptions& options = {});
// Conjugate gradients compute their own step length in each iteration, which is why a relaxation
// has no part in them.
std::unique_ptr<IterativeAlgorithm> MakeCgls(const SystemMatrix& a, std::span<const double> sums,
                                             const IterativeOptions& options = {});
std::unique_ptr<IterativeAlgorithm> MakeCgls(const Projector& a, std::span<const double> sums,
                                             const IterativeOptions& options = {});
// As with MakeSart, geometry and sums must describe the same scan.
std::unique_ptr<IterativeAlgorithm> MakeOsem(const SystemMatrix& a, std::span<const double> sums,
                                             const BeamGeometry& geometry,
                                             const IterativeOptions& options = {});
std::unique_ptr<IterativeAlgorithm> MakeOsem(const Projector& a, std::span<const double> sums,
                                             const BeamGeometry& geometry,
                                             const IterativeOptions& options = {});
std::unique_ptr<IterativeAlgorithm> MakeTv(const SystemMatrix& a, std::span<const double> sums,
                                           const IterativeOptions& options = {});
// DefaultTvLambda works from a beam geometry, which is not among these arguments.
std::unique_ptr<IterativeAlgorithm> MakeTv(const Projector& a, std::span<const double> sums,
                                           const IterativeOptions& options = {});

}  // namespace pelimor

namespace pelimor::detail {

// Algorithm's constructor takes (projector, sums, arguments..., owned projector).
template <typename Algorithm, typename... Arguments>
std::unique_ptr<IterativeAlgorithm> OverOwnProjector(std::unique_ptr<Projector> projector,
                                                     std::span<const double> sums,
                                                     const Arguments&... arguments) {
  // Moving a unique_ptr leaves the object where it is, so this reference stays valid for as long
  // as the algorithm holds the pointer.
  const Projector& a = *projector;
  // Only the projector changes hands. The sums are a view and the arguments const references, so
  // anything else the algorithm keeps must be copied or kept alive by the caller.
  return std::make_unique<Algorithm>(a, sums, arguments..., std::move(projector));
}

}  // namespace pelimor::detail
