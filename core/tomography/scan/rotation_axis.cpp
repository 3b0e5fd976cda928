#include "tomography/scan/rotation_axis.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tomography/reconstruction/reconstruction.h"
#include "tomography/scan/scan_error.h"
#include "tomography/scan/scan_geometry.h"
#include "tomography/scan/stripes.h"
#include "tomography/scan/window_median.h"

namespace pelimor {
namespace {

struct ViewPair {
  std::size_t first, opposite;
  double mismatch;  // degrees off 180
};

// Each view's partner nearest 180 degrees on, the closest pairs first.
std::vector<ViewPair> OppositePairs(std::span<const double> theta) {
  std::vector<ViewPair> pairs;
  for (std::size_t v = 0; v < theta.size(); ++v) {
    std::size_t best = v;
    double mismatch = kOppositeViewTolerance;
    for (std::size_t w = 0; w < theta.size(); ++w) {
      const double off = std::fabs(theta[w] - theta[v] - 180.0);
      if (w != v && off <= mismatch) {
        best = w;
        mismatch = off;
      }
    }
    if (best != v)
      pairs.push_back({v, best, mismatch});
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const ViewPair& a, const ViewPair& b) { return a.mismatch < b.mismatch; });
  return pairs;
}

// A profile less its background, the mean of its outer columns (an eighth at each end), so that
// the zeros beyond its ends continue it: less the whole mean, the correlation's falling overlap
// would pull the shift towards 0.
std::vector<double> LessBackground(std::vector<double> profile) {
  const std::size_t edge = std::max<std::size_t>(1, profile.size() / 8);
  long double sum = 0;
  for (std::size_t j = 0; j < edge; ++j)
    sum += static_cast<long double>(profile[j]) + profile[profile.size() - 1 - j];
  const double background = static_cast<double>(sum / static_cast<long double>(2 * edge));
  for (double& p : profile)
    p -= background;
  return profile;
}

}  // namespace

double FindCenterByRegistration(std::span<const double> sinogram, std::int64_t views,
                                std::int64_t columns, std::span<const double> theta) {
  if (sinogram.size() != std::size_t(views * columns) || theta.size() != std::size_t(views))
    throw ScanError("the sinogram needs one row of the columns for each angle of theta");
  std::vector<ViewPair> pairs = OppositePairs(theta);
  if (pairs.empty())
    throw ScanError(
        "finding the centre by registration needs two views 180 degrees apart (within " +
        std::to_string(int(kOppositeViewTolerance)) + " degree); theta has none");
  if (columns < 3)
    throw ScanError("finding the centre needs at least 3 detector columns");
  pairs.resize(std::min<std::size_t>(pairs.size(), 16));
  const std::int64_t lags = columns - 1;
  // correlation[d + lags]: sum over x of p(x + d) q(x), q the opposite view mirrored.
  std::vector<double> correlation(std::size_t(2 * lags + 1), 0.0);
  const std::size_t width = std::size_t(columns);
  // A dead column would otherwise dominate the correlation with its own mirror image.
  const std::vector<unsigned char> stripe = StripeColumns(sinogram, views, columns);
  auto profile = [&](std::size_t view) {
    std::vector<double> values(sinogram.begin() + std::ptrdiff_t(view * width),
                               sinogram.begin() + std::ptrdiff_t((view + 1) * width));
    MendColumns(values, stripe);
    return LessBackground(std::move(values));
  };
  for (const ViewPair& pair : pairs) {
    const std::vector<double> p = profile(pair.first);
    std::vector<double> q = profile(pair.opposite);
    std::reverse(q.begin(), q.end());
    for (std::int64_t d = -lags; d <= lags; ++d) {
      double sum = 0;
      const std::int64_t x0 = std::max<std::int64_t>(0, -d);
      const std::int64_t x1 = std::min(columns, columns - d);
      for (std::int64_t x = x0; x < x1; ++x)
        sum += p[std::size_t(x + d)] * q[std::size_t(x)];
      correlation[std::size_t(d + lags)] += sum;
    }
  }
  // The axis within the middle half of the detector: lags up to columns / 2.
  const std::int64_t reach = std::max<std::int64_t>(1, columns / 2);
  std::size_t peak = std::size_t(lags - reach);
  for (std::size_t j = peak; j <= std::size_t(lags + reach); ++j) {
    if (correlation[j] > correlation[peak])
      peak = j;
  }
  // Between the samples the correlation is read by its band-limited (sinc) interpolant, whose
  // maximum near the peak a golden-section search finds: a parabola through three samples
  // would pull the answer towards whole pixels, the peak being a cusp for sharp edges.
  auto at = [&](double lag) {
    double sum = 0;
    for (std::size_t j = 0; j < correlation.size(); ++j) {
      const double x = std::numbers::pi * (lag - (double(j) - double(lags)));
      sum += correlation[j] * (x == 0 ? 1.0 : std::sin(x) / x);
    }
    return sum;
  };
  const double middle = double(std::int64_t(peak) - lags);
  double low = middle - 1, high = middle + 1;
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  double a = high - ratio * (high - low), b = low + ratio * (high - low);
  double fa = at(a), fb = at(b);
  for (int step = 0; step < 48; ++step) {
    if (fa > fb) {
      high = b;
      b = a;
      fb = fa;
      a = high - ratio * (high - low);
      fa = at(a);
    } else {
      low = a;
      a = b;
      fa = fb;
      b = low + ratio * (high - low);
      fb = at(b);
    }
  }
  const double shift = (low + high) / 2;
  return (double(columns - 1) + shift) / 2.0;
}

