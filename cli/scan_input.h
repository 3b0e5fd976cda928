// The scans that pelimor-cli reconstruct reads: a Data Exchange HDF5 file, or multi-page TIFFs
// of projections, flats and darks with a list of angles. Rows are read a block at a time, so
// that a scan larger than the memory can still be reconstructed slice by slice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tomography/scan/scan_slices.h"

namespace pelimor::cli {

class ScanInput {
 public:
  virtual ~ScanInput() = default;
  const StackShape& Projections() const { return projections_; }
  const StackShape& Flats() const { return flats_; }
  const StackShape& Darks() const { return darks_; }
  const std::vector<double>& Theta() const { return theta_; }
  const ScanNames& Names() const { return names_; }
  // Rows [first, first + count) of every frame: frames x count x columns. Throws UsageFailure
  // naming the dataset.
  virtual std::vector<double> ProjectionRows(std::int64_t first, std::int64_t count) = 0;
  virtual std::vector<double> FlatRows(std::int64_t first, std::int64_t count) = 0;
  virtual std::vector<double> DarkRows(std::int64_t first, std::int64_t count) = 0;

 protected:
  StackShape projections_{}, flats_{}, darks_{};
  std::vector<double> theta_;
  ScanNames names_;
};

// Opens /exchange/data, /exchange/data_white, /exchange/data_dark (3-D, any integer or float
// type) and reads /exchange/theta (degrees). Throws UsageFailure naming the file or the dataset
// for a file that is not HDF5 and for a dataset that is missing, of the wrong rank or type.
std::unique_ptr<ScanInput> OpenDataExchange(const std::string& path);

// Reads three TIFF stacks whole; theta is one angle per view. Throws UsageFailure naming the
// option.
std::unique_ptr<ScanInput> OpenTiffScan(const std::string& projections, const std::string& flats,
                                        const std::string& darks, std::vector<double> theta);

}  // namespace pelimor::cli
