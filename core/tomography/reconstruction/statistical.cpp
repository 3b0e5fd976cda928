// MLEM and OSEM over the projector.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "tomography/reconstruction/algorithm_making.h"
#include "tomography/reconstruction/reconstruction.h"

namespace pelimor {
namespace {

// sum over the rays of A x - b ln(A x), with 0 ln 0 = 0 and the rays that meet no cell left out.
double NegativeLogLikelihood(const Eigen::VectorXd& counts, const Eigen::VectorXd& product) {
  double sum = 0;
  for (Eigen::Index i = 0; i < product.size(); ++i) {
    const double p = product[i];
    if (p > 0)
      sum += p - (counts[i] > 0 ? counts[i] * std::log(p) : 0.0);
  }
  return sum;
}

class Osem final : public IterativeAlgorithm {
 public:
  Osem(const Projector& a, std::span<const double> sums, const BeamGeometry& geometry,
       const IterativeOptions& options, std::unique_ptr<Projector> owned)
      : IterativeAlgorithm(a, sums, options.initial, std::move(owned)), counts_(b_.cwiseMax(0.0)) {
    const auto angles = std::int32_t(geometry.angles.size());
    if (options.subsets < 1 || options.subsets > angles)
      throw std::invalid_argument("The subsets must be from 1 to the " + std::to_string(angles) +
                                  " angles (they are " + std::to_string(options.subsets) + ")");
    if (a.Rows() != Eigen::Index(a.RaysPerAngle()) * angles)
      throw std::invalid_argument("The matrix must have one row per ray of the geometry");
    subsets_.resize(std::size_t(options.subsets));
    for (std::int32_t angle = 0; angle < angles; ++angle)
      subsets_[std::size_t(angle % options.subsets)].push_back(angle);
    groupAngles_ = GroupAngles();
    sensitivities_.assign(subsets_.size(), Eigen::VectorXd::Zero(a.Cols()));
    for (std::size_t m = 0; m < subsets_.size(); ++m) {
      double* s = sensitivities_[m].data();
      ForGroups(subsets_[m], [&](std::size_t count, bool) {
        a_.Parallel(a_.Bands(), [&](std::int64_t band) {
          for (std::size_t i = 0; i < count; ++i)
            ColumnSumsOfBand(blocks_[i], std::int32_t(band), s);
        });
      });
    }
    if (options.initial.empty()) {
      double total = 0;
      for (const Eigen::VectorXd& s : sensitivities_)
        total += s.sum();
      x_.setConstant(total > 0 ? counts_.sum() / total : 0.0);
    } else if ((x_.array() < 0).any()) {
      throw std::invalid_argument("The initial values of MLEM and OSEM must not be negative");
    }
    back_.resize(x_.size());
    Measure();
  }

  // Each subset's rays in groups of angles: their ratios on the threads in chunks of rays,
  // then their back projection band by band of cells, each cell taking its rays in the
  // subset's order as one thread would, so that the bits do not depend on the threads.
  void Iterate() override {
    const auto rays = std::size_t(a_.RaysPerAngle());
    const std::size_t chunks = (rays + kRaysPerChunk - 1) / kRaysPerChunk;
    for (std::size_t m = 0; m < subsets_.size(); ++m) {
      back_.setZero();
      const Eigen::VectorXd& s = sensitivities_[m];
      std::size_t done = 0;
      ForGroups(subsets_[m], [&](std::size_t count, bool last) {
        ratios_.resize(count * rays);
        a_.Parallel(std::int64_t(count * chunks), [&](std::int64_t task) {
          const std::size_t i = std::size_t(task) / chunks;
          const std::size_t from = (std::size_t(task) % chunks) * kRaysPerChunk;
          Ratios(blocks_[i], subsets_[m][done + i], from, std::min(rays, from + kRaysPerChunk),
                 ratios_.data() + i * rays);
        });
        a_.Parallel(a_.Bands(), [&](std::int64_t band) {
          const auto b = std::int32_t(band);
          for (std::size_t i = 0; i < count; ++i)
            ScatterBand(blocks_[i], std::span(ratios_.data() + i * rays, rays), b, back_.data(),
                        nullptr);
          if (!last)
            return;
          const Eigen::Index end = Eigen::Index(a_.BandFirstRow(b + 1)) * a_.CellCount();
          for (Eigen::Index c = Eigen::Index(a_.BandFirstRow(b)) * a_.CellCount(); c < end; ++c) {
            if (s[c] > 0)
              x_[c] *= back_[c] / s[c];
          }
        });
        done += count;
      });
    }
    Measure();
  }

