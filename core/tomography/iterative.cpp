// SIRT, ART, SART and CGLS over the system matrix.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <set>
#include <stdexcept>
#include <utility>

#include "reconstruction.h"

namespace pelimor {
namespace {

// 1 / v where v > 0, else 0: a ray that meets no cell and a cell that no ray meets take no
// part in the update.
Eigen::VectorXd Inverses(const Eigen::VectorXd& v) {
  // The test also sends negative and NaN sums to 0, so no division by them reaches an update.
  return v.unaryExpr([](double e) { return e > 0.0 ? 1.0 / e : 0.0; });
}

// The range values are held in after each step, or nullopt when they are free.
std::optional<ValueRange> BoundsOf(const IterativeOptions& options) {
  // With both options set the result is their intersection: a clip of [-1, 2] becomes [0, 2], and
  // [-3, 0] becomes [0, 0], while a clip wholly below 0 leaves nothing and throws.
  if (options.clip) {
    const ValueRange clip = *options.clip;
    if (!std::isfinite(clip.lowest) || !std::isfinite(clip.highest) ||
        !(clip.lowest <= clip.highest))
      throw std::invalid_argument("The clip range must be finite, its lowest at most its highest");
    if (!options.nonNegative)
      return clip;
    if (clip.highest < 0.0)
      throw std::invalid_argument("Non-negative values cannot be clipped below 0");
    return ValueRange{std::max(clip.lowest, 0.0), clip.highest};
  }
  if (options.nonNegative)
    return ValueRange{0.0, std::numeric_limits<double>::infinity()};
  return std::nullopt;
}

void Bound(Eigen::VectorXd& x, const std::optional<ValueRange>& bounds) {
  if (bounds)
    x = x.cwiseMax(bounds->lowest).cwiseMin(bounds->highest);
}

// Moves all cells at once from one residual: x += relaxation * C A^T R (b - A x), with R and C the
// inverse row and column sums. The start values are used as given; the bounds first apply at the
// end of the first step.
class Sirt final : public IterativeAlgorithm {
 public:
  Sirt(const SystemMatrix& a, std::span<const double> sums, const IterativeOptions& options)
      : IterativeAlgorithm(a, sums, options.initial),
        relaxation_(options.relaxation.value_or(DefaultRelaxation(Method::kSirt))),
        bounds_(BoundsOf(options)),
        inverse_row_sums_(Inverses(a * Eigen::VectorXd::Ones(a.cols()))),
        inverse_column_sums_(Inverses(a.transpose() * Eigen::VectorXd::Ones(a.rows()))),
        difference_(b_ - a * x_) {}

  void Iterate() override {
    // For one ray of weight 2 through one cell, with sum 6, x = 0 and relaxation 1: weighted is 3,
    // back is 6, and the cell gains 6 / 2 = 3, which meets the sum.
    const Eigen::VectorXd weighted = inverse_row_sums_.cwiseProduct(difference_);
    const Eigen::VectorXd back = a_.transpose() * weighted;
    x_ += relaxation_ * inverse_column_sums_.cwiseProduct(back);
    Bound(x_, bounds_);
    // Formed anew from x rather than updated by the step, since bounding may have changed x; the
    // next call starts from it.
    difference_ = b_ - a_ * x_;
    residual_ = difference_.norm();
  }

 private:
  double relaxation_;
  std::optional<ValueRange> bounds_;
  Eigen::VectorXd inverse_row_sums_;
  Eigen::VectorXd inverse_column_sums_;
  Eigen::VectorXd difference_;  // b - A x
};

// Corrects x one ray at a time, so each row sees the changes made by the rows before it and the
// row order affects the result. Rows are walked directly, which needs the matrix stored by rows.
class Art final : public IterativeAlgorithm {
 public:
  Art(const SystemMatrix& a, std::span<const double> sums, const IterativeOptions& options)
      : IterativeAlgorithm(a, sums, options.initial),
        relaxation_(options.relaxation.value_or(DefaultRelaxation(Method::kArt))),
        bounds_(BoundsOf(options)),
        inverse_row_norms_(Inverses(a.cwiseAbs2() * Eigen::VectorXd::Ones(a.cols()))) {}

  void Iterate() override {
    for (Eigen::Index row = 0; row < a_.outerSize(); ++row) {
      if (inverse_row_norms_[row] == 0.0)
        continue;
      double dot = 0.0;
      for (SystemMatrix::InnerIterator it(a_, row); it; ++it)
        dot += it.value() * x_[it.col()];
      // Projects x towards the plane where this ray's sum holds. For the row (1, 2), sum 10, x =
      // (0, 0) and relaxation 1: the step is 10 / 5 = 2 and x becomes (2, 4), whose sum is 10.
      const double step = relaxation_ * (b_[row] - dot) * inverse_row_norms_[row];
      for (SystemMatrix::InnerIterator it(a_, row); it; ++it)
        x_[it.col()] += step * it.value();
    }
    // Bounded once per sweep, not per ray, so values may leave the range while the rows are being
    // walked.
    Bound(x_, bounds_);
    residual_ = (b_ - a_ * x_).norm();
  }

