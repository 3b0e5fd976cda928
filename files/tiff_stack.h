// Multi-page TIFF files of one channel read as the stacks that detectors write: every page of
// one size, samples of any integer or float type, kept as the file stores them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelimor::files {

// A file that is not such a stack; what() names the file and says why.
class TiffStackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TiffStack {
  std::int64_t pages = 0, rows = 0, columns = 0;
  // NumPy's name of the sample type in this machine's order: "<u2", "<f4", "<i4", ...
  std::string dtype;
  std::int32_t bytesPerSample = 0;
  std::string bytes;  // pages x rows x columns samples, row-major

  // The samples as doubles (exact for every type but 64-bit integers).
  std::vector<double> Values() const;
};

// Strip-organised pages of unsigned or signed integers of 8, 16 or 32 bits, or floats of 32 or
// 64 bits, one sample a pixel. Throws TiffStackError.
TiffStack ReadTiffStack(const std::string& path);

}  // namespace pelimor::files
