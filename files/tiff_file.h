// Planes of values as 32-bit floating-point TIFF files: the numbers themselves, not colours,
// for ImageJ, Fiji, tifffile or any program that reads sample format 3.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pelimor::files {

// The TIFF bytes (little-endian, one uncompressed strip of one float channel, rows from the
// top) of a width x height image. Throws std::runtime_error only when libtiff fails.
// Precondition: values.size() == width * height, both above 0.
std::string EncodeFloatTiff(std::span<const float> values, std::int32_t width, std::int32_t height);

// pages such images, one after another in values, as one multi-page TIFF (BigTIFF past 4 GiB).
std::string EncodeFloatTiffPages(std::span<const float> values, std::int32_t width,
                                 std::int32_t height, std::int64_t pages);

// EncodeFloatTiff written with WriteFile. Throws FileError.
void WriteFloatTiff(std::span<const float> values, std::int32_t width, std::int32_t height,
                    const std::string& path);

}  // namespace pelimor::files
