// SIRT, ART and CGLS over the system matrix.
#include <cmath>
#include <stdexcept>

#include "reconstruction.h"

namespace pelimor {
namespace {

// 1 / v where v > 0, else 0: a ray that meets no cell and a cell that no ray meets take no
// part in the update.
Eigen::VectorXd Inverses(const Eigen::VectorXd& v) {
  return v.unaryExpr([](double e) { return e > 0.0 ? 1.0 / e : 0.0; });
}

class Sirt final : public IterativeAlgorithm {
 public:
  Sirt(const SystemMatrix& a, std::span<const double> sums, const IterativeOptions& options)
      : IterativeAlgorithm(a, sums),
        options_(options),
        inverse_row_sums_(Inverses(a * Eigen::VectorXd::Ones(a.cols()))),
        inverse_column_sums_(Inverses(a.transpose() * Eigen::VectorXd::Ones(a.rows()))),
        difference_(b_) {}

  void Iterate() override {
    const Eigen::VectorXd weighted = inverse_row_sums_.cwiseProduct(difference_);
    const Eigen::VectorXd back = a_.transpose() * weighted;
    x_ += options_.relaxation * inverse_column_sums_.cwiseProduct(back);
    if (options_.nonNegative)
      x_ = x_.cwiseMax(0.0);
    difference_ = b_ - a_ * x_;
    residual_ = difference_.norm();
  }

 private:
  IterativeOptions options_;
  Eigen::VectorXd inverse_row_sums_;
  Eigen::VectorXd inverse_column_sums_;
  Eigen::VectorXd difference_;  // b - A x
};

class Art final : public IterativeAlgorithm {
 public:
  Art(const SystemMatrix& a, std::span<const double> sums, const IterativeOptions& options)
      : IterativeAlgorithm(a, sums),
        options_(options),
        inverse_row_norms_(Inverses(a.cwiseAbs2() * Eigen::VectorXd::Ones(a.cols()))) {}

  void Iterate() override {
    for (Eigen::Index row = 0; row < a_.outerSize(); ++row) {
      if (inverse_row_norms_[row] == 0.0)
        continue;
      double dot = 0.0;
      for (SystemMatrix::InnerIterator it(a_, row); it; ++it)
        dot += it.value() * x_[it.col()];
      const double step = options_.relaxation * (b_[row] - dot) * inverse_row_norms_[row];
      for (SystemMatrix::InnerIterator it(a_, row); it; ++it)
        x_[it.col()] += step * it.value();
    }
    if (options_.nonNegative)
      x_ = x_.cwiseMax(0.0);
    residual_ = (b_ - a_ * x_).norm();
  }

 private:
  IterativeOptions options_;
  Eigen::VectorXd inverse_row_norms_;
};

class Cgls final : public IterativeAlgorithm {
 public:
  Cgls(const SystemMatrix& a, std::span<const double> sums)
      : IterativeAlgorithm(a, sums),
        r_(b_),
        s_(a.transpose() * r_),
        p_(s_),
        gamma_(s_.squaredNorm()) {}

  void Iterate() override {
    // Once the normal equations are solved, further steps would divide by zero.
    if (gamma_ == 0.0)
      return;
    const Eigen::VectorXd q = a_ * p_;
    const double q_norm = q.squaredNorm();
    if (q_norm == 0.0)
      return;
    const double alpha = gamma_ / q_norm;
    x_ += alpha * p_;
    r_ -= alpha * q;
    s_ = a_.transpose() * r_;
    const double gamma = s_.squaredNorm();
    p_ = s_ + (gamma / gamma_) * p_;
    gamma_ = gamma;
    residual_ = r_.norm();
  }

 private:
  Eigen::VectorXd r_;  // b - A x
  Eigen::VectorXd s_;  // A^T r
  Eigen::VectorXd p_;
  double gamma_;
};

}  // namespace

IterativeAlgorithm::IterativeAlgorithm(const SystemMatrix& a, std::span<const double> sums)
    : a_(a),
      b_(sums.data(), Eigen::Index(sums.size())),
      x_(Eigen::VectorXd::Zero(a.cols())),
      residual_(b_.norm()) {
  if (Eigen::Index(sums.size()) != a.rows())
    throw std::invalid_argument("The sums must be one per row of the matrix");
}

std::unique_ptr<IterativeAlgorithm> MakeSirt(const SystemMatrix& a, std::span<const double> sums,
                                             const IterativeOptions& options) {
  return std::make_unique<Sirt>(a, sums, options);
}

std::unique_ptr<IterativeAlgorithm> MakeArt(const SystemMatrix& a, std::span<const double> sums,
                                            const IterativeOptions& options) {
  return std::make_unique<Art>(a, sums, options);
}

std::unique_ptr<IterativeAlgorithm> MakeCgls(const SystemMatrix& a, std::span<const double> sums) {
  return std::make_unique<Cgls>(a, sums);
}

}  // namespace pelimor