namespace {

// Donath's entropy of the values inside the inscribed circle, over a histogram fixed for the
// whole search so that the scores compare.
struct Histogram {
  double lowest, highest;
  std::size_t bins = 256;
};

std::vector<unsigned char> InscribedCircle(std::int64_t n) {
  std::vector<unsigned char> inside(std::size_t(n * n));
  const double middle = double(n - 1) / 2.0, radius = double(n) / 2.0;
  for (std::int64_t r = 0; r < n; ++r) {
    for (std::int64_t c = 0; c < n; ++c) {
      const double dx = double(c) - middle, dy = double(r) - middle;
      inside[std::size_t(r * n + c)] = dx * dx + dy * dy <= radius * radius ? 1 : 0;
    }
  }
  return inside;
}

double Entropy(std::span<const double> values, std::span<const unsigned char> inside,
               const Histogram& h) {
  std::vector<double> counts(h.bins, 0.0);
  double total = 0;
  const double scale = double(h.bins) / (h.highest - h.lowest);
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (!inside[j])
      continue;
    const double at = std::floor((values[j] - h.lowest) * scale);
    const auto bin = std::size_t(std::clamp(at, 0.0, double(h.bins - 1)));
    counts[bin] += 1;
    total += 1;
  }
  double entropy = 0;
  for (double count : counts) {
    if (count > 0) {
      const double p = count / total;
      entropy -= p * std::log(p);
    }
  }
  return entropy;
}

}  // namespace

double FindCenterBySearch(std::span<const double> sinogram, std::int64_t views,
                          std::int64_t columns, std::span<const double> theta,
                          const CenterSearchOptions& options, const WorkOptions& work) {
  if (sinogram.size() != std::size_t(views * columns) || theta.size() != std::size_t(views))
    throw ScanError("the sinogram needs one row of the columns for each angle of theta");
  if (!(options.radius >= 0) || !std::isfinite(options.radius))
    throw ScanError("the search radius must be a finite number, 0 or more");
  double start = double(columns - 1) / 2.0;
  if (options.start) {
    if (!std::isfinite(*options.start))
      throw ScanError("the search's start must be a finite column");
    start = *options.start;
  } else {
    try {
      start = FindCenterByRegistration(sinogram, views, columns, theta);
    } catch (const ScanError&) {
    }
  }
  const std::int64_t whole = std::int64_t(std::floor(options.radius));
  const std::int64_t total = 2 * whole + 1 + 21;  // the coarse steps, then the tenths
  std::int64_t done = 0;
  ReconstructionOptions fbp;
  fbp.work.threads = work.threads;
  fbp.work.cancel = work.cancel;
  // Dead columns' rings would swamp the histogram: they are mended first, as for registration.
  Sinogram slice{ScanGeometry(columns, theta, start),
                 std::vector<double>(sinogram.begin(), sinogram.end())};
  RemoveStripesByInterpolation(slice.values, views, columns);
  auto reconstruct = [&](double center) {
    Sinogram at{ScanGeometry(columns, theta, center), slice.values};
    std::vector<double> values = Reconstruct(Method::kFbp, at, fbp).values;
    ++done;
    if (work.progress)
      work.progress(done, total);
    return values;
  };
  const std::vector<unsigned char> inside = InscribedCircle(columns);
  Histogram histogram{0, 0};
  const std::vector<double> first = reconstruct(start);
  {
    bool any = false;
    for (std::size_t j = 0; j < first.size(); ++j) {
      if (!inside[j])
        continue;
      histogram.lowest = any ? std::min(histogram.lowest, first[j]) : first[j];
      histogram.highest = any ? std::max(histogram.highest, first[j]) : first[j];
      any = true;
    }
    if (!(histogram.highest > histogram.lowest))
      return start;  // a flat slice: nothing to sharpen
  }
  auto score = [&](double center) { return Entropy(reconstruct(center), inside, histogram); };
  double best = start, best_score = Entropy(first, inside, histogram);
  for (std::int64_t i = -whole; i <= whole; ++i) {
    if (i == 0)
      continue;
    const double center = start + double(i);
    const double s = score(center);
    if (s < best_score) {
      best = center;
      best_score = s;
    }
  }
  std::vector<double> fine(21);
  for (std::size_t i = 0; i < fine.size(); ++i)
    fine[i] = score(best + (double(i) - 10.0) / 10.0);
  const auto at = std::size_t(std::min_element(fine.begin(), fine.end()) - fine.begin());
  double result = best + (double(at) - 10.0) / 10.0;
  if (at > 0 && at + 1 < fine.size()) {
    const double curvature = fine[at - 1] - 2.0 * fine[at] + fine[at + 1];
    if (curvature > 0)
      result += 0.1 * 0.5 * (fine[at - 1] - fine[at + 1]) / curvature;
  }
  return result;
}

}  // namespace pelimor
