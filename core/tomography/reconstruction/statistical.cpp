// MLEM and OSEM over the projector.
#include <cmath>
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
    sensitivities_.assign(subsets_.size(), Eigen::VectorXd::Zero(a.Cols()));
    for (std::size_t m = 0; m < subsets_.size(); ++m) {
      for (const std::int32_t angle : subsets_[m]) {
        const RowBlock block = a_.AngleRows(angle);
        for (std::size_t e = std::size_t(block.starts.front());
             e < std::size_t(block.starts.back()); ++e)
          sensitivities_[m][block.columns[e]] += block.values[e];
      }
    }
    if (options.initial.empty()) {
      double total = 0;
      for (const Eigen::VectorXd& s : sensitivities_)
        total += s.sum();
      x_.setConstant(total > 0 ? counts_.sum() / total : 0.0);
    } else if ((x_.array() < 0).any()) {
      throw std::invalid_argument("The initial values of MLEM and OSEM must not be negative");
    }
    Measure();
  }

  void Iterate() override {
    Eigen::VectorXd back(x_.size());
    for (std::size_t m = 0; m < subsets_.size(); ++m) {
      back.setZero();
      for (const std::int32_t angle : subsets_[m]) {
        const RowBlock block = a_.AngleRows(angle);
        const Eigen::Index first = Eigen::Index(angle) * a_.RaysPerAngle();
        for (std::size_t j = 0; j + 1 < block.starts.size(); ++j) {
          const auto begin = std::size_t(block.starts[j]), end = std::size_t(block.starts[j + 1]);
          double projection = 0;
          for (std::size_t e = begin; e < end; ++e)
            projection += block.values[e] * x_[block.columns[e]];
          const double count = counts_[first + Eigen::Index(j)];
          if (!(projection > 0) || count == 0)
            continue;
          const double ratio = count / projection;
          for (std::size_t e = begin; e < end; ++e)
            back[block.columns[e]] += block.values[e] * ratio;
        }
      }
      const Eigen::VectorXd& s = sensitivities_[m];
      for (Eigen::Index c = 0; c < x_.size(); ++c) {
        if (s[c] > 0)
          x_[c] *= back[c] / s[c];
      }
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

  Eigen::VectorXd counts_;
  std::vector<std::vector<std::int32_t>> subsets_;
  std::vector<Eigen::VectorXd> sensitivities_;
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
