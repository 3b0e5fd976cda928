/*
 * Takes raw detector rows to reconstructed slices. Shapes and settings have their own checks,
 * meant to run first, since the later steps index by those sizes directly. Each row is cut out of
 * its block and cleaned into a sinogram of line integrals; the rotation centre can be found on one
 * such sinogram, and a reconstructor built with that centre turns sinograms into cells one at a
 * time. ScanError reports unusable input and also tells the automatic centre choice to fall back
 * to the search.
 */
#include "tomography/scan/scan_slices.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "tomography/scan/outliers.h"
#include "tomography/scan/rotation_axis.h"
#include "tomography/scan/scan_error.h"
#include "tomography/scan/scan_geometry.h"

namespace pelimor {
namespace {

std::string ShapeText(const StackShape& shape) {
  return "(" + std::to_string(shape[0]) + ", " + std::to_string(shape[1]) + ", " +
         std::to_string(shape[2]) + ")";
}

// The frame count is free to differ from the projections' views, since frames are averaged away;
// only rows and columns must match.
void CheckFields(const StackShape& fields, const StackShape& projections, const std::string& name,
                 const std::string& projections_name) {
  if (fields[0] < 1)
    throw ScanError(name + " holds no frame");
  if (fields[0] > kMaxFieldFrames)
    throw ScanError(name + " holds " + std::to_string(fields[0]) + " frames; at most " +
                    std::to_string(kMaxFieldFrames) + " are averaged");
  if (fields[1] != projections[1] || fields[2] != projections[2])
    throw ScanError(name + " has shape " + ShapeText(fields) +
                    "; it needs the rows and columns of " + projections_name + ", (frames, " +
                    std::to_string(projections[1]) + ", " + std::to_string(projections[2]) + ")");
}

}  // namespace

ScanNames DataExchangeNames() {
  return {"/exchange/data", "/exchange/data_white", "/exchange/data_dark", "/exchange/theta"};
}

void CheckScanShapes(const StackShape& projections, const StackShape& flats,
                     const StackShape& darks, std::span<const double> theta,
                     const ScanNames& names) {
  // The projections are checked first, because the fields are then compared with their rows and
  // columns, and theta with their views.
  if (projections[0] < 1 || projections[1] < 1 || projections[2] < 1)
    throw ScanError(names.projections + " has shape " + ShapeText(projections) +
                    "; it needs at least one view, row and column");
  if (projections[0] > kMaxAngleCount)
    throw ScanError(names.projections + " has " + std::to_string(projections[0]) +
                    " views; a slice takes at most " + std::to_string(kMaxAngleCount));
  if (projections[1] > kMaxScanRows)
    throw ScanError(names.projections + " has " + std::to_string(projections[1]) +
                    " rows; a scan takes at most " + std::to_string(kMaxScanRows));
  if (projections[2] > kMaxCellCount)
    throw ScanError(names.projections + " has " + std::to_string(projections[2]) +
                    " columns; a slice takes at most " + std::to_string(kMaxCellCount));
  CheckFields(flats, projections, names.flats, names.projections);
  CheckFields(darks, projections, names.darks, names.projections);
  if (std::int64_t(theta.size()) != projections[0])
    throw ScanError(names.theta + " holds " + std::to_string(theta.size()) + " angles; " +
                    names.projections + " has " + std::to_string(projections[0]) + " views");
  for (std::size_t v = 0; v < theta.size(); ++v) {
    if (!std::isfinite(theta[v]))
      throw ScanError(names.theta + "[" + std::to_string(v) + "] is not a finite angle");
  }
}

RowRange ParseRowRange(std::string_view text, std::int64_t rows, std::string_view option) {
  const std::string where = std::string(option) + " '" + std::string(text) + "'";
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
    throw ScanError(where + " is not a range A:B of rows");
  // Turns one end into a row from 0 to rows. With 100 rows, -10 becomes 90, -200 lies before the
  // first row and becomes 0, and 500 is cut to 100, so "-10:" and "90:500" both give [90, 100).
  auto end_of = [&](std::string_view part, std::int64_t missing) {
    if (part.empty())
      return missing;
    std::int64_t value = 0;
    // error covers text without digits and numbers too large for 64 bits. from_chars stops at the
    // first character it cannot use, so ptr must be at the end as well, which refuses "3x".
    const auto [ptr, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || ptr != part.data() + part.size())
      throw ScanError(where + " is not a range A:B of rows");
    if (value < 0)
      value = value < -rows ? 0 : rows + value;
    return std::min(value, rows);
  };
  const RowRange range{end_of(text.substr(0, colon), 0), end_of(text.substr(colon + 1), rows)};
  // The ends are compared after clamping: "200:300" of 100 rows becomes [100, 100) and is refused
  // here.
  if (range.first >= range.last)
    throw ScanError(where + " holds no row of the " + std::to_string(rows) + " rows");
  return range;
}

void CheckPreprocessing(const ScanPreprocessing& p) {
  if (p.outlierThreshold && (!(*p.outlierThreshold >= 0) || !std::isfinite(*p.outlierThreshold)))
    throw ScanError("the outlier threshold must be a finite number, 0 or more");
  if (p.outlierSize < 3 || p.outlierSize % 2 == 0)
    throw ScanError("the outlier window must be odd and at least 3 (it is " +
                    std::to_string(p.outlierSize) + ")");
  if (p.stripeSize < 3 || p.stripeSize % 2 == 0)
    throw ScanError("the stripe filter's size must be odd and at least 3 (it is " +
                    std::to_string(p.stripeSize) + ")");
}

std::vector<BadFlatPixel> BadFlatPixelsOf(const ScanRows& block) {
  return FindBadFlatPixels(block.flat, block.dark, block.rows, block.columns, block.firstRow);
}

std::vector<double> ScanSinogram(const ScanRows& block, std::int64_t row,
                                 const ScanPreprocessing& preprocessing) {
  // row must lie in [firstRow, firstRow + rows), since r indexes the projections and fields
  // directly. With firstRow 40, row 42 is r = 2.
  const std::int64_t r = row - block.firstRow;
  const std::size_t width = std::size_t(block.columns);
  std::vector<double> sinogram(std::size_t(block.views) * width);
  for (std::int64_t v = 0; v < block.views; ++v) {
    // Values are stored by view, then row, then column. In a block of 4 rows and 5 columns, r = 2
    // of view 1 starts at (1 * 4 + 2) * 5 = 30.
    const auto from =
        block.projections.begin() + std::ptrdiff_t((v * block.rows + r) * block.columns);
    std::copy(from, from + std::ptrdiff_t(width),
              sinogram.begin() + std::ptrdiff_t(v * block.columns));
  }
  const std::size_t at = std::size_t(r) * width;
  // The fields are cut to this row and the row count is given as 1, so views x columns serves as a
  // stack of one-row frames.
  Normalize(sinogram, block.flat.subspan(at, width), block.dark.subspan(at, width), 1,
            block.columns);
  if (preprocessing.outlierThreshold)
    RemoveOutliers(sinogram, block.views, block.columns, preprocessing.outlierSize,
                   *preprocessing.outlierThreshold);
  MinusLog(sinogram);
  // Stripes come after the logarithm: a column whose gain is off by a factor g is then off by the
  // constant -log g at every view, the additive error these filters work on.
  RemoveStripes(preprocessing.stripes, sinogram, block.views, block.columns,
                preprocessing.stripeSize);
  return sinogram;
}

std::optional<CenterMethod> CenterMethodFromName(std::string_view name) {
  if (name == "auto")
    return CenterMethod::kAuto;
  if (name == "registration")
    return CenterMethod::kRegistration;
  if (name == "search")
    return CenterMethod::kSearch;
  return std::nullopt;
}

double FindCenter(std::span<const double> sinogram, std::int64_t views, std::int64_t columns,
                  std::span<const double> theta, CenterMethod method, const WorkOptions& work) {
  if (method != CenterMethod::kSearch) {
    try {
      return FindCenterByRegistration(sinogram, views, columns, theta);
    } catch (const ScanError&) {
      // Only kAuto goes on to the search, and only after a ScanError; any other exception leaves
      // at once.
      if (method == CenterMethod::kRegistration)
        throw;
    }
  }
  // The default options leave the start unset and the radius at 5 pixels. Only this path receives
  // work, so only the search can be cancelled.
  return FindCenterBySearch(sinogram, views, columns, theta, {}, work);
}

double FindScanCenter(const ScanRows& block, std::int64_t row,
                      const ScanPreprocessing& preprocessing, std::span<const double> theta,
                      CenterMethod method, const WorkOptions& work) {
  // A copy, so the caller's settings keep their stripe filter for the slices; outlier removal
  // stays as asked.
  ScanPreprocessing unfiltered = preprocessing;
  unfiltered.stripes = StripeMethod::kNone;
  return FindCenter(ScanSinogram(block, row, unfiltered), block.views, block.columns, theta, method,
                    work);
}

ScanReconstructor::ScanReconstructor(std::int64_t columns, std::span<const double> theta,
                                     double center, Method method, ReconstructionOptions options)
    : geometry_(ScanGeometry(columns, theta, center)),
      method_(method),
      options_(std::move(options)) {
  // For a method that is not iterative projector_ stays null, which is how Slice picks the
  // Reconstruct overload.
  if (IsIterative(method_)) {
    projector_ = MakeMatrixFreeProjector(geometry_, options_.work.threads);
    projector_->SetCancel(options_.work.cancel);
  }
}

std::vector<double> ScanReconstructor::Slice(std::vector<double> sinogram) const {
  const Sinogram slice{geometry_, std::move(sinogram)};
  if (projector_)
    return Reconstruct(method_, *projector_, slice, options_).values;
  return Reconstruct(method_, slice, options_).values;
}

std::uint64_t ScanMemoryBytes(std::int64_t views, std::int64_t columns, std::int64_t block_rows,
                              std::int64_t flat_frames, std::int64_t dark_frames,
                              std::int64_t slices) {
  const auto c = std::uint64_t(columns), v = std::uint64_t(views), b = std::uint64_t(block_rows);
  // The 8 is the size of a double in bytes, here and in the sums below.
  const std::uint64_t block = v * b * c * 8;
  // The 2 counts the averaged flat and the averaged dark, held beside the raw frames.
  const std::uint64_t fields =
      (std::uint64_t(flat_frames) + std::uint64_t(dark_frames) + 2) * b * c * 8;
  const std::uint64_t results = std::uint64_t(slices) * c * c * 8;
  // A slice: its sinogram and the stripe filter's sorted copy and order, the filtered sums,
  // and the cells.
  const std::uint64_t slice = v * c * 8 * 5 + 4 * c * c * 8;
  // For 1000 views, 1000 columns, a block of 10 rows, 10 flats, 10 darks and 10 slices: 80,000,000
  // + 1,760,000 + 80,000,000 + 72,000,000 = 233,760,000 bytes.
  return block + fields + results + slice;
}

}  // namespace pelimor
