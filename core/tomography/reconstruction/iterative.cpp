// SIRT, ART, SART and CGLS over the system matrix.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <numbers>
#include <set>
#include <stdexcept>
#include <utility>

#include "tomography/projection/projector.h"
#include "tomography/reconstruction/algorithm_making.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tomography/runtime/work.h"

namespace pelimor {
namespace {

// 1 / v where v > 0, else 0: a ray that meets no cell and a cell that no ray meets take no
// part in the update.
Eigen::VectorXd Inverses(const Eigen::VectorXd& v) {
  return v.unaryExpr([](double e) { return e > 0.0 ? 1.0 / e : 0.0; });
}

// The range values are held in after each step, or nullopt when they are free.
std::optional<ValueRange> BoundsOf(const IterativeOptions& options) {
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

class Sirt final : public IterativeAlgorithm {
 public:
  Sirt(const Projector& a, std::span<const double> sums, const IterativeOptions& options,
       std::unique_ptr<Projector> owned)
      : IterativeAlgorithm(a, sums, options.initial, std::move(owned)),
        relaxation_(options.relaxation.value_or(DefaultRelaxation(Method::kSirt))),
        bounds_(BoundsOf(options)) {
    Eigen::VectorXd sum;
    a.Forward(Eigen::VectorXd::Ones(a.Cols()), sum);
    inverse_row_sums_ = Inverses(sum);
    a.Back(Eigen::VectorXd::Ones(a.Rows()), sum);
    inverse_column_sums_ = Inverses(sum);
    difference_.resize(a.Rows());
    weighted_.resize(a.Rows());
    next_.resize(a.Cols());
    Project();
  }

  // The values the last product led to become the current ones, and their product leads on.
  void Iterate() override {
    x_.swap(next_);
    Project();
  }

 private:
  // A x with the differences, their weights and A^T of those in one product, which a
  // projector that walks its rays does in one walk; and from them the next step's values.
  // The elementwise steps are taken by the products' threads as each stretch is done; on a
  // stretch Eigen works the same elements as over the whole vector.
  void Project() {
    const auto weigh = [&](Eigen::Index first, Eigen::Index count) {
      difference_.segment(first, count) = b_.segment(first, count) - product_.segment(first, count);
      weighted_.segment(first, count) =
          inverse_row_sums_.segment(first, count).cwiseProduct(difference_.segment(first, count));
    };
    const auto step = [&](Eigen::Index first, Eigen::Index count) {
      auto next = next_.segment(first, count);
      next =
          x_.segment(first, count) +
          relaxation_ *
              inverse_column_sums_.segment(first, count).cwiseProduct(back_.segment(first, count));
      if (bounds_)
        next = next.cwiseMax(bounds_->lowest).cwiseMin(bounds_->highest);
    };
    a_.ForwardBack(x_, product_, weigh, weighted_, back_, step);
    residual_ = SafeNorm(difference_);
  }

  double relaxation_;
  std::optional<ValueRange> bounds_;
  Eigen::VectorXd inverse_row_sums_;
  Eigen::VectorXd inverse_column_sums_;
  Eigen::VectorXd difference_;  // b - A x
  Eigen::VectorXd weighted_;    // the differences over the rows' sums
  Eigen::VectorXd next_;        // the values the next step moves to
  Eigen::VectorXd product_, back_;
};

// Kaczmarz is sequential by nature: each row's step needs the values the row before left.
class Art final : public IterativeAlgorithm {
 public:
  Art(const Projector& a, std::span<const double> sums, const IterativeOptions& options,
      std::unique_ptr<Projector> owned)
      : IterativeAlgorithm(a, sums, options.initial, std::move(owned)),
        relaxation_(options.relaxation.value_or(DefaultRelaxation(Method::kArt))),
        bounds_(BoundsOf(options)),
        inverse_row_norms_(std::size_t(a.Rows())) {
    ForEachAngle([&](const RowBlock& block, Eigen::Index first) {
      for (std::size_t k = 0; k + 1 < block.starts.size(); ++k) {
        double norm = 0.0;
        for (int p = block.starts[k]; p < block.starts[k + 1]; ++p)
          norm += block.values[std::size_t(p)] * block.values[std::size_t(p)];
        inverse_row_norms_[std::size_t(first) + k] = norm > 0.0 ? 1.0 / norm : 0.0;
      }
    });
  }

  void Iterate() override {
    ForEachAngle([&](const RowBlock& block, Eigen::Index first) {
      for (std::size_t k = 0; k + 1 < block.starts.size(); ++k) {
        const int from = block.starts[k], to = block.starts[k + 1];
        const double inverse_norm = inverse_row_norms_[std::size_t(first) + k];
        if (inverse_norm == 0.0)
          continue;
        double dot = 0.0;
        for (int p = from; p < to; ++p)
          dot += block.values[std::size_t(p)] * x_[block.columns[std::size_t(p)]];
        const double step = relaxation_ * (b_[first + Eigen::Index(k)] - dot) * inverse_norm;
        for (int p = from; p < to; ++p)
          x_[block.columns[std::size_t(p)]] += step * block.values[std::size_t(p)];
      }
    });
    Bound(x_, bounds_);
    residual_ = Residual(x_);
    ++iteration_;
    // Beyond 2 each row's step overshoots its row by more than it corrects: the values grow
    // without bound, finite for a long while. Far past where they started, that is divergence.
    if (relaxation_ >= 2.0 && std::isfinite(residual_) &&
        residual_ > kDivergedGrowth * std::max(start_, SafeNorm(b_)))
      throw ReconstructionDiverged("the values grew without bound by iteration " +
                                   std::to_string(iteration_));
  }

 private:
  static constexpr double kDivergedGrowth = 1e6;

  template <typename Visit>
  void ForEachAngle(Visit&& visit) const {
    const std::int32_t rays = a_.RaysPerAngle();
    const auto angles = static_cast<std::int32_t>(a_.Rows() / rays);
    for (std::int32_t angle = 0; angle < angles; ++angle)
      visit(a_.AngleRows(angle), Eigen::Index(angle) * rays);
  }

  double relaxation_;
  std::optional<ValueRange> bounds_;
  std::vector<double> inverse_row_norms_;
  double start_ = residual_;  // the residual of the initial values
  int iteration_ = 0;
};

class Sart final : public IterativeAlgorithm {
 public:
  Sart(const Projector& a, std::span<const double> sums, const BeamGeometry& geometry,
       const IterativeOptions& options, std::unique_ptr<Projector> owned)
      : IterativeAlgorithm(a, sums, options.initial, std::move(owned)),
        relaxation_(options.relaxation.value_or(DefaultRelaxation(Method::kSart))),
        bounds_(BoundsOf(options)),
        rays_(geometry.rayCount),
        back_(Eigen::VectorXd::Zero(a.Cols())),
        column_sums_(Eigen::VectorXd::Zero(a.Cols())),
        weighted_(std::size_t(geometry.rayCount)),
        rayNorms_(options.sartWeighting == SartWeighting::kRayNorms),
        support_(options.support) {
    std::vector<double> degrees;
    degrees.reserve(geometry.angles.size());
    for (const Angle& angle : geometry.angles)
      degrees.push_back(angle.degrees);
    order_ = SartAngleOrder(degrees);
    if (a.Rows() != Eigen::Index(rays_) * Eigen::Index(order_.size()) || a.RaysPerAngle() != rays_)
      throw std::invalid_argument("The matrix must have one row per ray of the geometry");
    if (!options.angleOrder.empty()) {
      std::vector<std::int32_t> sorted = options.angleOrder;
      std::sort(sorted.begin(), sorted.end());
      for (std::size_t j = 0; j < sorted.size(); ++j) {
        if (sorted.size() != order_.size() || sorted[j] != std::int32_t(j))
          throw std::invalid_argument("The order of SART's angles must name each angle once");
      }
      order_ = options.angleOrder;
    }
    if (!support_.empty() && Eigen::Index(support_.size()) != a.Cols())
      throw std::invalid_argument("SART's support must hold one flag per cell");
    Eigen::VectorXd sum;
    if (rayNorms_) {
      // sum over each row's entries of their squares, in order.
      sum.resize(a.Rows());
      for (std::int32_t angle = 0; angle < std::int32_t(order_.size()); ++angle) {
        const RowBlock block = a.AngleRows(angle);
        for (std::size_t k = 0; k + 1 < block.starts.size(); ++k) {
          double norm = 0.0;
          for (int p = block.starts[k]; p < block.starts[k + 1]; ++p)
            norm += block.values[std::size_t(p)] * block.values[std::size_t(p)];
          sum[Eigen::Index(angle) * rays_ + Eigen::Index(k)] = norm;
        }
      }
    } else {
      a.Forward(Eigen::VectorXd::Ones(a.Cols()), sum);
    }
    inverse_row_sums_ = Inverses(sum);
  }

  void Iterate() override {
    if (!bounded_) {
      // Later only the cells an angle changes need bounding.
      Bound(x_, bounds_);
      bounded_ = true;
    }
    for (const std::int32_t angle : order_)
      Step(angle);
    residual_ = Residual(x_);
  }

 private:
  // Below this many entries an angle runs on the calling thread (the same steps, so the same
  // bits): at N = 256 the threads' hand-overs cost more than the angle.
  static constexpr std::size_t kParallelEntries = std::size_t{1} << 19;

  // x += relaxation C_a A_a^T R_a (b_a - A_a x) for one angle.
  void Step(std::int32_t angle) {
    const RowBlock block = a_.AngleRows(angle);
    const Eigen::Index first = Eigen::Index(angle) * rays_;
    // 1. Each ray's weighted difference, rays in fixed chunks.
    constexpr std::int32_t kChunk = 256;
    // An angle of a small grid is less work than handing it to the threads.
    const std::size_t entries = std::size_t(block.starts.back() - block.starts.front());
    const auto run = [&](std::int64_t count, const std::function<void(std::int64_t)>& step) {
      if (entries < kParallelEntries) {
        a_.CheckCancel();
        for (std::int64_t i = 0; i < count; ++i)
          step(i);
      } else {
        a_.Parallel(count, step);
      }
    };
    run((rays_ + kChunk - 1) / kChunk, [&](std::int64_t chunk) {
      const auto from_ray = static_cast<std::int32_t>(chunk * kChunk);
      for (std::int32_t k = from_ray; k < std::min(rays_, from_ray + kChunk); ++k) {
        const Eigen::Index row = first + k;
        if (inverse_row_sums_[row] == 0.0) {
          weighted_[std::size_t(k)] = 0.0;
          continue;
        }
        double dot = 0.0;
        for (int p = block.starts[std::size_t(k)]; p < block.starts[std::size_t(k) + 1]; ++p)
          dot += block.values[std::size_t(p)] * x_[block.columns[std::size_t(p)]];
        weighted_[std::size_t(k)] = inverse_row_sums_[row] * (b_[row] - dot);
      }
    });
    // 2. The back projection and the column sums, band by band of cells: within a band each
    // cell takes its rays in order, as one thread would; then each met cell its step.
    run(a_.Bands(), [&](std::int64_t band) {
      const auto b = static_cast<std::int32_t>(band);
      ScatterBand(block, weighted_, b, back_.data(), column_sums_.data());
      for (std::size_t k = 0; k + 1 < block.starts.size(); ++k) {
        for (int p = block.BandBegin(k, b); p < block.BandEnd(k, b); ++p) {
          const int col = block.columns[std::size_t(p)];
          const double column_sum = column_sums_[col];
          if (column_sum == 0.0)
            continue;  // taken already
          if (column_sum > 0.0 && (support_.empty() || support_[std::size_t(col)] != 0))
            x_[col] += relaxation_ * (rayNorms_ ? back_[col] : (1.0 / column_sum) * back_[col]);
          if (bounds_)
            x_[col] = std::min(std::max(x_[col], bounds_->lowest), bounds_->highest);
          back_[col] = 0.0;
          column_sums_[col] = 0.0;
        }
      }
    });
  }

  double relaxation_;
  std::optional<ValueRange> bounds_;
  bool bounded_ = false;
  std::int32_t rays_;
  Eigen::VectorXd inverse_row_sums_;
  std::vector<std::int32_t> order_;
  Eigen::VectorXd back_;
  Eigen::VectorXd column_sums_;
  std::vector<double> weighted_;
  bool rayNorms_;  // else the row and column sums
  std::vector<std::uint8_t> support_;
};

// ||v||^2 as Eigen sums it, or in the extended range where a double would overflow or
// underflow (sums scaled by 1e150 or 1e-200), so that CGLS's ratios stay right.
long double WideSquaredNorm(const Eigen::VectorXd& v) {
  const double fast = v.squaredNorm();
  if (std::isfinite(fast) && (fast > 0.0 || v.isZero(0.0)))
    return fast;
  long double sum = 0;
  for (const double e : v)
    sum += static_cast<long double>(e) * e;
  return sum;
}

// a / b in double where both are doubles, as before, else in the extended range.
double Ratio(long double a, long double b) {
  const auto a_double = static_cast<double>(a);
  const auto b_double = static_cast<double>(b);
  if (a_double == a && b_double == b)
    return a_double / b_double;
  return static_cast<double>(a / b);
}

class Cgls final : public IterativeAlgorithm {
 public:
  Cgls(const Projector& a, std::span<const double> sums, const IterativeOptions& options,
       std::unique_ptr<Projector> owned)
      : IterativeAlgorithm(a, sums, options.initial, std::move(owned)) {
    a.Forward(x_, q_);
    r_ = b_ - q_;
    a.Back(r_, s_);
    p_ = s_;
    gamma_ = WideSquaredNorm(s_);
  }

  void Iterate() override {
    // Once the normal equations are solved, further steps would divide by zero.
    if (gamma_ == 0.0L)
      return;
    a_.Forward(p_, q_);
    const long double q_norm = WideSquaredNorm(q_);
    if (q_norm == 0.0L)
      return;
    const double alpha = Ratio(gamma_, q_norm);
    x_ += alpha * p_;
    r_ -= alpha * q_;
    a_.Back(r_, s_);
    const long double gamma = WideSquaredNorm(s_);
    p_ = s_ + Ratio(gamma, gamma_) * p_;
    gamma_ = gamma;
    residual_ = SafeNorm(r_);
  }

 private:
  Eigen::VectorXd r_;  // b - A x
  Eigen::VectorXd s_;  // A^T r
  Eigen::VectorXd p_, q_;
  long double gamma_;
};

}  // namespace

IterativeAlgorithm::IterativeAlgorithm(const Projector& a, std::span<const double> sums,
                                       std::span<const double> initial,
                                       std::unique_ptr<Projector> owned)
    : owned_(std::move(owned)),
      a_(a),
      b_(sums.data(), Eigen::Index(sums.size())),
      x_(Eigen::VectorXd::Zero(a.Cols())) {
  if (Eigen::Index(sums.size()) != a.Rows())
    throw std::invalid_argument("The sums must be one per row of the matrix");
  if (!initial.empty()) {
    if (Eigen::Index(initial.size()) != a.Cols())
      throw std::invalid_argument("The initial values must be one per column of the matrix");
    for (std::size_t j = 0; j < initial.size(); ++j) {
      if (!std::isfinite(initial[j]))
        throw std::invalid_argument("The initial values must be finite");
      x_[Eigen::Index(j)] = initial[j];
    }
  }
  residual_ = Residual(x_);
}

double IterativeAlgorithm::Residual(const Eigen::VectorXd& x) const {
  Eigen::VectorXd product;
  a_.Forward(x, product);
  return SafeNorm(b_ - product);
}

namespace {}  // namespace

std::unique_ptr<IterativeAlgorithm> MakeSirt(const Projector& a, std::span<const double> sums,
                                             const IterativeOptions& options) {
  return std::make_unique<Sirt>(a, sums, options, nullptr);
}
std::unique_ptr<IterativeAlgorithm> MakeSirt(const SystemMatrix& a, std::span<const double> sums,
                                             const IterativeOptions& options) {
  return detail::OverOwnProjector<Sirt>(MakeMatrixProjector(a, options.threads), sums, options);
}

std::unique_ptr<IterativeAlgorithm> MakeArt(const Projector& a, std::span<const double> sums,
                                            const IterativeOptions& options) {
  return std::make_unique<Art>(a, sums, options, nullptr);
}
std::unique_ptr<IterativeAlgorithm> MakeArt(const SystemMatrix& a, std::span<const double> sums,
                                            const IterativeOptions& options) {
  // A matrix given alone is one block of rows, which ART takes in order.
  return detail::OverOwnProjector<Art>(MakeMatrixProjector(a, options.threads), sums, options);
}

std::unique_ptr<IterativeAlgorithm> MakeSart(const Projector& a, std::span<const double> sums,
                                             const BeamGeometry& geometry,
                                             const IterativeOptions& options) {
  return std::make_unique<Sart>(a, sums, geometry, options, nullptr);
}
std::unique_ptr<IterativeAlgorithm> MakeSart(const SystemMatrix& a, std::span<const double> sums,
                                             const BeamGeometry& geometry,
                                             const IterativeOptions& options) {
  return detail::OverOwnProjector<Sart>(MakeMatrixProjector(a, geometry, options.threads), sums,
                                        geometry, options);
}

std::unique_ptr<IterativeAlgorithm> MakeCgls(const Projector& a, std::span<const double> sums,
                                             const IterativeOptions& options) {
  return std::make_unique<Cgls>(a, sums, options, nullptr);
}
std::unique_ptr<IterativeAlgorithm> MakeCgls(const SystemMatrix& a, std::span<const double> sums,
                                             const IterativeOptions& options) {
  return detail::OverOwnProjector<Cgls>(MakeMatrixProjector(a, options.threads), sums, options);
}

std::vector<std::int32_t> SartAngleOrder(std::span<const double> degrees) {
  constexpr double kHalfTurn = 180.0;
  const double step = kHalfTurn / (std::numbers::phi * std::numbers::phi);
  // (folded angle, index), the angles not yet visited.
  std::set<std::pair<double, std::int32_t>> left;
  for (std::size_t j = 0; j < degrees.size(); ++j) {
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
    const double d = std::fabs(target - angle);
    return std::min(d, kHalfTurn - d);
  };
  const auto first_of = [&left](double angle) {
    return left.lower_bound({angle, std::numeric_limits<std::int32_t>::min()});
  };
  while (!left.empty()) {
    target = std::fmod(target + step, kHalfTurn);
    auto above = first_of(target);
    if (above == left.end())
      above = left.begin();
    auto below =
        first_of((above == left.begin() ? std::prev(left.end()) : std::prev(above))->first);
    const auto next = distance(below->first) < distance(above->first) ? below : above;
    order.push_back(next->second);
    left.erase(next);
  }
  return order;
}

}  // namespace pelimor
