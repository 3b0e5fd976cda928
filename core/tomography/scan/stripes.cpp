#include "tomography/scan/stripes.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <vector>

#include "tomography/scan/window_median.h"

namespace pelimor {

std::optional<StripeMethod> StripeMethodFromName(std::string_view name) {
  if (name == "none")
    return StripeMethod::kNone;
  if (name == "sorting")
    return StripeMethod::kSorting;
  return std::nullopt;
}

std::string_view StripeMethodNames() {
  return "none, sorting";
}

void RemoveStripesBySorting(std::span<double> sinogram, std::int64_t views, std::int64_t columns,
                            std::int32_t size) {
  assert(size >= 3 && size % 2 == 1 && sinogram.size() == std::size_t(views * columns));
  const std::size_t v_count = std::size_t(views), c_count = std::size_t(columns);
  // order[c * views + i]: the view of column c's i-th smallest value.
  std::vector<std::size_t> order(sinogram.size());
  std::vector<double> sorted(sinogram.size());  // views x columns
  for (std::size_t c = 0; c < c_count; ++c) {
    const auto first = order.begin() + std::ptrdiff_t(c * v_count);
    std::iota(first, first + std::ptrdiff_t(v_count), std::size_t{0});
    std::stable_sort(first, first + std::ptrdiff_t(v_count), [&](std::size_t a, std::size_t b) {
      return sinogram[a * c_count + c] < sinogram[b * c_count + c];
    });
    for (std::size_t i = 0; i < v_count; ++i)
      sorted[i * c_count + c] = sinogram[order[c * v_count + i] * c_count + c];
  }
  const std::size_t half = std::size_t(size / 2);
  std::vector<double> window;
  for (std::size_t i = 0; i < v_count; ++i) {
    const double* row = sorted.data() + i * c_count;
    for (std::size_t c = 0; c < c_count; ++c) {
      const std::size_t c0 = c >= half ? c - half : 0;
      const std::size_t c1 = std::min(c_count, c + half + 1);
      window.assign(row + c0, row + c1);
      sinogram[order[c * v_count + i] * c_count + c] = Median(window);
    }
  }
}

void RemoveStripes(StripeMethod method, std::span<double> sinogram, std::int64_t views,
                   std::int64_t columns, std::int32_t size) {
  if (method == StripeMethod::kSorting)
    RemoveStripesBySorting(sinogram, views, columns, size);
}

}  // namespace pelimor
