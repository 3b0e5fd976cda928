/*
 * Reconstructs a volume from its projections by repeated forward and back projection, one
 * iteration per call. MakeVolumeIteration checks the input, splits the views into subsets where
 * the method uses them and builds one of four VolumeIteration classes; SIRT and OS-SART share one
 * class, MLEM and OSEM another, differing in the number of subsets. A constructor leaves the start
 * volume and its residual in the base's x_ and residual_, so Values, Residual and Objective can be
 * read before the first Iterate. Iterate then updates these together with the state its method
 * carries from one call to the next.
 */
#include "tomography/reconstruction/volume_iterative.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "text/number_text.h"

namespace pelimor {
namespace {

constexpr int kPowerSteps = 20;
// The power method's estimate approaches the largest eigenvalue from below, and too small a value
// would make the gradient step 1 / lipschitz_ too long, so Tv enlarges it by a tenth.
constexpr double kLipschitzMargin = 1.1;
constexpr int kProximalSteps = 20;
// Each subset keeps its column sums while they take at most this many bytes in all; past it
// they are found again at every use.
constexpr std::uint64_t kKeptSumsBytes = std::uint64_t{1} << 30;

using Vector = std::vector<double>;

std::string Text(double value) {
  return FormatReal(value, {});
}

double Norm(const Vector& v) {
  // Scaled, so that sums near the ends of the double range neither overflow nor vanish.
  double largest = 0;
  for (const double x : v)
    largest = std::max(largest, std::fabs(x));
  // An empty or all-zero vector returns 0 here instead of dividing 0 by 0, and an infinite entry
  // returns infinity instead of the NaN that infinity / infinity would give.
  if (!(largest > 0) || !std::isfinite(largest))
    return largest;
  // For (3, 4) the largest is 4, the sum 0.5625 + 1 = 1.5625, and the result 4 * 1.25 = 5.
  double sum = 0;
  for (const double x : v)
    sum += (x / largest) * (x / largest);
  return largest * std::sqrt(sum);
}

// Unlike Norm this sum is not scaled, and b must be at least as long as a.
double Dot(const Vector& a, const Vector& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += a[i] * b[i];
  return sum;
}

// 1 / v where v > 0, else 0.
Vector Inverse(Vector v) {
  // The 0 gives no weight to a ray that meets no voxel, or to a voxel that no ray of the subset
  // meets, so it drops out of the step instead of dividing by zero.
  for (double& x : v)
    x = x > 0 ? 1 / x : 0.0;
  return v;
}

// Views [first, first + count) of the projections.
struct Subset {
  ViewRange views;
  // Offset and length in the flat projection array, where the rays of one view lie together; they
  // must match views, since the projector takes the range and the loops take these.
  std::size_t firstRay, rays;
};

// count consecutive blocks of views, in the order of their bit-reversed indices, which spreads
// the blocks over the turn (0, 8, 4, 12, ... of 16).
std::vector<Subset> Subsets(const VolumeGeometry& g, std::int32_t count) {
  std::vector<std::int32_t> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  int bits = 0;
  // The smallest width that holds every index: 0 bits for one subset, 3 bits for 5.
  while ((1 << bits) < count)
    ++bits;
  auto reversed = [bits](std::int32_t m) {
    std::int32_t r = 0;
    for (int b = 0; b < bits; ++b)
      r |= ((m >> b) & 1) << (bits - 1 - b);
    return r;
  };
  // Different indices have different reversals, so this remains a full permutation when count is
  // not a power of two: 5 subsets have the keys 0, 4, 2, 6, 1 and come out as 0, 4, 2, 1, 3.
  std::sort(order.begin(), order.end(),
            [&](std::int32_t a, std::int32_t b) { return reversed(a) < reversed(b); });
  const std::int64_t views = g.Views();
  const auto per_view = std::size_t(g.RaysPerView());
  std::vector<Subset> subsets;
  for (const std::int32_t m : order) {
    // One block's end is the next one's first, so each view falls in exactly one block even when
    // the division leaves a remainder: 10 views in 4 blocks give [0, 2), [2, 5), [5, 7), [7, 10).
    // No block is empty as long as count is at most the views.
    const std::int64_t first = views * m / count, end = views * (m + 1) / count;
    subsets.push_back(
        {{first, end - first}, std::size_t(first) * per_view, std::size_t(end - first) * per_view});
  }
  return subsets;
}

// Wraps the projector so that each product returns a new vector of the right size. It holds a
// reference, so the projector has to outlive it.
class Products {
 public:
  explicit Products(const VolumeProjector& a) : a_(a) {}
  Vector Forward(const Vector& x, ViewRange views = {}) const {
    // A negative count stands for the views from first to the last; it is resolved here just to
    // size the result, and the projector gets the range unchanged.
    const std::int64_t count = views.count < 0 ? a_.Geometry().Views() - views.first : views.count;
    Vector y(std::size_t(count) * std::size_t(a_.Geometry().RaysPerView()));
    a_.Forward(x, y, views);
    return y;
  }
  Vector Back(const Vector& y, ViewRange views = {}) const {
    // Even for a range of views the result covers the whole volume, while y holds the rays of that
    // range alone.
    Vector x(std::size_t(a_.Voxels()));
    a_.Back(y, x, views);
    return x;
  }