  double Objective() const override { return objective_; }

 private:
  void Measure() {
    Eigen::VectorXd product;
    a_.Forward(x_, product);
    residual_ = SafeNorm(b_ - product);
    objective_ = NegativeLogLikelihood(counts_, product);
  }

  static constexpr std::size_t kRaysPerChunk = 256;

  // Angles a group holds: a stored matrix's rows cost nothing to hold, so a subset is one
  // group; rows walked again are held about a million entries at a time, as the projector
  // holds them.
  std::size_t GroupAngles() const {
    if (a_.AngleRows(0).ownValues.empty())
      return std::numeric_limits<std::size_t>::max();
    constexpr std::uint64_t kGroupEntries = std::uint64_t{1} << 20;
    const std::uint64_t per_angle =
        std::uint64_t(a_.RaysPerAngle()) * (2 * std::uint64_t(std::max(a_.CellCount(), 1)) - 1);
    return std::size_t(
        std::max<std::uint64_t>(1, kGroupEntries / std::max<std::uint64_t>(per_angle, 1)));
  }

  // visit(count, last) for each group of the angles in turn, their rows in blocks_[0, count).
  template <typename Visit>
  void ForGroups(const std::vector<std::int32_t>& angles, Visit&& visit) {
    for (std::size_t first = 0; first < angles.size(); first += groupAngles_) {
      const std::size_t count = std::min(groupAngles_, angles.size() - first);
      blocks_.resize(count);
      a_.Parallel(std::int64_t(count), [&](std::int64_t i) {
        blocks_[std::size_t(i)] = a_.AngleRows(angles[first + std::size_t(i)]);
      });
      visit(count, first + count == angles.size());
    }
  }

  // Rays [from, end) of the angle: b / A x, 0 where A x is not above 0 or nothing was counted.
  void Ratios(const RowBlock& block, std::int32_t angle, std::size_t from, std::size_t end,
              double* ratios) const {
    const Eigen::Index first = Eigen::Index(angle) * a_.RaysPerAngle();
    for (std::size_t j = from; j < end; ++j) {
      double projection = 0;
      for (auto e = std::size_t(block.starts[j]); e < std::size_t(block.starts[j + 1]); ++e)
        projection += block.values[e] * x_[block.columns[e]];
      const double count = counts_[first + Eigen::Index(j)];
      ratios[j] = !(projection > 0) || count == 0 ? 0.0 : count / projection;
    }
  }

  static void ColumnSumsOfBand(const RowBlock& block, std::int32_t band, double* sums) {
    for (std::size_t j = 0; j + 1 < block.starts.size(); ++j) {
      for (int p = block.BandBegin(j, band); p < block.BandEnd(j, band); ++p)
        sums[block.columns[std::size_t(p)]] += block.values[std::size_t(p)];
    }
  }

  Eigen::VectorXd counts_;
  std::vector<std::vector<std::int32_t>> subsets_;
  std::vector<Eigen::VectorXd> sensitivities_;
  std::size_t groupAngles_ = 1;
  std::vector<RowBlock> blocks_;
  std::vector<double> ratios_;
  Eigen::VectorXd back_;
  double objective_ = 0;
};

}  // namespace

std::unique_ptr<IterativeAlgorithm> MakeOsem(const Projector& a, std::span<const double> sums,
                                             const BeamGeometry& geometry,
                                             const IterativeOptions& options) {
  return std::make_unique<Osem>(a, sums, geometry, options, nullptr);
}

std::unique_ptr<IterativeAlgorithm> MakeOsem(const SystemMatrix& a, std::span<const double> sums,
                                             const BeamGeometry& geometry,
                                             const IterativeOptions& options) {
  return detail::OverOwnProjector<Osem>(MakeMatrixProjector(a, geometry, options.threads), sums,
                                        geometry, options);
}

}  // namespace pelimor
