// Total-variation regularised least squares by FISTA over the projector.
#include <cmath>
#include <stdexcept>

#include "tomography/reconstruction/algorithm_making.h"
#include "tomography/reconstruction/reconstruction.h"

namespace pelimor {
namespace {

constexpr int kPowerSteps = 20;
constexpr double kLipschitzMargin = 1.1;
constexpr int kProximalSteps = 20;

// The dual of the isotropic TV on an n x n grid (Beck and Teboulle's L and L^T): p holds the
// differences to the cell below (0 in the last row), q those to the cell on the right (0 in the
// last column).
struct Dual {
  Eigen::VectorXd p, q;
};

// L(p, q): each cell's p + q minus the p of the cell above and the q of the cell on the left.
void Divergence(const Dual& d, std::int32_t n, Eigen::VectorXd& out) {
  out.resize(Eigen::Index(n) * n);
  for (std::int32_t r = 0; r < n; ++r) {
    for (std::int32_t c = 0; c < n; ++c) {
      const Eigen::Index j = Eigen::Index(r) * n + c;
      double v = d.p[j] + d.q[j];
      if (r > 0)
        v -= d.p[j - n];
      if (c > 0)
        v -= d.q[j - 1];
      out[j] = v;
    }
  }
}

double TotalVariation(const Eigen::VectorXd& x, std::int32_t n) {
  double sum = 0;
  for (std::int32_t r = 0; r < n; ++r) {
    for (std::int32_t c = 0; c < n; ++c) {
      const Eigen::Index j = Eigen::Index(r) * n + c;
      const double down = r + 1 < n ? x[j] - x[j + n] : 0.0;
      const double right = c + 1 < n ? x[j] - x[j + 1] : 0.0;
      sum += std::sqrt(down * down + right * right);
    }
  }
  return sum;
}

class Tv final : public IterativeAlgorithm {
 public:
  Tv(const Projector& a, std::span<const double> sums, const IterativeOptions& options,
     std::unique_ptr<Projector> owned)
      : IterativeAlgorithm(a, sums, options.initial, std::move(owned)),
        n_(a.CellCount()),
        lambda_(options.lambda),
        nonNegative_(options.nonNegative),
        y_(x_),
        previous_(x_) {
    if (!(lambda_ >= 0) || !std::isfinite(lambda_))
      throw std::invalid_argument("The TV weight lambda must be 0 or more and finite");
    if (Eigen::Index(n_) * n_ != a.Cols())
      throw std::invalid_argument("TV needs the matrix of a square grid");
    // ||A||^2 from below by the power method on A^T A, from the all-ones cells.
    Eigen::VectorXd v = Eigen::VectorXd::Ones(a.Cols()), product, back;
    double norm = 0;
    for (int k = 0; k < kPowerSteps; ++k) {
      const double length = v.norm();
      if (!(length > 0))
        break;
      v /= length;
      a_.Forward(v, product);
      a_.Back(product, back);
      norm = back.norm();
      v = back;
    }
    lipschitz_ = norm * kLipschitzMargin;
    dual_.p = Eigen::VectorXd::Zero(a.Cols());
    dual_.q = Eigen::VectorXd::Zero(a.Cols());
    Measure();
  }

  void Iterate() override {
    if (!(lipschitz_ > 0))
      return;  // A is 0: nothing to fit
    Eigen::VectorXd product, gradient;
    a_.Forward(y_, product);
    a_.Back(product - b_, gradient);
    const Eigen::VectorXd z = y_ - gradient / lipschitz_;
    previous_ = x_;
    x_ = Proximal(z, lambda_ / lipschitz_);
    const double t = (1 + std::sqrt(1 + 4 * t_ * t_)) / 2;
    y_ = x_ + ((t_ - 1) / t) * (x_ - previous_);
    t_ = t;
    Measure();
  }

  double Objective() const override { return objective_; }

 private:
  // argmin 1/2 ||x - z||^2 + mu TV(x) (over x >= 0 with nonNegative): fast gradient projection
  // on the dual, warm-started from the last call's dual.
  Eigen::VectorXd Proximal(const Eigen::VectorXd& z, double mu) {
    if (mu == 0)
      return Clamp(z);
    const double step = 1 / (8 * mu);
    // A mu so small that the step overflows (lambda 1e-310): the dual's old value is lost beside
    // step L^T(x), and only the differences' direction is left after the projection.
    const bool endless_step = !std::isfinite(step);
    Dual r = dual_, last = dual_;
    double t = 1;
    Eigen::VectorXd divergence, x;
    for (int k = 0; k < kProximalSteps; ++k) {
      Divergence(r, n_, divergence);
      x = Clamp(z - mu * divergence);
      // (p, q) = P[(r, s) + step L^T(x)], L^T giving each cell's differences to its neighbours.
      Dual next{Eigen::VectorXd(x.size()), Eigen::VectorXd(x.size())};
      for (std::int32_t row = 0; row < n_; ++row) {
        for (std::int32_t c = 0; c < n_; ++c) {
          const Eigen::Index j = Eigen::Index(row) * n_ + c;
          double p = row + 1 < n_ ? r.p[j] + step * (x[j] - x[j + n_]) : 0.0;
          double q = c + 1 < n_ ? r.q[j] + step * (x[j] - x[j + 1]) : 0.0;
          if (endless_step) {
            const double down = row + 1 < n_ ? x[j] - x[j + n_] : 0.0;
            const double right = c + 1 < n_ ? x[j] - x[j + 1] : 0.0;
            const double size = std::hypot(down, right);
            p = size > 0 ? down / size : (row + 1 < n_ ? r.p[j] : 0.0);
            q = size > 0 ? right / size : (c + 1 < n_ ? r.q[j] : 0.0);
          }
          const double length = std::sqrt(p * p + q * q);
          if (length > 1) {
            p /= length;
            q /= length;
          }
          next.p[j] = p;
          next.q[j] = q;
        }
      }
      const double t_next = (1 + std::sqrt(1 + 4 * t * t)) / 2;
      const double momentum = (t - 1) / t_next;
      r.p = next.p + momentum * (next.p - last.p);
      r.q = next.q + momentum * (next.q - last.q);
      last = std::move(next);
      t = t_next;
    }
    dual_ = last;
    Divergence(last, n_, divergence);
    return Clamp(z - mu * divergence);
  }

  Eigen::VectorXd Clamp(const Eigen::VectorXd& v) const {
    return nonNegative_ ? Eigen::VectorXd(v.cwiseMax(0.0)) : v;
  }

  void Measure() {
    Eigen::VectorXd product;
    a_.Forward(x_, product);
    const Eigen::VectorXd difference = b_ - product;
    residual_ = SafeNorm(difference);
    objective_ = 0.5 * difference.squaredNorm() + lambda_ * TotalVariation(x_, n_);
  }

  std::int32_t n_;
  double lambda_;
  bool nonNegative_;
  double lipschitz_ = 0;
  Eigen::VectorXd y_, previous_;
  double t_ = 1;
  Dual dual_;
  double objective_ = 0;
};

}  // namespace

std::unique_ptr<IterativeAlgorithm> MakeTv(const Projector& a, std::span<const double> sums,
                                           const IterativeOptions& options) {
  return std::make_unique<Tv>(a, sums, options, nullptr);
}

std::unique_ptr<IterativeAlgorithm> MakeTv(const SystemMatrix& a, std::span<const double> sums,
                                           const IterativeOptions& options) {
  return detail::OverOwnProjector<Tv>(MakeMatrixProjector(a, options.threads), sums, options);
}

}  // namespace pelimor