 private:
  const VolumeProjector& a_;
};

// The floor at 0 comes before the clip, so the clip has the last word: with non_negative and a
// clip of [-2, -1], a value of -3 becomes 0 and then -1. std::clamp needs lowest <= highest, which
// Validate ensures.
void Constrain(Vector& x, bool non_negative, const std::optional<ValueRange>& clip) {
  for (double& v : x) {
    if (non_negative && v < 0)
      v = 0;
    if (clip)
      v = std::clamp(v, clip->lowest, clip->highest);
  }
}

// Sirt, Cgls and Osem call this after changing x_, so after a throw Values() shows the diverged
// volume; Tv tests its candidate before x_ takes it.
void RequireFinite(const Vector& x) {
  for (const double v : x)
    if (!std::isfinite(v))
      throw std::runtime_error("The iteration diverged: a value is no longer finite (" + Text(v) +
                               "); try a smaller relaxation");
}

// With one subset this is SIRT, with several OS-SART. The members' order matters: rowWeights_ is
// computed through products_, which must therefore be declared, and so initialised, before it.
class Sirt final : public VolumeIteration {
 public:
  Sirt(const VolumeProjector& a, std::span<const double> b, const VolumeIterativeOptions& o,
       std::vector<Subset> subsets)
      : VolumeIteration(a, b, o.initial),
        products_(a),
        relaxation_(o.relaxation.value_or(1.0)),
        nonNegative_(o.nonNegative),
        clip_(o.clip),
        subsets_(std::move(subsets)),
        rowWeights_(Inverse(products_.Forward(Vector(x_.size(), 1.0)))) {
    // Eight bytes per voxel and subset: 256^3 voxels take 2^27 bytes, so up to 8 subsets are kept,
    // and with 9 none are.
    keep_ = std::uint64_t(subsets_.size()) * x_.size() * 8 <= kKeptSumsBytes;
    if (keep_)
      for (const Subset& s : subsets_)
        columnWeights_.push_back(ColumnWeights(s));
    // Gives the start volume its residual and the first single-subset step its difference.
    difference_ = Difference(x_, residual_);
  }

  void Iterate() override {
    // With one subset x_ has not changed since difference_ was computed, so an iteration needs one
    // forward projection, the one at its end.
    if (subsets_.size() == 1) {
      Step(subsets_[0], difference_, keep_ ? columnWeights_[0] : ColumnWeights(subsets_[0]));
    } else {
      for (std::size_t m = 0; m < subsets_.size(); ++m) {
        const Subset& s = subsets_[m];
        // Each subset must project x_ afresh, because the subset before it has just changed the
        // volume; difference_ would be out of date here.
        const Vector part = products_.Forward(x_, s.views);
        Vector difference(s.rays);
        for (std::size_t i = 0; i < s.rays; ++i)
          difference[i] = b_[s.firstRay + i] - part[i];
        Step(s, difference, keep_ ? columnWeights_[m] : ColumnWeights(s));
      }
    }
    RequireFinite(x_);
    // Uses all the views after the last subset's step, so residual_ belongs to the final x_ and
    // not to a volume between subsets.
    difference_ = Difference(x_, residual_);
  }

