// A measured parallel-beam scan reconstructed slice by slice: each detector row's sinogram is
// normalised by the flats and darks, cleaned, turned into line integrals and reconstructed on
// a grid of columns x columns cells of one pixel. The tool and Python both run these, so that
// a file gives the same bits either way.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tomography/projection/projector.h"
#include "tomography/reconstruction/reconstruction.h"
#include "tomography/scan/flat_field.h"
#include "tomography/scan/stripes.h"

namespace pelimor {

// What the messages call the four parts of a scan: the Data Exchange datasets for a file.
struct ScanNames {
  std::string projections = "projections";
  std::string flats = "flats";
  std::string darks = "darks";
  std::string theta = "theta";
};
ScanNames DataExchangeNames();  // "/exchange/data", "/exchange/data_white", ...

using StackShape = std::array<std::int64_t, 3>;  // (frames, rows, columns)

inline constexpr std::int64_t kMaxScanRows = std::int64_t{1} << 24;
inline constexpr std::int64_t kMaxFieldFrames = std::int64_t{1} << 20;

// Throws ScanError, naming the part, for projections without views, rows or columns (or more
// than kMaxAngleCount views, kMaxScanRows rows, kMaxCellCount columns), flats or
// darks without frames or not of the projections' rows and columns, theta not one finite angle
// per view, and more than kMaxFieldFrames flats or darks.
void CheckScanShapes(const StackShape& projections, const StackShape& flats,
                     const StackShape& darks, std::span<const double> theta,
                     const ScanNames& names = {});

// The rows [first, last) of "A:B" (either end left out: the first or the last row; negative
// counts from the end, as Python's slices). Throws ScanError naming option when the text is not
// such a range or the range holds no row of the rows.
struct RowRange {
  std::int64_t first;
  std::int64_t last;
};
RowRange ParseRowRange(std::string_view text, std::int64_t rows, std::string_view option);

struct ScanPreprocessing {
  FieldAverage average = FieldAverage::kMean;  // of the flats and of the darks
  // Zingers in the normalised sinogram: nullopt leaves them (see RemoveOutliers).
  std::optional<double> outlierThreshold;
  std::int32_t outlierSize = 3;
  StripeMethod stripes = StripeMethod::kNone;
  std::int32_t stripeSize = kDefaultStripeSize;
};
// Throws ScanError naming the setting for a size that is not odd and at least 3, a threshold
// that is negative or not finite.
void CheckPreprocessing(const ScanPreprocessing& preprocessing);

// Rows [firstRow, firstRow + rows) of a scan: the raw projections (views x rows x columns) and
// the averaged flat and dark (rows x columns).
struct ScanRows {
  std::int64_t views, rows, columns;
  std::int64_t firstRow;
  std::span<const double> projections;
  std::span<const double> flat, dark;
};

// The pixels of the block's fields that normalising repairs. Throws ScanError.
std::vector<BadFlatPixel> BadFlatPixelsOf(const ScanRows& block);

// Row `row` of the scan (inside the block) as a views x columns sinogram of line integrals:
// Normalize, RemoveOutliers (when asked), MinusLog, RemoveStripes, in that order.
std::vector<double> ScanSinogram(const ScanRows& block, std::int64_t row,
                                 const ScanPreprocessing& preprocessing);

enum class CenterMethod { kAuto, kRegistration, kSearch };
// "auto", "registration", "search"; nullopt for anything else.
std::optional<CenterMethod> CenterMethodFromName(std::string_view name);
// kAuto: by registration when two views lie 180 degrees apart, else by the search.
double FindCenter(std::span<const double> sinogram, std::int64_t views, std::int64_t columns,
                  std::span<const double> theta, CenterMethod method, const WorkOptions& work = {});

// The centre found on row `row` of the block: its sinogram as ScanSinogram makes it but for
// the stripe filter, whose smoothing is not symmetric about the axis (FindCenter mends dead
// columns itself).
double FindScanCenter(const ScanRows& block, std::int64_t row,
                      const ScanPreprocessing& preprocessing, std::span<const double> theta,
                      CenterMethod method, const WorkOptions& work = {});

// The row whose slice finds the centre of rows [first, last): the middle one.
inline std::int64_t CenterRow(const RowRange& range) {
  return range.first + (range.last - range.first) / 2;
}

// Reconstructs slices of one scan with one method and one centre; an iterative method's
// projector is made once, matrix-free, for all of them.
class ScanReconstructor {
 public:
  // Throws GeometryError for a centre that is not finite, std::invalid_argument for options
  // the method refuses.
  ScanReconstructor(std::int64_t columns, std::span<const double> theta, double center,
                    Method method, ReconstructionOptions options);
  // columns x columns values from a views x columns sinogram. Throws WorkCancelled,
  // ReconstructionDiverged.
  std::vector<double> Slice(std::vector<double> sinogram) const;
  const BeamGeometry& Geometry() const { return geometry_; }

 private:
  BeamGeometry geometry_;
  Method method_;
  ReconstructionOptions options_;
  std::unique_ptr<Projector> projector_;
};

// An upper bound of what a run holds at once: block_rows rows of the projections, the flats and
// darks of those rows, the slices' results and one slice's work.
std::uint64_t ScanMemoryBytes(std::int64_t views, std::int64_t columns, std::int64_t block_rows,
                              std::int64_t flat_frames, std::int64_t dark_frames,
                              std::int64_t slices);

}  // namespace pelimor
