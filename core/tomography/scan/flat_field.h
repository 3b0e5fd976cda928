// Flat (open beam) and dark (no beam) fields: averaged per pixel, then every projection turned
// into transmission, and transmission into line integrals.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pelimor {

enum class FieldAverage { kMean, kMedian };
// "mean", "median"; nullopt for anything else.
std::optional<FieldAverage> FieldAverageFromName(std::string_view name);

// Each pixel's mean or median over frame_count frames of pixels.size() / frame_count pixels
// each, frame after frame. The mean sums in extended precision and rounds once; the median of
// an even count is the mean of the middle two. Precondition: frame_count >= 1 divides the size.
std::vector<double> AverageFrames(std::span<const double> frames, std::int64_t frame_count,
                                  FieldAverage average);

// A pixel whose averaged flat is not above its averaged dark: there is no beam to divide by.
struct BadFlatPixel {
  std::int64_t row;  // of the scan, from 0
  std::int64_t column;
  double flat;
  double dark;
};

// The bad pixels of rows x columns averaged fields whose first row is first_row of the scan,
// row by row. Throws ScanError naming the row when a row has no good pixel to repair from.
std::vector<BadFlatPixel> FindBadFlatPixels(std::span<const double> flat,
                                            std::span<const double> dark, std::int64_t rows,
                                            std::int64_t columns, std::int64_t first_row = 0);

// In place, for every image of rows x columns pixels: the transmission (p - d) / (f - d), in
// double. A bad pixel (see above) takes its value from its row's nearest good pixels, on the
// line between the one on its left and the one on its right (or the one there is, at an end),
// so that nothing is ever divided by zero. Throws ScanError as FindBadFlatPixels does.
//   Normalize({5}, {9}, {1}, 1, 1) -> {0.5}
void Normalize(std::span<double> images, std::span<const double> flat, std::span<const double> dark,
               std::int64_t rows, std::int64_t columns);

// The transmission a value is raised to before the logarithm: a pixel that read at or below
// its dark (noise on a nearly opaque ray) gives -log of this instead of infinity.
inline constexpr double kMinTransmission = 1e-6;

// In place: -log(max(t, floor)), in double. A value that is not a number gives -log(floor).
void MinusLog(std::span<double> values, double floor = kMinTransmission);

}  // namespace pelimor