 private:
  // Back-projecting ones adds up each voxel's weights over the subset's rays, which are its column
  // sums. They differ from subset to subset, unlike a ray's row sum.
  Vector ColumnWeights(const Subset& s) const {
    return Inverse(products_.Back(Vector(s.rays, 1.0), s.views));
  }

  // x += relaxation C A^T R d over the subset's rays (d the subset's b - A x).
  void Step(const Subset& s, Vector difference, const Vector& column_weights) {
    // rowWeights_ covers all the projections, hence the offset by firstRay. The difference is a
    // copy, so scaling it in place leaves difference_ as it was.
    for (std::size_t i = 0; i < s.rays; ++i)
      difference[i] *= rowWeights_[s.firstRay + i];
    const Vector back = products_.Back(difference, s.views);
    for (std::size_t j = 0; j < x_.size(); ++j)
      x_[j] += relaxation_ * column_weights[j] * back[j];
    // Applied after each subset, so that the next one projects values already within the limits.
    Constrain(x_, nonNegative_, clip_);
  }

  Products products_;
  double relaxation_;
  bool nonNegative_;
  std::optional<ValueRange> clip_;
  std::vector<Subset> subsets_;
  Vector rowWeights_;
  bool keep_ = true;
  std::vector<Vector> columnWeights_;
  // b - A x for the current x_, renewed at the end of each Iterate and read by the single-subset
  // step.
  Vector difference_;
};

// Of the options only the initial volume is used here. The state must stay in step: r_ is b - A x,
// s_ is A^T r_, gamma_ is the squared norm of s_, and p_ is the next search direction.
class Cgls final : public VolumeIteration {
 public:
  Cgls(const VolumeProjector& a, std::span<const double> b, const VolumeIterativeOptions& o)
      : VolumeIteration(a, b, o.initial), products_(a) {
    r_ = Difference(x_, residual_);
    s_ = products_.Back(r_);
    // With no earlier direction to combine with, the first one is the steepest descent s_.
    p_ = s_;
    gamma_ = Dot(s_, s_);
  }

  void Iterate() override {
    // The negated test also stops on NaN. Nothing has changed by then, so further calls leave the
    // volume and the residual as they are.
    if (!(gamma_ > 0))
      return;  // A^T r = 0: the least-squares values are reached
    const Vector q = products_.Forward(p_);
    const double qq = Dot(q, q);
    // A direction whose projection vanishes gives no step length, and alpha would divide by zero.
    if (!(qq > 0))
      return;
    // The step that minimises the residual along p_. For one voxel with A = 2, b = 6 and x = 0: r
    // = 6, s = p = 12, gamma = 144, q = 24, qq = 576, so alpha = 0.25 and x becomes 3, the exact
    // solution.
    const double alpha = gamma_ / qq;
    for (std::size_t j = 0; j < x_.size(); ++j)
      x_[j] += alpha * p_[j];
    // Follows the change of x_ by recurrence, which saves a second forward projection; the same
    // alpha must be used in both loops.
    for (std::size_t i = 0; i < r_.size(); ++i)
      r_[i] -= alpha * q[i];
    RequireFinite(x_);
    s_ = products_.Back(r_);
    const double gamma = Dot(s_, s_);
    // Needs the previous gamma_, so gamma_ is replaced only after the directions are updated.
    const double beta = gamma / gamma_;
    for (std::size_t j = 0; j < p_.size(); ++j)
      p_[j] = s_[j] + beta * p_[j];
    gamma_ = gamma;
    residual_ = Norm(r_);
  }

