#include "tomography/scan/rotation_axis.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>
#include <vector>

#include "tomography/reconstruction/reconstruction.h"
#include "tomography/scan/scan_error.h"
#include "tomography/scan/scan_geometry.h"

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

std::vector<double> LessMean(std::span<const double> profile) {
  long double sum = 0;
  for (double p : profile)
    sum += p;
  const double mean = static_cast<double>(sum / static_cast<long double>(profile.size()));
  std::vector<double> result(profile.begin(), profile.end());
  for (double& p : result)
    p -= mean;
  return result;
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
  const std::int64_t reach = std::max<std::int64_t>(1, columns / 2);
  // correlation[d + reach]: sum over x of p(x + d) q(x), q the opposite view mirrored.
  std::vector<double> correlation(std::size_t(2 * reach + 1), 0.0);
  const std::size_t width = std::size_t(columns);
  for (const ViewPair& pair : pairs) {
    const std::vector<double> p = LessMean(sinogram.subspan(pair.first * width, width));
    std::vector<double> q = LessMean(sinogram.subspan(pair.opposite * width, width));
    std::reverse(q.begin(), q.end());
    for (std::int64_t d = -reach; d <= reach; ++d) {
      double sum = 0;
      const std::int64_t x0 = std::max<std::int64_t>(0, -d);
      const std::int64_t x1 = std::min(columns, columns - d);
      for (std::int64_t x = x0; x < x1; ++x)
        sum += p[std::size_t(x + d)] * q[std::size_t(x)];
      correlation[std::size_t(d + reach)] += sum;
    }
  }
  const auto peak =
      std::size_t(std::max_element(correlation.begin(), correlation.end()) - correlation.begin());
  double shift = double(std::int64_t(peak) - reach);
  if (peak > 0 && peak + 1 < correlation.size()) {
    const double below = correlation[peak - 1], at = correlation[peak],
                 above = correlation[peak + 1];
    const double curvature = below - 2.0 * at + above;
    if (curvature < 0)
      shift += 0.5 * (below - above) / curvature;
  }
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
  const Sinogram slice{ScanGeometry(columns, theta, start),
                       std::vector<double>(sinogram.begin(), sinogram.end())};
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
