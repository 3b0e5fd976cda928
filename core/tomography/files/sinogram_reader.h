// Reading a sinogram file's text with memory bounded by its header: an endless or huge input
// (/dev/zero, a stray log) costs no more than the sinogram its header describes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pass/values_file.h"

namespace pelimor {

// The numbers of a header's geometry line, read as far as they are numbers; what the reader
// lets through is checked again, with messages, by ParseSinogramCsv.
struct SinogramHeader {
  std::int32_t blockLength;
  std::int32_t cellCount;
  std::int32_t rayCount;
  double spacing;
  std::int32_t angleCount;
};

// The names line of a vector beam's header, whose views follow its geometry line.
inline constexpr std::string_view kSinogramVectorNames =
    "# block-length,cells,rays,spacing,angles,vectors\n";

// The most bytes a field of a row may take: far beyond any double's shortest text.
inline constexpr std::size_t kMaxSinogramFieldLength = 64;

// The text of a sinogram from source, without a leading UTF-8 byte-order mark. The three
// header lines may have 4096 bytes each, the offsets and each row (rays + 1) fields of
// kMaxSinogramFieldLength bytes and their commas; reading stops after the rows the header
// announces, blank lines after them and one more line. A header whose geometry does not start
// with five numbers within the limits ends the reading there, for ParseSinogramCsv to name. check,
// when given, sees the header before the rows are read, and may throw to refuse it. Throws
// SinogramFileError naming the line that is too long, and passes on the source's errors.
std::string ReadSinogramText(const ByteSource& source,
                             const std::function<void(const SinogramHeader&)>& check = {});

}  // namespace pelimor