 private:
  Products products_;
  Vector r_, s_, p_;
  double gamma_ = 0;
};

// sum over the rays of A x - b ln(A x), with 0 ln 0 = 0 and the rays that meet no voxel left
// out.
double NegativeLogLikelihood(const Vector& counts, const Vector& product) {
  double sum = 0;
  for (std::size_t i = 0; i < product.size(); ++i) {
    const double p = product[i];
    // A ray with a count of 0 still adds its product p; the logarithm is taken only where both the
    // count and p are above 0.
    if (p > 0)
      sum += p - (counts[i] > 0 ? counts[i] * std::log(p) : 0.0);
  }
  return sum;
}

// With one subset this is MLEM, with several OSEM. The update multiplies, so values that start
// non-negative stay so, and a voxel that reaches 0 stays at 0.
class Osem final : public VolumeIteration {
 public:
  Osem(const VolumeProjector& a, std::span<const double> b, const VolumeIterativeOptions& o,
       std::vector<Subset> subsets)
      : VolumeIteration(a, b, o.initial), products_(a), subsets_(std::move(subsets)) {
    // Negative projections count as 0 in the ratios and in the likelihood, while the residual in
    // Measure still compares with b_ as given.
    counts_.assign(b.begin(), b.end());
    for (double& c : counts_)
      c = std::max(c, 0.0);
    keep_ = std::uint64_t(subsets_.size()) * x_.size() * 8 <= kKeptSumsBytes;
    double total = 0;
    for (const Subset& s : subsets_) {
      Vector sensitivity = products_.Back(Vector(s.rays, 1.0), s.views);
      // Summed over the subsets, whether they are kept or not, this gives the sum of all the
      // entries of A, which the uniform start needs.
      total += std::accumulate(sensitivity.begin(), sensitivity.end(), 0.0);
      if (keep_)
        sensitivities_.push_back(std::move(sensitivity));
    }
    // The base's zero volume could never grow under a multiplying update. A uniform value of mass
    // / total makes the projections sum to the mass: with mass 100 and total 50 each voxel starts
    // at 2.
    if (o.initial.empty()) {
      const double mass = std::accumulate(counts_.begin(), counts_.end(), 0.0);
      std::fill(x_.begin(), x_.end(), total > 0 ? mass / total : 0.0);
    } else if (std::any_of(x_.begin(), x_.end(), [](double v) { return v < 0; })) {
      throw std::invalid_argument("The initial values of MLEM and OSEM must not be negative");
    }
    Measure();
  }

  void Iterate() override {
    for (std::size_t m = 0; m < subsets_.size(); ++m) {
      const Subset& s = subsets_[m];
      Vector ratio = products_.Forward(x_, s.views);
      for (std::size_t i = 0; i < s.rays; ++i) {
        const double count = counts_[s.firstRay + i];
        // A count of 6 over a product of 3 gives 2, which pulls the ray's voxels up. A ray with no
        // product gives 0 instead of dividing by zero.
        ratio[i] = ratio[i] > 0 && count != 0 ? count / ratio[i] : 0.0;
      }
      const Vector back = products_.Back(ratio, s.views);
      // Named so that it outlives the reference below; it stays empty when the kept sums are used.
      const Vector sensitivity = keep_ ? Vector() : products_.Back(Vector(s.rays, 1.0), s.views);
      const Vector& sens = keep_ ? sensitivities_[m] : sensitivity;
      // The ratios' average, weighted by the subset's rays, scales the voxel: back = 3 and sens =
      // 2 multiply it by 1.5. A voxel that the subset does not see keeps its value.
      for (std::size_t j = 0; j < x_.size(); ++j)
        if (sens[j] > 0)
          x_[j] *= back[j] / sens[j];
    }
    RequireFinite(x_);
    Measure();
  }

  double Objective() const override { return objective_; }

 private:
  // One forward projection serves both the residual and the objective.
  void Measure() {
    const Vector product = products_.Forward(x_);
    Vector difference(product.size());
    for (std::size_t i = 0; i < product.size(); ++i)
      difference[i] = b_[i] - product[i];
    residual_ = Norm(difference);
    objective_ = NegativeLogLikelihood(counts_, product);
  }

