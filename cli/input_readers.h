// The arrays a user hands the tool beside a sinogram CSV: a .npy file, a plain matrix, a list
// of angles. Each reader keeps no more than what it returns, whatever the input: an endless or
// huge stream (/dev/zero, `yes`) ends with a message naming the file and the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/npy_file.h"
#include "pass/values_file.h"
#include "text/number_text.h"
#include "tomography/geometry/beam.h"

namespace pelimor::cli {

// Input that is refused; what() is the whole message, naming the file ("'a.txt' line 3: ...").
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A ByteSource read in pieces, with a look at its first bytes.
class ByteReader {
 public:
  explicit ByteReader(const ByteSource& source) : source_(source) {}

  // The next count bytes (fewer at the end of the input), read but not taken.
  std::string_view Peek(std::size_t count);
  // Takes a UTF-8 byte-order mark, which some editors put first.
  void SkipByteOrderMark();
  // The next line without its "\n" or "\r\n"; false at the end of the input. Throws InputError
  // (after name) for a line longer than cap bytes, or with a run of more than field_cap bytes
  // other than blanks, tabs and commas.
  bool NextLine(std::string& line, const std::string& name, std::size_t cap,
                std::size_t field_cap = SIZE_MAX);
  // The number of the line NextLine gave last, from 1.
  std::size_t LineNumber() const { return line_; }
  // Up to out.size() bytes; fewer only at the end of the input.
  std::size_t Read(std::span<char> out);

 private:
  bool Fill();

  const ByteSource& source_;
  std::string buffer_;
  std::size_t at_ = 0;
  std::size_t line_ = 0;
  bool ended_ = false;
};

// How large a matrix may be, and how much memory its values may take.
struct MatrixLimits {
  std::int64_t rows = kMaxAngleCount;
  std::int64_t columns = kMaxRayCount;
  std::int64_t values = kMaxSinogramSize;
  std::uint64_t bytes = UINT64_MAX;
};

struct Matrix {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::vector<double> values;  // row-major, every one finite
};

// "'x.npy'", "standard input".
std::string NameOf(const std::string& path);

// A .npy file's matrix: its header, then only the bytes it states. check, when given, sees
// the shape before any value is read and may throw. Throws InputError.
Matrix ReadNpyMatrix(
    ByteReader& reader, const std::string& name, const MatrixLimits& limits,
    const std::function<void(std::int64_t rows, std::int64_t columns)>& check = {});

// A .npy array of float64 or float32 of the given shape (a volume, projections), read as
// doubles in pieces: the header, then only the bytes it states. Throws InputError naming the
// shape it holds and the one wanted, a value that is not finite, or values past bytes.
// axes name the dimensions in messages ("the value of slice 2, row 1, column 5 is NAN").
inline constexpr std::string_view kVolumeAxes[] = {"slice", "row", "column"};
inline constexpr std::string_view kProjectionAxes[] = {"view", "row", "column"};
template <typename T>  // double or float
std::vector<T> ReadNpyArray(ByteReader& reader, const std::string& name,
                            std::span<const std::int64_t> shape, std::uint64_t bytes,
                            std::span<const std::string_view> axes = kVolumeAxes);

// Numbers, one row a line, parted by tabs, commas or blanks (with commas the decimal separator
// is '.'); blank lines are skipped. Throws InputError naming the line and the field.
Matrix ReadPlainMatrix(ByteReader& reader, const std::string& name, const NumberFormat& format,
                       const MatrixLimits& limits);

// One angle in degrees a line, at most kMaxAngleCount; blank lines are skipped (at most
// kMaxBlankLines of them), each text is kept as the angle's. Throws InputError.
inline constexpr std::size_t kMaxBlankLines = 1 << 16;
std::vector<Angle> ReadAngles(ByteReader& reader, const std::string& name,
                              const NumberFormat& format);

// A text from a file, as a message quotes it: at most 64 bytes, control bytes escaped, so
// that a NUL cuts no message short and no binary reaches the terminal.
std::string QuotedText(std::string_view text);

}  // namespace pelimor::cli
