// Pictures as 8-bit PNG files.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pass/bitmap.h"

namespace pelimor::files {

// The PNG bytes of the bitmap, 8-bit RGB. The encoders throw std::runtime_error only when
// libpng fails, i.e. runs out of memory.
std::string EncodePng(const Bitmap& bitmap);

// The PNG bytes of a width x height 8-bit greyscale image, rows from the top.
// Precondition: pixels.size() == width * height, both above 0.
std::string EncodeGreyPng(std::span<const std::uint8_t> pixels, std::int32_t width,
                          std::int32_t height);

// EncodePng / EncodeGreyPng, written with WriteFile. Throw FileError.
void WritePng(const Bitmap& bitmap, const std::string& path);
void WriteGreyPng(std::span<const std::uint8_t> pixels, std::int32_t width, std::int32_t height,
                  const std::string& path);

}  // namespace pelimor::files
