// Arrays in and out of the sinogram and reconstruct subcommands beside their own texts: NumPy
// .npy files, 32-bit float TIFF, plain matrices that other programs write, lists of angles.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli_run.h"
#include "input_readers.h"
#include "text/number_text.h"
#include "tomography/geometry/beam.h"
#include "tomography_common.h"

namespace pelimor::cli {

// What a path's extension asks for: .npy, .tif or .tiff, .png, or else text.
enum class ArrayFile { kText, kNpy, kTiff, kPng };
ArrayFile ArrayFileOf(const std::string& path);

// rows x columns values, row-major, as a float TIFF with the columns across and the rows down
// (each value rounded to float). Throws UsageFailure naming path.
std::string TiffBytes(const std::string& path, std::span<const double> values, std::int64_t rows,
                      std::int64_t columns);

// The matrix in path ("-": standard input): a .npy file (known by its first bytes), or numbers,
// one row a line, parted by tabs, commas or blanks (with commas the decimal separator is '.').
// A file that starts as a sinogram CSV is refused: it states its own geometry. Throws
// UsageFailure naming the file, and the line or element that is wrong.
Matrix ReadMatrix(const std::string& path, const NumberFormat& format, const CliStreams& streams);

// A vector beam's views, six numbers a row, as ReadMatrix reads a matrix. Throws UsageFailure
// naming --vectors and the file for any other width.
Matrix ReadVectorsFile(const std::string& path, const NumberFormat& format,
                       const CliStreams& streams);

// The whole text of a file of at most cap bytes, for option. Throws UsageFailure.
std::string ReadSmallText(const std::string& path, std::string_view option, std::size_t cap,
                          const CliStreams& streams);

// The n x n values of a .npy file, for what (--truth, --initial). Throws UsageFailure.
std::vector<double> ReadNpyCells(const std::string& path, std::int32_t n, std::string_view what,
                                 const CliStreams& streams);

// The values of a .npy array of the given shape, for option (--projections, --truth).
// Throws UsageFailure.
// float: kept in single precision as read (a float64 file's values rounded once).
std::vector<double> ReadNpyVolume(const std::string& path, std::span<const std::int64_t> shape,
                                  std::string_view option, const CliStreams& streams);
std::vector<float> ReadNpyVolumeSingle(const std::string& path, std::span<const std::int64_t> shape,
                                       std::string_view option, const CliStreams& streams);

// The same for an array whose shape the file states: check sees the shape before any value is
// read and may throw InputError.
std::vector<double> ReadNpyVolumeOfItsShape(
    const std::string& path, std::string_view option, const CliStreams& streams,
    const std::function<void(const std::vector<std::int64_t>& shape)>& check,
    std::vector<std::int64_t>& shape);

// The whole text of a small file (a geometry file), at most max_bytes. Throws UsageFailure.
std::string ReadSmallFile(const std::string& path, std::string_view option, std::size_t max_bytes,
                          const CliStreams& streams);

// One angle in degrees a line; blank lines are skipped, each text is kept as the angle's.
// Throws UsageFailure naming the line.
std::vector<Angle> ReadAngleFile(const std::string& path, const NumberFormat& format,
                                 const CliStreams& streams);

// --range MIN:MAX, both finite, MIN below MAX. Throws UsageFailure.
std::optional<GreyRange> RangeOption(const std::optional<std::string>& text,
                                     const NumberFormat& format);

}  // namespace pelimor::cli
