/*
 * Removes column stripes from a sinogram in place, in one of two ways. Sorting orders each column
 * by value, smooths equal ranks across columns and returns the results to their views, so it may
 * alter any column. Interpolation flags the columns whose mean over the views stands out from
 * their neighbours', then redraws only those. Values must not be NaN, which would break the
 * ordering that the sorts and medians rely on.
 */
#include "tomography/scan/stripes.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "tomography/scan/window_median.h"

namespace pelimor {

std::optional<StripeMethod> StripeMethodFromName(std::string_view name) {
  if (name == "none")
    return StripeMethod::kNone;
  if (name == "sorting")
    return StripeMethod::kSorting;
  if (name == "interpolation")
    return StripeMethod::kInterpolation;
  return std::nullopt;
}

std::string_view StripeMethodNames() {
  return "none, sorting, interpolation";
}

namespace {

// The median of each window of a row as the window slides right: [c - half, c + half], cut at
// the row's ends. The window is kept sorted, each step taking one value out and one in, and
// its median is Median's (of an even count the mean of the middle two).
void SlidingMedian(std::span<const double> row, std::size_t half, std::span<double> out) {
  std::vector<double> window;
  window.reserve(2 * half + 1);
  // window holds row[lo, hi) in sorted order. Neither end moves back, so each value enters once
  // and leaves at most once.
  std::size_t lo = 0, hi = 0;
  for (std::size_t c = 0; c < row.size(); ++c) {
    const std::size_t want_lo = c >= half ? c - half : 0;
    const std::size_t want_hi = std::min(row.size(), c + half + 1);
    for (; hi < want_hi; ++hi)
      window.insert(std::upper_bound(window.begin(), window.end(), row[hi]), row[hi]);
    // lower_bound finds a value equal to the one leaving; among duplicates it does not matter
    // which copy goes.
    for (; lo < want_lo; ++lo)
      window.erase(std::lower_bound(window.begin(), window.end(), row[lo]));
    const std::size_t n = window.size();
    out[c] = n % 2 == 1 ? window[n / 2] : 0.5 * window[n / 2 - 1] + 0.5 * window[n / 2];
  }
}

}  // namespace

void RemoveStripesBySorting(std::span<double> sinogram, std::int64_t views, std::int64_t columns,
                            std::int32_t size) {
  assert(size >= 3 && size % 2 == 1 && sinogram.size() == std::size_t(views * columns));
  const std::size_t v_count = std::size_t(views), c_count = std::size_t(columns);
  // order[c * views + i]: the view of column c's i-th smallest value, ties in view order.
  std::vector<std::uint32_t> order(sinogram.size());
  std::vector<double> sorted(sinogram.size());  // views x columns: row i the i-th smallest
  std::vector<std::pair<double, std::uint32_t>> column(v_count);
  for (std::size_t c = 0; c < c_count; ++c) {
    // Pairs compare by value and then by view, which keeps ties in view order without a stable
    // sort: values 3, 1, 3 become 1, 3, 3 with order 1, 0, 2.
    for (std::size_t v = 0; v < v_count; ++v)
      column[v] = {sinogram[v * c_count + c], std::uint32_t(v)};
    std::sort(column.begin(), column.end());
    for (std::size_t i = 0; i < v_count; ++i) {
      sorted[i * c_count + c] = column[i].first;
      order[c * v_count + i] = column[i].second;
    }
  }
  std::vector<double> filtered(c_count);
  for (std::size_t i = 0; i < v_count; ++i) {
    // The medians read from sorted, so overwriting sinogram here does not affect later ranks.
    SlidingMedian(std::span<const double>(sorted).subspan(i * c_count, c_count),
                  std::size_t(size / 2), filtered);
    for (std::size_t c = 0; c < c_count; ++c)
      sinogram[std::size_t(order[c * v_count + i]) * c_count + c] = filtered[c];
  }
}

std::vector<unsigned char> StripeColumns(std::span<const double> sinogram, std::int64_t views,
                                         std::int64_t columns) {
  assert(sinogram.size() == std::size_t(views * columns));
  const std::size_t v_count = std::size_t(views), c_count = std::size_t(columns);
  std::vector<double> mean(c_count, 0.0);
  for (std::size_t c = 0; c < c_count; ++c) {
    long double sum = 0;
    for (std::size_t v = 0; v < v_count; ++v)
      sum += sinogram[v * c_count + c];
    mean[c] = static_cast<double>(sum / static_cast<long double>(v_count));
  }
  std::vector<double> difference(c_count), window;
  for (std::size_t c = 0; c < c_count; ++c) {
    // The neighbours alone: of a monotone run the window's median would be the column itself.
    window.clear();
    for (std::size_t j = c >= 2 ? c - 2 : 0; j < std::min(c_count, c + 3); ++j) {
      if (j != c)
        window.push_back(mean[j]);
    }
    difference[c] = window.empty() ? 0.0 : std::fabs(mean[c] - Median(window));
  }
  const auto [lowest, highest] = std::minmax_element(mean.begin(), mean.end());
  // A copy, since Median reorders its input and the test below needs the differences in column
  // order.
  window = difference;
  // With means 5, 5, 5, 5, 1, 5, 5, 5, 5 only the fifth differs from its neighbours' median, by 4.
  // The median difference is 0, so the floor sets the limit, 0.2 * 4 = 0.8, and the fifth is
  // flagged. Equal means give a limit of 0, and the strict comparison flags nothing.
  const double limit =
      std::max(kStripeContrast * Median(window), kStripeFloor * (*highest - *lowest));
  std::vector<unsigned char> stripe(c_count, 0);
  for (std::size_t c = 0; c < c_count; ++c)
    stripe[c] = difference[c] > limit ? 1 : 0;
  return stripe;
}

void MendColumns(std::span<double> profile, std::span<const unsigned char> stripe) {
  const std::size_t n = profile.size();
  for (std::size_t c = 0; c < n; ++c) {
    if (!stripe[c])
      continue;
    // Only unflagged columns are read as ends, so no mended value feeds another. Two flagged
    // columns between 2 and 8 become 2 + 6 * 1/3 = 4 and 2 + 6 * 2/3 = 6.
    std::size_t left = c, right = c;
    while (left > 0 && stripe[left])
      --left;
    while (right + 1 < n && stripe[right])
      ++right;
    // A search can stop at the row's edge on a column that is itself flagged, so both ends are
    // tested again. With every column flagged, the profile stays as it is.
    const bool has_left = !stripe[left], has_right = !stripe[right];
    if (has_left && has_right)
      profile[c] = profile[left] +
                   (profile[right] - profile[left]) * (double(c - left) / double(right - left));
    else if (has_left || has_right)
      profile[c] = profile[has_left ? left : right];
  }
}

void RemoveStripesByInterpolation(std::span<double> sinogram, std::int64_t views,
                                  std::int64_t columns) {
  // The flags are taken from the whole sinogram before any view changes, so every view is mended
  // at the same columns.
  const std::vector<unsigned char> stripe = StripeColumns(sinogram, views, columns);
  const std::size_t width = std::size_t(columns);
  for (std::size_t v = 0; v < std::size_t(views); ++v)
    MendColumns(sinogram.subspan(v * width, width), stripe);
}

void RemoveStripes(StripeMethod method, std::span<double> sinogram, std::int64_t views,
                   std::int64_t columns, std::int32_t size) {
  if (method == StripeMethod::kSorting)
    RemoveStripesBySorting(sinogram, views, columns, size);
  else if (method == StripeMethod::kInterpolation)
    RemoveStripesByInterpolation(sinogram, views, columns);
}

}  // namespace pelimor