  Products products_;
  std::vector<Subset> subsets_;
  Vector counts_;
  bool keep_ = true;
  std::vector<Vector> sensitivities_;
  double objective_ = 0;
};

// The isotropic TV's dual on the volume: each voxel's differences to its neighbour along x,
// y and z (0 at the last voxel of each line).
struct Dual {
  Vector x, y, z;
};

// Each iteration takes a gradient step on the data term from y_, then solves the TV part in
// Proximal. x_ is the best volume so far, and y_ the extrapolated point, which need not be
// non-negative or lower the objective.
class Tv final : public VolumeIteration {
 public:
  Tv(const VolumeProjector& a, std::span<const double> b, const VolumeIterativeOptions& o)
      : VolumeIteration(a, b, o.initial),
        products_(a),
        shape_(a.Geometry().volume),
        lambda_(o.lambda.value_or(DefaultVolumeTvLambda(a.Geometry()))),
        nonNegative_(o.nonNegative),
        y_(x_),
        previous_(x_) {
    // ||A||^2 from below by the power method on A^T A, from the all-ones volume.
    Vector v(x_.size(), 1.0);
    double norm = 0;
    // v has length 1 before each product, so the length of A^T A v estimates the largest
    // eigenvalue. If A is 0 the first product vanishes, the next pass breaks, and norm stays 0,
    // which Iterate tests for.
    for (int k = 0; k < kPowerSteps; ++k) {
      const double length = Norm(v);
      if (!(length > 0))
        break;
      for (double& e : v)
        e /= length;
      v = products_.Back(products_.Forward(v));
      norm = Norm(v);
    }
    lipschitz_ = norm * kLipschitzMargin;
    dual_ = {Vector(x_.size(), 0.0), Vector(x_.size(), 0.0), Vector(x_.size(), 0.0)};
    Measure();
  }

  void Iterate() override {
    if (!(lipschitz_ > 0))
      return;  // A is 0: nothing to fit
    // The gradient is taken at y_, not at x_, and with the sign A y - b, opposite to that of
    // Difference.
    const Vector product = products_.Forward(y_);
    Vector difference(product.size());
    for (std::size_t i = 0; i < product.size(); ++i)
      difference[i] = product[i] - b_[i];
    const Vector gradient = products_.Back(difference);
    Vector z(x_.size());
    for (std::size_t j = 0; j < z.size(); ++j)
      z[j] = y_[j] - gradient[j] / lipschitz_;
    z = Proximal(z, lambda_ / lipschitz_);
    RequireFinite(z);
    // Monotone FISTA (Beck and Teboulle, IEEE TIP 18, 2009): the step is taken only where it
    // lowers the objective, and the momentum still follows z.
    double residual_z = 0;
    Difference(z, residual_z);
    const double objective_z = 0.5 * residual_z * residual_z + lambda_ * TotalVariation(z);
    // A tie counts as lower, so z is also taken when the objective stays equal.
    const bool lower = objective_z <= objective_;
    const double t = (1 + std::sqrt(1 + 4 * t_ * t_)) / 2;
    // Must come before x_ changes; when z is refused, previous_ equals x_ and the last term below
    // vanishes.
    previous_ = x_;
    if (lower) {
      x_ = z;
      residual_ = residual_z;
      objective_ = objective_z;
    }
    // When z was taken, z - x_ is 0 and the usual momentum remains; when refused, y_ moves from x_
    // towards z. In the first iteration t_ = 1 and t = 1.618, so y_ is x_ after a taken step, or
    // x_ + 0.618 (z - x_) after a refused one.
    for (std::size_t j = 0; j < x_.size(); ++j)
      y_[j] = x_[j] + (t_ / t) * (z[j] - x_[j]) + ((t_ - 1) / t) * (x_[j] - previous_[j]);
    t_ = t;
  }

  double Objective() const override { return objective_; }

 private:
  std::size_t Index(std::int32_t k, std::int32_t r, std::int32_t c) const {
    // Columns run fastest and slices slowest: with 3 rows and 4 columns, (1, 2, 3) is (1 * 3 + 2)
    // * 4 + 3 = 23. Widening before multiplying keeps large volumes from overflowing 32 bits.
    return (std::size_t(k) * std::size_t(shape_.rows) + std::size_t(r)) *
               std::size_t(shape_.columns) +
           std::size_t(c);
  }

