// Matrices as NumPy's .npy files (numpy.save, numpy.load): version 1.0, little-endian float64,
// C order, shape (rows, columns). Every double goes out and comes back exactly.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelimor::files {

// Bytes that are not such a file; what() says why: "the array holds int64, not float64".
class NpyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct NpyMatrix {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::vector<double> values;  // row-major
};

// The file's bytes. Precondition: values.size() == rows * columns.
std::string EncodeNpy(std::span<const double> values, std::int64_t rows, std::int64_t columns);

// Any number of dimensions: the shape, and the values in C order.
struct NpyArray {
  std::vector<std::int64_t> shape;
  std::vector<double> values;
};
std::string EncodeNpyArray(std::span<const double> values, std::span<const std::int64_t> shape);
NpyArray ParseNpyArray(std::string_view bytes);

// Reads versions 1.0 to 3.0 of a 2-D float64 array, little-endian or big, in C or Fortran order
// (the values come back row-major either way). Throws NpyError.
NpyMatrix ParseNpy(std::string_view bytes);

// Whether bytes start as a .npy file does (its magic string).
bool LooksLikeNpy(std::string_view bytes);

}  // namespace pelimor::files
