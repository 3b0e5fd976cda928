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

// Reads versions 1.0 to 3.0 of a 2-D float64 array, little-endian or big, in C or Fortran order
// (the values come back row-major either way). Throws NpyError.
NpyMatrix ParseNpy(std::string_view bytes);

// The same in steps, so that a reader takes only the bytes the header states: the preamble's
// length from the file's first kNpyLengthEnd bytes (fewer when the file is shorter), the
// layout from the whole preamble, then the values piece by piece.
inline constexpr std::size_t kNpyLengthEnd = 12;
// Longer headers are refused, as NumPy refuses those past 10000 bytes unless told otherwise.
inline constexpr std::size_t kNpyMaxHeaderLength = 65536;
struct NpyLayout {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  bool little = true;
  bool fortran = false;
  std::size_t dataOffset = 0;  // the preamble's length
};
std::size_t NpyPreambleLength(std::string_view start);
NpyLayout ParseNpyHeader(std::string_view preamble);
// data holds whole values in the file's order, the first being value number first; each goes
// to its row-major place in values (rows x columns of them).
void DecodeNpyValues(const NpyLayout& layout, std::string_view data, std::size_t first,
                     std::span<double> values);

// Whether bytes start as a .npy file does (its magic string).
bool LooksLikeNpy(std::string_view bytes);

// Any number of dimensions: the shape, and the values in C order.
struct NpyArray {
  std::vector<std::int64_t> shape;
  std::vector<double> values;
};

// Arrays of any shape in C order, of float64 or float32 (read as doubles): volumes (slices,
// rows, columns) and projections (views, rows, columns).
//   EncodeNpyArray(values, {2, 3, 4}) -> a header with 'shape': (2, 3, 4)
std::string EncodeNpyArray(std::span<const double> values, std::span<const std::int64_t> shape);
std::string EncodeNpyArray(std::span<const float> values, std::span<const std::int64_t> shape);
struct NpyArrayLayout {
  std::vector<std::int64_t> shape;
  bool little = true;
  bool single = false;  // float32
  std::size_t dataOffset = 0;
  std::size_t ItemSize() const { return single ? 4 : 8; }
};
// Throws NpyError for another type and for Fortran order past one dimension.
NpyArrayLayout ParseNpyArrayHeader(std::string_view preamble);
// The values of data, whole items from the array's start, into values.
void DecodeNpyArrayValues(const NpyArrayLayout& layout, std::string_view data,
                          std::span<double> values);

}  // namespace pelimor::files