  // L(d): each voxel's three differences minus those of its neighbours before it.
  Vector Divergence(const Dual& d) const {
    // The transpose of Differences; the two must change together, or the dual step is no longer a
    // gradient step. A line of three voxels with d.x = (1, 0.5, 0) gives (1, -0.5, -0.5).
    Vector out(x_.size());
    const std::size_t row = std::size_t(shape_.columns), slice = row * std::size_t(shape_.rows);
    for (std::int32_t k = 0; k < shape_.slices; ++k)
      for (std::int32_t r = 0; r < shape_.rows; ++r)
        for (std::int32_t c = 0; c < shape_.columns; ++c) {
          const std::size_t j = Index(k, r, c);
          double v = d.x[j] + d.y[j] + d.z[j];
          if (c > 0)
            v -= d.x[j - 1];
          if (r > 0)
            v -= d.y[j - row];
          if (k > 0)
            v -= d.z[j - slice];
          out[j] = v;
        }
    return out;
  }

  // The differences to the next voxel along x, y and z (0 past the last).
  void Differences(const Vector& x, std::int32_t k, std::int32_t r, std::int32_t c, double& dx,
                   double& dy, double& dz) const {
    const std::size_t j = Index(k, r, c);
    const std::size_t row = std::size_t(shape_.columns), slice = row * std::size_t(shape_.rows);
    dx = c + 1 < shape_.columns ? x[j] - x[j + 1] : 0.0;
    dy = r + 1 < shape_.rows ? x[j] - x[j + row] : 0.0;
    dz = k + 1 < shape_.slices ? x[j] - x[j + slice] : 0.0;
  }

  // The root joins a voxel's three differences, which makes the measure isotropic: differences of
  // 3, 4 and 0 add 5, not 7.
  double TotalVariation(const Vector& x) const {
    double sum = 0;
    for (std::int32_t k = 0; k < shape_.slices; ++k)
      for (std::int32_t r = 0; r < shape_.rows; ++r)
        for (std::int32_t c = 0; c < shape_.columns; ++c) {
          double dx, dy, dz;
          Differences(x, k, r, c, dx, dy, dz);
          sum += std::sqrt(dx * dx + dy * dy + dz * dz);
        }
    return sum;
  }

  Vector Clamp(Vector v) const {
    if (nonNegative_)
      for (double& e : v)
        e = std::max(e, 0.0);
    return v;
  }

  // argmin 1/2 ||x - z||^2 + mu TV(x) (over x >= 0 with nonNegative): fast gradient projection
  // on the dual (Beck and Teboulle), warm-started from the last call's dual.
  Vector Proximal(const Vector& z, double mu) {
    // With no TV weight the answer is z itself within the constraint, and the step below would
    // divide by zero.
    if (mu == 0)
      return Clamp(z);
    // A voxel has six neighbours in 3D, so ||L||^2 <= 12.
    const double step = 1 / (12 * mu);
    // last is the latest dual within its bounds, r the extrapolated one from which the next step
    // starts.
    Dual r = dual_, last = dual_;
    double t = 1;
    Vector x;
    // Recovers the volume that belongs to a dual: z - mu L(d), then the constraint.
    auto shrink = [&](const Vector& v, const Vector& divergence) {
      Vector out(v.size());
      for (std::size_t j = 0; j < v.size(); ++j)
        out[j] = v[j] - mu * divergence[j];
      return Clamp(std::move(out));
    };
    for (int step_k = 0; step_k < kProximalSteps; ++step_k) {
      x = shrink(z, Divergence(r));
      Dual next{Vector(x.size()), Vector(x.size()), Vector(x.size())};
      for (std::int32_t k = 0; k < shape_.slices; ++k)
        for (std::int32_t row = 0; row < shape_.rows; ++row)
          for (std::int32_t c = 0; c < shape_.columns; ++c) {
            const std::size_t j = Index(k, row, c);
            double dx, dy, dz;
            Differences(x, k, row, c, dx, dy, dz);
            // The last voxel of a line has no next neighbour, so its dual stays 0; Divergence
            // relies on this when it adds d.x[j] without a test.
            double px = c + 1 < shape_.columns ? r.x[j] + step * dx : 0.0;
            double py = row + 1 < shape_.rows ? r.y[j] + step * dy : 0.0;
            double pz = k + 1 < shape_.slices ? r.z[j] + step * dz : 0.0;
            if (!std::isfinite(step)) {
              // A mu so small that the step overflows: only the differences' direction is left.
              const double size = std::sqrt(dx * dx + dy * dy + dz * dz);
              if (size > 0) {
                px = dx / size;
                py = dy / size;
                pz = dz / size;
              }
            }
            // Projects each voxel's triple onto the unit ball, the dual's constraint for isotropic
            // TV: (3, 4, 0) becomes (0.6, 0.8, 0), and shorter triples stay as they are.
            const double length = std::sqrt(px * px + py * py + pz * pz);
            if (length > 1) {
              px /= length;
              py /= length;
              pz /= length;
            }
            next.x[j] = px;
            next.y[j] = py;
            next.z[j] = pz;
          }
      const double t_next = (1 + std::sqrt(1 + 4 * t * t)) / 2;
      // Is 0 in the first pass, where t = 1, and about 0.28 in the second. last still holds the
      // previous pass's dual in the loop below, so it may be replaced only afterwards.
      const double momentum = (t - 1) / t_next;
      for (std::size_t j = 0; j < x.size(); ++j) {
        r.x[j] = next.x[j] + momentum * (next.x[j] - last.x[j]);
        r.y[j] = next.y[j] + momentum * (next.y[j] - last.y[j]);
        r.z[j] = next.z[j] + momentum * (next.z[j] - last.z[j]);
      }
      last = std::move(next);
      t = t_next;
    }
    // Stores last and not r, since extrapolation can carry r outside the unit ball; the returned
    // volume comes from the same dual.
    dual_ = last;
    return shrink(z, Divergence(last));
  }

