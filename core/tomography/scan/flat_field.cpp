/*
 * Averages frames pixel by pixel, then uses the averaged flat and dark fields to turn images into
 * transmission and, in a separate step, into its negative logarithm. One test, Good, decides which
 * pixels can be divided, both for the list of bad pixels and for the repairs in Normalize.
 * Normalize works out its repairs once per call and applies them to every image in the span.
 */
#include "tomography/scan/flat_field.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

#include "tomography/scan/scan_error.h"

namespace pelimor {

std::optional<FieldAverage> FieldAverageFromName(std::string_view name) {
  if (name == "mean")
    return FieldAverage::kMean;
  if (name == "median")
    return FieldAverage::kMedian;
  return std::nullopt;
}

std::vector<double> AverageFrames(std::span<const double> frames, std::int64_t frame_count,
                                  FieldAverage average) {
  assert(frame_count >= 1 && frames.size() % std::size_t(frame_count) == 0);
  const std::size_t count = std::size_t(frame_count);
  const std::size_t pixels = frames.size() / count;
  std::vector<double> result(pixels);
  std::vector<double> column(count);
  for (std::size_t j = 0; j < pixels; ++j) {
    if (average == FieldAverage::kMean) {
      long double sum = 0;
      for (std::size_t f = 0; f < count; ++f)
        sum += frames[f * pixels + j];
      result[j] = static_cast<double>(sum / static_cast<long double>(count));
      continue;
    }
    for (std::size_t f = 0; f < count; ++f)
      column[f] = frames[f * pixels + j];
    std::sort(column.begin(), column.end());
    // Halving before adding keeps two very large values from overflowing. Sorted values 1, 2, 4, 9
    // give 0.5 * 2 + 0.5 * 4 = 3.
    result[j] =
        count % 2 == 1 ? column[count / 2] : 0.5 * column[count / 2 - 1] + 0.5 * column[count / 2];
  }
  return result;
}

namespace {

// A NaN on either side fails the comparison; the second test turns down an infinite flat or a
// difference that overflows.
bool Good(double flat, double dark) {
  return flat > dark && std::isfinite(flat - dark);
}

}  // namespace

std::vector<BadFlatPixel> FindBadFlatPixels(std::span<const double> flat,
                                            std::span<const double> dark, std::int64_t rows,
                                            std::int64_t columns, std::int64_t first_row) {
  assert(flat.size() == std::size_t(rows * columns) && dark.size() == flat.size());
  std::vector<BadFlatPixel> bad;
  for (std::int64_t r = 0; r < rows; ++r) {
    std::int64_t bad_in_row = 0;
    for (std::int64_t c = 0; c < columns; ++c) {
      const std::size_t j = std::size_t(r * columns + c);
      if (!Good(flat[j], dark[j])) {
        bad.push_back({first_row + r, c, flat[j], dark[j]});
        ++bad_in_row;
      }
    }
    if (bad_in_row == columns)
      throw ScanError("every flat pixel of row " + std::to_string(first_row + r) +
                      " is at or below its dark, so the row cannot be normalised");
  }
  return bad;
}

void Normalize(std::span<double> images, std::span<const double> flat, std::span<const double> dark,
               std::int64_t rows, std::int64_t columns) {
  const std::size_t pixels = std::size_t(rows * columns);
  assert(flat.size() == pixels && dark.size() == pixels && images.size() % pixels == 0);
  // Called for its exception alone. Once it returns, each row has a good pixel, so every repair
  // below has a neighbour on at least one side.
  FindBadFlatPixels(flat, dark, rows, columns);
  // Each bad pixel's nearest good ones in its row: pixels (none: npos on that side).
  constexpr std::size_t npos = std::size_t(-1);
  struct Repair {
    std::size_t at, left, right;
  };
  std::vector<Repair> repairs;
  std::vector<unsigned char> good(pixels);
  for (std::size_t j = 0; j < pixels; ++j)
    good[j] = Good(flat[j], dark[j]) ? 1 : 0;
  const std::size_t width = std::size_t(columns);
  for (std::size_t r = 0; r < std::size_t(rows); ++r) {
    const std::size_t begin = r * width;
    std::size_t left = npos;
    for (std::size_t c = 0; c < width; ++c) {
      if (good[begin + c]) {
        left = begin + c;
        continue;
      }
      std::size_t right = c + 1;
      while (right < width && !good[begin + right])
        ++right;
      // In a row of good, bad, bad, good, both bad pixels get left 0 and right 3: a run of bad
      // pixels shares its two ends.
      repairs.push_back({begin + c, left, right < width ? begin + right : npos});
    }
  }
  for (std::size_t start = 0; start < images.size(); start += pixels) {
    double* image = images.data() + start;
    // The good pixels come first because the repairs read their neighbours as transmission, not as
    // raw values. Those neighbours are good pixels, which no repair writes, so the order of the
    // repairs does not matter.
    for (std::size_t j = 0; j < pixels; ++j) {
      if (good[j])
        image[j] = (image[j] - dark[j]) / (flat[j] - dark[j]);
    }
    for (const Repair& repair : repairs) {
      if (repair.left != npos && repair.right != npos) {
        // With 0.2 at column 0 and 0.8 at column 3, columns 1 and 2 get t = 1/3 and 2/3, hence 0.4
        // and 0.6.
        const double t = double(repair.at - repair.left) / double(repair.right - repair.left);
        image[repair.at] = image[repair.left] + (image[repair.right] - image[repair.left]) * t;
      } else {
        image[repair.at] = image[repair.left != npos ? repair.left : repair.right];
      }
    }
  }
}

void MinusLog(std::span<double> values, double floor) {
  // The comparison is false for NaN, which therefore takes the floor; std::max(value, floor) would
  // let the NaN through.
  for (double& value : values)
    value = -std::log(value > floor ? value : floor);
}

}  // namespace pelimor