 private:
  double relaxation_;
  std::optional<ValueRange> bounds_;
  Eigen::VectorXd inverse_row_norms_;
};

// Updates x once per angle, from all of that angle's rays together. The matrix rows must be
// grouped by angle: ray i of angle a is row a * rays_ + i.
class Sart final : public IterativeAlgorithm {
 public:
  Sart(const SystemMatrix& a, std::span<const double> sums, const BeamGeometry& geometry,
       const IterativeOptions& options)
      : IterativeAlgorithm(a, sums, options.initial),
        relaxation_(options.relaxation.value_or(DefaultRelaxation(Method::kSart))),
        bounds_(BoundsOf(options)),
        rays_(geometry.rayCount),
        inverse_row_sums_(Inverses(a * Eigen::VectorXd::Ones(a.cols()))),
        back_(Eigen::VectorXd::Zero(a.cols())),
        column_sums_(Eigen::VectorXd::Zero(a.cols())) {
    std::vector<double> degrees;
    degrees.reserve(geometry.angles.size());
    for (const Angle& angle : geometry.angles)
      degrees.push_back(angle.degrees);
    order_ = SartAngleOrder(degrees);
    // Iterate indexes rows by angle and ray without further checks, so the counts must agree here.
    // The product is taken in Eigen::Index to avoid 32-bit overflow.
    if (a.rows() != Eigen::Index(rays_) * Eigen::Index(order_.size()))
      throw std::invalid_argument("The matrix must have one row per ray of the geometry");
  }

  void Iterate() override {
    for (const std::int32_t angle : order_) {
      const Eigen::Index first = Eigen::Index(angle) * rays_;
      const Eigen::Index end = first + rays_;
      // back_ = A_a^T R_a (b_a - A_a x) and column_sums_ the column sums of A_a, both only
      // where the angle's rays meet cells.
      for (Eigen::Index row = first; row < end; ++row) {
        if (inverse_row_sums_[row] == 0.0)
          continue;
        // x_ stays unchanged throughout this loop, so every ray of the angle is compared with the
        // same values.
        double dot = 0.0;
        for (SystemMatrix::InnerIterator it(a_, row); it; ++it)
          dot += it.value() * x_[it.col()];
        const double weighted = inverse_row_sums_[row] * (b_[row] - dot);
        for (SystemMatrix::InnerIterator it(a_, row); it; ++it) {
          back_[it.col()] += it.value() * weighted;
          column_sums_[it.col()] += it.value();
        }
      }
      // The same cells again: each takes its step once and leaves both sums at 0 for the next
      // angle, which costs the angle's entries rather than N x N.
      for (Eigen::Index row = first; row < end; ++row) {
        for (SystemMatrix::InnerIterator it(a_, row); it; ++it) {
          const Eigen::Index col = it.col();
          const double column_sum = column_sums_[col];
          // A cell crossed by several of the angle's rays comes up once for each; after the first
          // its sum is 0, and the later ones pass over it.
          if (column_sum == 0.0)
            continue;
          if (column_sum > 0.0)
            x_[col] += relaxation_ * ((1.0 / column_sum) * back_[col]);
          back_[col] = 0.0;
          column_sums_[col] = 0.0;
        }
      }
      // Bounded before the next angle, which therefore starts from values within the range.
      Bound(x_, bounds_);
    }
    residual_ = (b_ - a_ * x_).norm();
  }

 private:
  double relaxation_;
  std::optional<ValueRange> bounds_;
  std::int32_t rays_;
  Eigen::VectorXd inverse_row_sums_;
  std::vector<std::int32_t> order_;
  // Scratch for one angle, kept between calls to avoid allocation; Iterate relies on both vectors
  // being 0 when an angle begins.
  Eigen::VectorXd back_;
  Eigen::VectorXd column_sums_;
};

// Conjugate gradients on the normal equations A^T A x = A^T b. Of the options it reads only the
// initial values: bounding x would break the recurrences that keep r_, s_ and p_ in step with it.
class Cgls final : public IterativeAlgorithm {
 public:
  Cgls(const SystemMatrix& a, std::span<const double> sums, const IterativeOptions& options)
      : IterativeAlgorithm(a, sums, options.initial),
        r_(b_ - a * x_),
        s_(a.transpose() * r_),
        p_(s_),
        gamma_(s_.squaredNorm()) {}

  void Iterate() override {
    // Once the normal equations are solved, further steps would divide by zero.
    if (gamma_ == 0.0)
      return;
    // For A = (2), b = 6 and x = 0: s and p are 12, gamma_ is 144, q is 24 and alpha is 144 / 576
    // = 0.25. So x becomes 3, r_ and gamma_ become 0, and the next call returns at once.
    const Eigen::VectorXd q = a_ * p_;
    const double q_norm = q.squaredNorm();
    if (q_norm == 0.0)
      return;
    const double alpha = gamma_ / q_norm;
    x_ += alpha * p_;
    r_ -= alpha * q;
    s_ = a_.transpose() * r_;
    const double gamma = s_.squaredNorm();
    // Needs the previous gamma_, so it comes before the assignment below.
    p_ = s_ + (gamma / gamma_) * p_;
    gamma_ = gamma;
    residual_ = r_.norm();
  }

