// Planes of values as 32-bit floating-point TIFF files: the numbers themselves, not colours,
// for ImageJ, Fiji, tifffile or any program that reads sample format 3.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelimor::files {

// The TIFF bytes (little-endian, one uncompressed strip of one float channel, rows from the
// top) of a width x height image. Throws std::runtime_error only when libtiff fails.
// Precondition: values.size() == width * height, both above 0.
std::string EncodeFloatTiff(std::span<const float> values, std::int32_t width, std::int32_t height);

// pages such images, one after another in values, as one multi-page TIFF (BigTIFF past 4 GiB).
std::string EncodeFloatTiffPages(std::span<const float> values, std::int32_t width,
                                 std::int32_t height, std::int64_t pages);

// The pages of a TIFF stack (ReadTiffStack's samples of any type, one channel, every page of
// one size), as doubles, page after page, rows from the top. Throws std::runtime_error naming
// what is wrong.
struct TiffPages {
  std::int32_t width = 0, height = 0, pages = 0;
  std::vector<double> values;
};
TiffPages ReadFloatTiffPages(const std::string& path);

// EncodeFloatTiff written with WriteFile. Throws FileError.
void WriteFloatTiff(std::span<const float> values, std::int32_t width, std::int32_t height,
                    const std::string& path);

}  // namespace pelimor::files
