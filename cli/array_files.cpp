/*
 * Reads the command line's input files (matrices, view vectors, angles, cells, volumes and small
 * texts) into memory, turns values into TIFF bytes for output and parses the grey range option.
 * The readers share one path: a helper opens the input, hands a ByteReader and the input's name to
 * the caller's lambda, and rewords read errors for the user. The lambdas tell formats apart by
 * peeking at the first bytes, not by the file's extension. Limits on values or bytes are passed
 * down to the parsers, and for large arrays they follow the memory available when the read starts.
 */
#include "array_files.h"

#include <cmath>
#include <string_view>

#include "files/npy_file.h"
#include "files/tiff_file.h"
#include "tomography/runtime/memory.h"
#include "tomography_common.h"

namespace pelimor::cli {
namespace {

// Runs read over the file's bytes (InputFile::Source: a look at Ctrl-C before each piece), and
// turns its failures into UsageFailure.
template <typename Read>
auto ReadInput(const std::string& path, const CliStreams& streams, std::string_view option,
               Read&& read) {
  const InputFile input(path, streams, option);
  const ByteSource source = input.Source();
  ByteReader reader(source);
  try {
    return read(reader, input.Name());
  } catch (const InputError& e) {
    // The interrupt check comes before the translation, so a pending Ctrl-C is looked at before
    // the error is reported as bad input.
    CheckInterrupt();
    throw UsageFailure(e.what());
  } catch (const ValuesFileError& e) {
    input.Fail(e.what());
  }
}

// The byte limit is taken afresh at each call, so it follows the memory free at that moment. An
// answer of 0 is not taken as a limit of zero bytes: the default of MatrixLimits then stays.
MatrixLimits SinogramLimits() {
  MatrixLimits limits;
  const std::uint64_t available = AvailableMemoryBytes();
  if (available != 0)
    limits.bytes = available;
  return limits;
}

}  // namespace

// Sorts by extension alone, without opening the file. Every extension not named here counts as
// text, so no path is refused.
ArrayFile ArrayFileOf(const std::string& path) {
  const std::string extension = Extension(path);
  if (extension == "npy")
    return ArrayFile::kNpy;
  if (extension == "tif" || extension == "tiff")
    return ArrayFile::kTiff;
  if (extension == "png")
    return ArrayFile::kPng;
  return ArrayFile::kText;
}

// Values are taken row by row, so index j lies in row j / columns and column j % columns. With 5
// columns, j = 7 is reported as row 2, column 3. Only a finite value that overflows is refused,
// such as 1e39; an infinity or NaN already in the input passes through.
std::string TiffBytes(const std::string& path, std::span<const double> values, std::int64_t rows,
                      std::int64_t columns) {
  std::vector<float> floats(values.size());
  for (std::size_t j = 0; j < values.size(); ++j) {
    floats[j] = static_cast<float>(values[j]);
    // A float would hold infinity in its place.
    if (std::isinf(floats[j]) && std::isfinite(values[j]))
      throw UsageFailure("cannot write '" + path + "': the value of row " +
                         std::to_string(j / std::size_t(columns) + 1) + ", column " +
                         std::to_string(j % std::size_t(columns) + 1) + " (" +
                         FormatReal(values[j], {}) +
                         ") is beyond the range of a 32-bit float; a .npy file keeps it");
  }
  try {
    // The encoder takes the columns first, the reverse of this function's own order.
    return files::EncodeFloatTiff(floats, static_cast<std::int32_t>(columns),
                                  static_cast<std::int32_t>(rows));
  } catch (const std::runtime_error& e) {
    throw UsageFailure("cannot write '" + path + "': " + e.what());
  }
}

// The order of the tests matters: the byte order mark goes first so that the peeks see the real
// start, then the .npy signature is tried, then the 18 characters of a sinogram's heading. What
// matches neither is parsed as a plain matrix with the given number format.
Matrix ReadMatrix(const std::string& path, const NumberFormat& format, const CliStreams& streams) {
  return ReadInput(path, streams, "--sinogram", [&](ByteReader& reader, const std::string& name) {
    reader.SkipByteOrderMark();
    if (files::LooksLikeNpy(reader.Peek(files::kNpyLengthEnd)))
      return ReadNpyMatrix(reader, name, SinogramLimits());
    if (reader.Peek(18) == "# pelimor sinogram")
      throw UsageFailure(name +
                         " states its geometry; the beam options (-L, -N, --angles, ...) are for "
                         "a .npy file or a plain matrix");
    return ReadPlainMatrix(reader, name, format, SinogramLimits());
  });
}

Matrix ReadVectorsFile(const std::string& path, const NumberFormat& format,
                       const CliStreams& streams) {
  return ReadInput(path, streams, "--vectors", [&](ByteReader& reader, const std::string& name) {
    reader.SkipByteOrderMark();
    MatrixLimits limits;
    // Six numbers a view for the largest number of views. This bounds only the total, so the
    // column count still needs its own test below.
    limits.values = std::int64_t{6} * kMaxAngleCount;
    Matrix m = files::LooksLikeNpy(reader.Peek(files::kNpyLengthEnd))
                   ? ReadNpyMatrix(reader, name, limits)
                   : ReadPlainMatrix(reader, name, format, limits);
    if (m.columns != 6)
      throw UsageFailure(name + " must have six numbers a view (it has " +
                         std::to_string(m.columns) + ")");
    return m;
  });
}

std::string ReadSmallText(const std::string& path, std::string_view option, std::size_t cap,
                          const CliStreams& streams) {
  return ReadInput(path, streams, option, [&](ByteReader& reader, const std::string& name) {
    std::string text;
    char buffer[1 << 16];
    for (;;) {
      const std::size_t got = reader.Read(buffer);
      if (got == 0)
        return text;
      // Tested before appending, so the text never grows past cap; a file of exactly cap bytes is
      // accepted.
      if (text.size() + got > cap)
        throw UsageFailure(name + " is longer than " + std::to_string(cap >> 20) + " MiB");
      text.append(buffer, got);
    }
  });
}

std::vector<double> ReadNpyCells(const std::string& path, std::int32_t n, std::string_view what,
                                 const CliStreams& streams) {
  return ReadInput(path, streams, what, [&](ByteReader& reader, const std::string& name) {
    MatrixLimits limits;
    limits.rows = limits.columns = kMaxCellCount;
    limits.values = std::int64_t{kMaxCellCount} * kMaxCellCount;
    // The callback compares the file's shape with the n x n grid, and its InputError reaches the
    // user as a UsageFailure through ReadInput.
    Matrix m = ReadNpyMatrix(reader, name, limits, [&](std::int64_t rows, std::int64_t columns) {
      if (rows != n || columns != n)
        throw InputError(name + " is " + std::to_string(rows) + " x " + std::to_string(columns) +
                         "; the sinogram's grid is " + std::to_string(n) + " x " +
                         std::to_string(n));
    });
    return std::move(m.values);
  });
}

std::vector<double> ReadNpyVolume(const std::string& path, std::span<const std::int64_t> shape,
                                  std::string_view option, const CliStreams& streams) {
  // The option does double duty: it names the input in messages and selects the axis names, those
  // of projections for "--projections" and those of a volume for any other.
  return ReadInput(path, streams, option, [&](ByteReader& reader, const std::string& name) {
    return ReadNpyArray<double>(
        reader, name, shape, SinogramLimits().bytes,
        option == "--projections" ? std::span(kProjectionAxes) : std::span(kVolumeAxes));
  });
}

// The single precision twin of ReadNpyVolume: the elements are held as float, under the same byte
// limit and the same choice of axes.
std::vector<float> ReadNpyVolumeSingle(const std::string& path, std::span<const std::int64_t> shape,
                                       std::string_view option, const CliStreams& streams) {
  return ReadInput(path, streams, option, [&](ByteReader& reader, const std::string& name) {
    return ReadNpyArray<float>(
        reader, name, shape, SinogramLimits().bytes,
        option == "--projections" ? std::span(kProjectionAxes) : std::span(kVolumeAxes));
  });
}

// For a caller that doesn't know the shape beforehand. The shape comes from the file's header, and
// check can refuse it by throwing before the array is read. The shape argument is already
// overwritten when check runs, so it holds the file's shape even after a refusal.
std::vector<double> ReadNpyVolumeOfItsShape(
    const std::string& path, std::string_view option, const CliStreams& streams,
    const std::function<void(const std::vector<std::int64_t>& shape)>& check,
    std::vector<std::int64_t>& shape) {
  return ReadInput(path, streams, option, [&](ByteReader& reader, const std::string& name) {
    try {
      // Two peeks: the first bytes give the preamble's length, the second covers the whole
      // preamble. Peeking consumes nothing, so ReadNpyArray below still starts at the head of the
      // file.
      const std::size_t length = files::NpyPreambleLength(reader.Peek(files::kNpyLengthEnd));
      shape = files::ParseNpyArrayHeader(reader.Peek(length)).shape;
    } catch (const files::NpyError& e) {
      throw InputError(name + ": " + e.what());
    }
    check(shape);
    return ReadNpyArray<double>(reader, name, shape, SinogramLimits().bytes);
  });
}

// Unlike ReadSmallText, it drops a leading byte order mark, which then doesn't count towards
// max_bytes, and it states the limit in bytes.
std::string ReadSmallFile(const std::string& path, std::string_view option, std::size_t max_bytes,
                          const CliStreams& streams) {
  return ReadInput(path, streams, option, [&](ByteReader& reader, const std::string& name) {
    reader.SkipByteOrderMark();
    std::string text;
    std::vector<char> piece(1 << 16);
    while (const std::size_t got = reader.Read(piece)) {
      if (text.size() + got > max_bytes)
        throw InputError(name + " is longer than " + std::to_string(max_bytes) + " bytes");
      text.append(piece.data(), got);
    }
    return text;
  });
}

std::vector<Angle> ReadAngleFile(const std::string& path, const NumberFormat& format,
                                 const CliStreams& streams) {
  return ReadInput(path, streams, "--angle-file", [&](ByteReader& reader, const std::string& name) {
    return ReadAngles(reader, name, format);
  });
}

// No option gives no range, while malformed text throws. For "-5:10" the colon is found at index
// 2, giving black -5 and white 10. Empty text and ":10" have no colon from index 1 on and are
// refused, as are equal ends such as "3:3".
std::optional<GreyRange> RangeOption(const std::optional<std::string>& text,
                                     const NumberFormat& format) {
  if (!text)
    return std::nullopt;
  const std::string form = "--range needs MIN:MAX, two finite numbers with MIN below MAX";
  // The colon after the first character, so that a leading sign or separator stays with MIN.
  const std::size_t colon = text->find(':', 1);
  if (colon == std::string::npos)
    throw UsageFailure(form + ", not '" + *text + "'");
  GreyRange range{};
  try {
    range.black = static_cast<double>(ParseReal(text->substr(0, colon), format));
    range.white = static_cast<double>(ParseReal(text->substr(colon + 1), format));
  } catch (const NumberTextError&) {
    throw UsageFailure(form + ", not '" + *text + "'");
  }
  if (!std::isfinite(range.black) || !std::isfinite(range.white) || !(range.black < range.white))
    throw UsageFailure(form + ", not '" + *text + "'");
  return range;
}

}  // namespace pelimor::cli