 private:
  // The declaration order matters: s_ is initialised from r_, then p_ and gamma_ from s_.
  Eigen::VectorXd r_;  // b - A x
  Eigen::VectorXd s_;  // A^T r
  Eigen::VectorXd p_;
  double gamma_;
};

}  // namespace

IterativeAlgorithm::IterativeAlgorithm(const SystemMatrix& a, std::span<const double> sums,
                                       std::span<const double> initial)
    : a_(a), b_(sums.data(), Eigen::Index(sums.size())), x_(Eigen::VectorXd::Zero(a.cols())) {
  // The base is built before the derived members, so a wrong size throws before they form products
  // with b_ and x_.
  if (Eigen::Index(sums.size()) != a.rows())
    throw std::invalid_argument("The sums must be one per row of the matrix");
  if (!initial.empty()) {
    if (Eigen::Index(initial.size()) != a.cols())
      throw std::invalid_argument("The initial values must be one per column of the matrix");
    for (std::size_t j = 0; j < initial.size(); ++j) {
      if (!std::isfinite(initial[j]))
        throw std::invalid_argument("The initial values must be finite");
      x_[Eigen::Index(j)] = initial[j];
    }
  }
  // Lets the residual of the starting values be read before any step.
  residual_ = (b_ - a_ * x_).norm();
}

std::unique_ptr<IterativeAlgorithm> MakeSirt(const SystemMatrix& a, std::span<const double> sums,
                                             const IterativeOptions& options) {
  return std::make_unique<Sirt>(a, sums, options);
}

std::unique_ptr<IterativeAlgorithm> MakeArt(const SystemMatrix& a, std::span<const double> sums,
                                            const IterativeOptions& options) {
  return std::make_unique<Art>(a, sums, options);
}

std::unique_ptr<IterativeAlgorithm> MakeSart(const SystemMatrix& a, std::span<const double> sums,
                                             const BeamGeometry& geometry,
                                             const IterativeOptions& options) {
  return std::make_unique<Sart>(a, sums, geometry, options);
}

// Visits the angles, taken modulo 180 degrees, so that successive ones lie far apart: a target
// advances by a fixed golden-section step, and the nearest unvisited angle is taken. For 0, 45,
// 90, 135 the targets 68.8, 137.5 and 26.3 give the order 0, 2, 3, 1.
std::vector<std::int32_t> SartAngleOrder(std::span<const double> degrees) {
  constexpr double kHalfTurn = 180.0;
  const double step = kHalfTurn / (std::numbers::phi * std::numbers::phi);
  // (folded angle, index), the angles not yet visited.
  std::set<std::pair<double, std::int32_t>> left;
  for (std::size_t j = 0; j < degrees.size(); ++j) {
    // fmod keeps the sign, so -30 stays -30 and is then moved to 150; 190 becomes 10. Equal angles
    // stay separate entries by their index.
    double folded = std::fmod(degrees[j], kHalfTurn);
    if (folded < 0.0)
      folded += kHalfTurn;
    // A tiny negative angle rounds up to the end of the range, which is its start.
    if (!(folded < kHalfTurn))
      folded = 0.0;
    left.emplace(folded, std::int32_t(j));
  }
  std::vector<std::int32_t> order;
  order.reserve(left.size());
  if (left.empty())
    return order;
  double target = left.begin()->first;
  order.push_back(left.begin()->second);
  left.erase(left.begin());
  const auto distance = [&target](double angle) {
    // Distance around the half turn: 179 and 1 are 2 apart, not 178.
    const double d = std::fabs(target - angle);
    return std::min(d, kHalfTurn - d);
  };
  const auto first_of = [&left](double angle) {
    // Pairing with the least index finds the first entry at or above the angle, and the lowest
    // index among equal angles.
    return left.lower_bound({angle, std::numeric_limits<std::int32_t>::min()});
  };
  while (!left.empty()) {
    // Advances from the last target, not from the angle chosen, so the steps don't drift with the
    // spacing of the angles.
    target = std::fmod(target + step, kHalfTurn);
    auto above = first_of(target);
    if (above == left.end())
      above = left.begin();
    // The neighbour below, wrapping to the largest angle when none is lower. It is looked up again
    // by its angle because prev lands on the highest index of a group of equals.
    auto below =
        first_of((above == left.begin() ? std::prev(left.end()) : std::prev(above))->first);
    // A tie goes to the angle above; with one angle left both iterators are the same.
    const auto next = distance(below->first) < distance(above->first) ? below : above;
    order.push_back(next->second);
    left.erase(next);
  }
  return order;
}

std::unique_ptr<IterativeAlgorithm> MakeCgls(const SystemMatrix& a, std::span<const double> sums,
                                             const IterativeOptions& options) {
  return std::make_unique<Cgls>(a, sums, options);
}

}  // namespace pelimor
