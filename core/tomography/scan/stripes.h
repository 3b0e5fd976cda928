// Stripes in a sinogram: a detector column whose response differs from its neighbours' adds
// the same error at every view, which the reconstruction turns into a ring around the axis.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pelimor {

enum class StripeMethod { kNone, kSorting, kInterpolation };
// "none", "sorting", "interpolation"; nullopt for anything else.
std::optional<StripeMethod> StripeMethodFromName(std::string_view name);
// "none, sorting, interpolation", for messages.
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

// A column is a stripe when the mean of its values over the views differs from the median of
// the means of its 4 neighbours (2 either side) by more than kStripeContrast times the median
// of that difference over all columns, and by more than kStripeFloor of the means' range: a
// dead or stuck detector column, which adds the same error at every view. The floor keeps
// noise and the object's own edges from counting.
inline constexpr double kStripeContrast = 6.0;
inline constexpr double kStripeFloor = 0.2;
// One flag a column.
std::vector<unsigned char> StripeColumns(std::span<const double> sinogram, std::int64_t views,
                                         std::int64_t columns);
// In place: each flagged value on the line between the nearest unflagged ones either side (the
// one there is, at an end).
void MendColumns(std::span<double> profile, std::span<const unsigned char> stripe);

// The unresponsive stripes of Vo, Atwood and Drakopoulos (Optics Express 26, 28396, 2018,
// section 3.4 and algorithm 6), which no filter can restore, detected by StripeColumns and
// replaced in every view by MendColumns: the other columns stay exactly as they are.
void RemoveStripesByInterpolation(std::span<double> sinogram, std::int64_t views,
                                  std::int64_t columns);

// The method by name; kNone leaves the sinogram as it is.
void RemoveStripes(StripeMethod method, std::span<double> sinogram, std::int64_t views,
                   std::int64_t columns, std::int32_t size = kDefaultStripeSize);

}  // namespace pelimor