  void Measure() {
    // Called for its norm alone; the difference it returns is dropped.
    Difference(x_, residual_);
    objective_ = 0.5 * residual_ * residual_ + lambda_ * TotalVariation(x_);
  }

  Products products_;
  VolumeShape shape_;
  double lambda_;
  bool nonNegative_;
  double lipschitz_ = 0;
  Vector y_, previous_;
  double t_ = 1;
  // Kept between iterations: successive problems differ little, so starting from the last dual
  // makes the fixed number of proximal steps go further.
  Dual dual_;
  double objective_ = 0;
};

// Runs before a method is built, so the constructors can index b and the initial volume without
// checks of their own. The relaxation, clip and subsets are checked for every method, even one
// that ignores them, but lambda just for TV.
void Validate(VolumeMethod method, const VolumeProjector& a, std::span<const double> b,
              const VolumeIterativeOptions& o) {
  const VolumeGeometry& g = a.Geometry();
  if (b.size() != std::size_t(g.Rays()))
    throw std::invalid_argument(
        "The projections must hold views x rows x columns = " + std::to_string(g.Rays()) +
        " values (they hold " + std::to_string(b.size()) + ")");
  for (const double v : b)
    if (!std::isfinite(v))
      throw std::invalid_argument("The projections must be finite (one is " + Text(v) + ")");
  if (!o.initial.empty() && o.initial.size() != std::size_t(g.volume.Voxels()))
    throw std::invalid_argument(
        "The initial volume must hold Nz x Ny x Nx = " + std::to_string(g.volume.Voxels()) +
        " values (it holds " + std::to_string(o.initial.size()) + ")");
  for (const double v : o.initial)
    if (!std::isfinite(v))
      throw std::invalid_argument("The initial volume must be finite (one value is " + Text(v) +
                                  ")");
  if (o.relaxation && !(std::isfinite(*o.relaxation) && *o.relaxation > 0))
    throw std::invalid_argument("The relaxation must be finite and above 0 (it is " +
                                Text(*o.relaxation) + ")");
  if (o.clip && !(std::isfinite(o.clip->lowest) && std::isfinite(o.clip->highest) &&
                  o.clip->lowest <= o.clip->highest))
    throw std::invalid_argument(
        "The clip range must be finite, its low end not above its high "
        "end");
  // The upper limit leaves at least one view for each subset.
  if (o.subsets && (*o.subsets < 1 || *o.subsets > g.Views()))
    throw std::invalid_argument("The subsets must be from 1 to the " + std::to_string(g.Views()) +
                                " views (they are " + std::to_string(*o.subsets) + ")");
  if (method == VolumeMethod::kTv && o.lambda && !(std::isfinite(*o.lambda) && *o.lambda >= 0))
    throw std::invalid_argument("The TV weight lambda must be 0 or more and finite (it is " +
                                Text(*o.lambda) + ")");
}

}  // namespace

double DefaultVolumeTvLambda(const VolumeGeometry& g) {
  const double l = g.blockLength;
  // A block length of 1 with 90 views gives 2; a length of 0.5 with 180 views gives 2 * 0.25 * 2 =
  // 1.
  return 2 * l * l * double(g.Views()) / 90;
}

std::optional<VolumeMethod> VolumeMethodFromName(std::string_view name) {
  // Compares with VolumeMethodName, so the spelling is kept in one place; a new method must be
  // added to this list as well as to the switch. The match is exact, including case.
  for (const VolumeMethod m : {VolumeMethod::kSirt, VolumeMethod::kCgls, VolumeMethod::kOsSart,
                               VolumeMethod::kMlem, VolumeMethod::kOsem, VolumeMethod::kTv})
    if (VolumeMethodName(m) == name)
      return m;
  return std::nullopt;
}

std::string_view VolumeMethodName(VolumeMethod method) {
  switch (method) {
    case VolumeMethod::kSirt:
      return "sirt";
    case VolumeMethod::kCgls:
      return "cgls";
    case VolumeMethod::kOsSart:
      return "os-sart";
    case VolumeMethod::kMlem:
      return "mlem";
    case VolumeMethod::kOsem:
      return "osem";
    case VolumeMethod::kTv:
      return "tv";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

VolumeIteration::VolumeIteration(const VolumeProjector& a, std::span<const double> projections,
                                 const std::vector<double>& initial)
    : a_(a), b_(projections), x_(initial) {
  // An empty initial volume means a start from zeros, which Osem then replaces with its uniform
  // one.
  if (x_.empty())
    x_.assign(std::size_t(a.Voxels()), 0.0);
}

std::vector<double> VolumeIteration::Difference(const std::vector<double>& x, double& norm) const {
  // Sized by the projections, which Validate has matched to the geometry's rays, because the
  // product covers all the views.
  Vector y(b_.size());
  a_.Forward(x, y);
  for (std::size_t i = 0; i < y.size(); ++i)
    y[i] = b_[i] - y[i];
  norm = Norm(y);
  return y;
}

std::unique_ptr<VolumeIteration> MakeVolumeIteration(VolumeMethod method, const VolumeProjector& a,
                                                     std::span<const double> b,
                                                     const VolumeIterativeOptions& o) {
  // Comes first, since the subsets and the constructors rely on the checked sizes and ranges.
  Validate(method, a, b, o);
  const VolumeGeometry& g = a.Geometry();
  // Rounds up, so that no default subset exceeds kViewsPerSubset views: 20 views give 1 subset, 21
  // give 2, and 90 give (90 + 19) / 20 = 5.
  const auto by_default =
      std::int32_t(std::max<std::int64_t>(1, (g.Views() + kViewsPerSubset - 1) / kViewsPerSubset));
  switch (method) {
    case VolumeMethod::kSirt:
      // One subset whatever o.subsets says; MLEM below does the same.
      return std::make_unique<Sirt>(a, b, o, Subsets(g, 1));
    case VolumeMethod::kOsSart:
      return std::make_unique<Sirt>(a, b, o, Subsets(g, o.subsets.value_or(by_default)));
    case VolumeMethod::kCgls:
      return std::make_unique<Cgls>(a, b, o);
    case VolumeMethod::kMlem:
      return std::make_unique<Osem>(a, b, o, Subsets(g, 1));
    case VolumeMethod::kOsem:
      return std::make_unique<Osem>(a, b, o, Subsets(g, o.subsets.value_or(by_default)));
    case VolumeMethod::kTv:
      return std::make_unique<Tv>(a, b, o);
  }
  throw std::invalid_argument("No such method");
}

}  // namespace pelimor
