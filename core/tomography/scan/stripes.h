// Stripes in a sinogram: a detector column whose response differs from its neighbours' adds
// the same error at every view, which the reconstruction turns into a ring around the axis.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pelimor {

enum class StripeMethod { kNone, kSorting };
// "none", "sorting"; nullopt for anything else.
std::optional<StripeMethod> StripeMethodFromName(std::string_view name);
// "none, sorting", for messages.
std::string_view StripeMethodNames();

inline constexpr std::int32_t kDefaultStripeSize = 21;

// The sorting-based removal of Vo, Atwood and Drakopoulos, "Superior techniques for eliminating
// ring artifacts in X-ray micro-tomography", Optics Express 26(22), 28396 (2018), algorithm 3:
// in place over a views x columns sinogram, each column's values are sorted along the views
// (ties kept in view order), each row of the sorted image is median-filtered across size
// columns (the window cut at the edges), and the values go back to their views. Sorting turns
// a stripe into a straight column of the sorted image, which the median across the columns
// removes, while the object's features, spread out by the sort, pass. A wider size removes
// wider stripes and smooths more. Precondition: size odd and at least 3.
void RemoveStripesBySorting(std::span<double> sinogram, std::int64_t views, std::int64_t columns,
                            std::int32_t size = kDefaultStripeSize);

// The method by name; kNone leaves the sinogram as it is.
void RemoveStripes(StripeMethod method, std::span<double> sinogram, std::int64_t views,
                   std::int64_t columns, std::int32_t size = kDefaultStripeSize);

}  // namespace pelimor
